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
