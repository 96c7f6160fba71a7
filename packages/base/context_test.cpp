#include "packages/base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsSleepAtOnceAndReachesChildren) {
  Context root = Context::background();
  Context child = root.withCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    root.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Error e = child.sleep(std::chrono::hours(1));
  t.join();
  EXPECT_TRUE(e.is(errCanceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(root.withCancel().err().is(errCanceled()));  // born ended
}

TEST(Context, DeadlineAndZeroSleep) {
  Context root = Context::background();
  EXPECT_TRUE(root.sleep(Duration(0)).ok());
  Context d = root.withTimeout(10ms);
  EXPECT_TRUE(d.sleep(std::chrono::hours(1)).is(errDeadlineExceeded()));
  EXPECT_TRUE(d.err().is(errDeadlineExceeded()));
  EXPECT_TRUE(root.err().ok());
}

TEST(Context, AddSaturatingHoldsAtTheEndsOfTheClock) {
  using Point = std::chrono::sys_time<Duration>;
  const Point t(Duration(1'800'000'000'000'000'000));
  EXPECT_EQ(addSaturating(t, 5s), t + 5s);
  EXPECT_EQ(addSaturating(t, -5s), t - 5s);
  EXPECT_EQ(addSaturating(t, Duration::max()), Point::max());
  EXPECT_EQ(addSaturating(Point(-t.time_since_epoch()), Duration::min()), Point::min());
  EXPECT_EQ(addSaturating(Point(Duration(0)), Duration::max()), Point(Duration::max()));
}

TEST(Context, TimeoutsBeyondTheClockAreNoDeadline) {
  Context root = Context::background();
  for (Duration d : {Duration::max(), Duration(std::chrono::hours(2562047))}) {
    Context c = root.withTimeout(d);
    EXPECT_TRUE(c.err().ok());
    EXPECT_FALSE(c.deadline().has_value() && *c.deadline() < std::chrono::steady_clock::now());
  }
  EXPECT_FALSE(root.withTimeout(Duration::max()).deadline().has_value());
  EXPECT_FALSE(root.withDeadline(SteadyTime::max()).deadline().has_value());
  // A parent's deadline still applies.
  Context near = root.withTimeout(10ms).withTimeout(Duration::max());
  EXPECT_TRUE(near.sleep(Duration::max()).is(errDeadlineExceeded()));
  // The longest sleep ends when the context is cancelled.
  Context c = root.withCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    c.cancel();
  });
  EXPECT_TRUE(c.sleep(Duration::max()).is(errCanceled()));
  t.join();
}

TEST(Context, OnDoneRunsOnceAndNotAfterRelease) {
  Context c = Context::background().withCancel();
  std::atomic<int> calls{0};
  {
    auto gone = c.onDone([&] { calls += 100; });
  }
  auto sub = c.onDone([&] { calls += 1; });
  c.cancel();
  c.cancel();
  EXPECT_EQ(calls.load(), 1);
  auto late = c.onDone([&] { calls += 1; });  // already ended: runs at once
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace base
