/*
 * Exercises cancellation, deadlines and callbacks of the context tree with real clocks and
 * threads. The tests build parent and child contexts, end one by a cancel from another thread or
 * by a short deadline, then look at what sleep, err and the onDone callbacks report. Time bounds
 * are generous: a 10 s limit only separates a prompt wake-up from an hour's sleep. Callback
 * counters add different amounts per registration, so a wrong total tells which one ran.
 */
#include "packages/base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsSleepAtOnceAndReachesChildren) {
  Context root = Context::background();
  Context child = root.withCancel();
  std::thread t([&] {
    // Gives the main thread time to enter sleep first. If it is late, the test still holds,
    // because sleep looks at the stored error before it waits.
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
  // Ending goes from parent to child only, so the root stays live after its child timed out.
  EXPECT_TRUE(root.err().ok());
}

TEST(Context, AddSaturatingHoldsAtTheEndsOfTheClock) {
  using Point = std::chrono::sys_time<Duration>;
  const Point t(Duration(1'800'000'000'000'000'000));
  EXPECT_EQ(addSaturating(t, 5s), t + 5s);
  EXPECT_EQ(addSaturating(t, -5s), t - 5s);
  // The sum would pass the end of the range: 1.8e18 is greater than max - max = 0, so the result
  // is held at Point::max().
  EXPECT_EQ(addSaturating(t, Duration::max()), Point::max());
  EXPECT_EQ(addSaturating(Point(-t.time_since_epoch()), Duration::min()), Point::min());
  // Exactly at the limit: 0 is not greater than max - max = 0, so the plain sum is returned and
  // must not wrap.
  EXPECT_EQ(addSaturating(Point(Duration(0)), Duration::max()), Point(Duration::max()));
}

TEST(Context, TimeoutsBeyondTheClockAreNoDeadline) {
  Context root = Context::background();
  // 2562047 hours is the largest whole number of hours that fits in 64-bit nanoseconds, about 47
  // minutes short of the maximum. Whether adding it to now saturates depends on the clock's
  // reading.
  for (Duration d : {Duration::max(), Duration(std::chrono::hours(2562047))}) {
    Context c = root.withTimeout(d);
    EXPECT_TRUE(c.err().ok());
    // Accepts both outcomes: no deadline when the sum saturated, or a real one that lies far in
    // the future.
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
  // The target saturates, so sleep waits on the condition variable without a time limit and only
  // the cancel can wake it.
  EXPECT_TRUE(c.sleep(Duration::max()).is(errCanceled()));
  t.join();
}

TEST(Context, OnDoneRunsOnceAndNotAfterRelease) {
  Context c = Context::background().withCancel();
  std::atomic<int> calls{0};
  {
    // The guard dies at the closing brace and takes its callback along, so the later cancel must
    // not add 100.
    auto gone = c.onDone([&] { calls += 100; });
  }
  auto sub = c.onDone([&] { calls += 1; });
  c.cancel();
  c.cancel();
  EXPECT_EQ(calls.load(), 1);
  auto late = c.onDone([&] { calls += 1; });  // already ended: runs at once
  EXPECT_EQ(calls.load(), 2);
}

// Whatever waits through onDone (an HTTP transfer, a child process, a read) is woken by a
// deadline as by a cancellation, whether the deadline is the context's own or an ancestor's.
TEST(Context, DeadlineRunsCallbacksWhenItPasses) {
  struct Case {
    const char* name;
    std::function<Context()> make;
  };
  // Only the context whose own deadline is the earliest has a timer entry. A child that inherits
  // its deadline is ended through its parent, which the second and fourth cases check.
  const Case cases[] = {
      {"own", [] { return Context::background().withTimeout(50ms); }},
      {"parent's", [] { return Context::background().withTimeout(50ms).withCancel(); }},
      {"earlier of two", [] { return Context::background().withTimeout(1h).withTimeout(50ms); }},
      {"parent's earlier",
       [] { return Context::background().withTimeout(50ms).withTimeout(1h).withCancel(); }},
  };
  for (const auto& c : cases) {
    Context ctx = c.make();
    std::mutex mu;
    std::condition_variable cv;
    bool called = false;
    std::thread::id on;
    auto sub = ctx.onDone([&] {
      std::lock_guard<std::mutex> lock(mu);
      called = true;
      on = std::this_thread::get_id();
      cv.notify_all();
    });
    // Declared after sub, so the mutex is released before sub's destructor, which waits for a
    // running callback that may itself need the mutex.
    std::unique_lock<std::mutex> lock(mu);
    // Nobody looks at the context: only its deadline can call back.
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return called; })) << c.name;
    EXPECT_NE(on, std::this_thread::get_id()) << c.name;
    EXPECT_TRUE(ctx.err().is(errDeadlineExceeded())) << c.name;
  }
}

TEST(Context, DeadlineInThePastEndsAtOnce) {
  Context parent = Context::background().withCancel();
  Context c = parent.withDeadline(std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(c.err().is(errDeadlineExceeded()));
  bool called = false;
  auto sub = c.onDone([&] { called = true; });
  EXPECT_TRUE(called);  // on this thread, before onDone returns
  parent.cancel();
  EXPECT_TRUE(c.err().is(errDeadlineExceeded()));  // the first reason stays
}

TEST(Context, ReleasedBeforeTheDeadlineNothingRuns) {
  std::atomic<int> calls{0};
  Context kept = Context::background().withTimeout(30ms);
  {
    auto gone = kept.onDone([&] { calls += 100; });
  }
  {
    // Many short-lived contexts, as every HTTP request makes: dropped before their deadline.
    for (int i = 0; i < 1000; ++i) {
      // Destroying the last handle removes the timer entry, so these deadlines, 20 to 21 ms away,
      // find nothing to fire.
      Context c = Context::background().withTimeout(20ms + std::chrono::microseconds(i));
      auto sub = c.onDone([&] { calls += 1000; });
    }
  }
  auto sub = kept.onDone([&] { calls += 1; });
  EXPECT_TRUE(kept.sleep(10s).is(errDeadlineExceeded()));
  // sleep can notice the deadline by the clock before the timer thread has run the callback, so
  // the count is read after a pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 1);
}

// A cancelled context keeps its first reason when its deadline passes later.
TEST(Context, CancelBeforeTheDeadlineKeepsCanceled) {
  Context c = Context::background().withTimeout(20ms);
  std::atomic<int> calls{0};
  auto sub = c.onDone([&] { calls += 1; });
  c.cancel();
  // Lets the deadline pass: the timer then finds the error already set and leaves both reason and
  // callbacks alone.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(c.err().is(errCanceled()));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace base
