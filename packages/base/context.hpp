// Cancellation and deadlines for everything that waits or does I/O. A Context is a cheap handle
// to shared state; a derived context ends when its parent ends. Cancelling, or reaching the
// deadline, wakes every sleeper and runs the registered callbacks at once (an HTTP transfer uses
// one to abort). One timer thread, started with the first deadline, ends contexts at their
// deadlines; contexts without a deadline of their own cost it nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "packages/base/error.hpp"

namespace base {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// The two reasons a context ends; compare with Error::is.
const Error& errCanceled();          // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"

// The time point d after t, held at the end of the clock's range instead of wrapping around
// past it (a duration that long stands for "never").
template <class Clock>
std::chrono::time_point<Clock, Duration> addSaturating(std::chrono::time_point<Clock, Duration> t,
                                                       Duration d) {
  using Point = std::chrono::time_point<Clock, Duration>;
  const Duration since = t.time_since_epoch();
  if (d > Duration::zero() && since > Duration::max() - d) return Point::max();
  if (d < Duration::zero() && since < Duration::min() - d) return Point::min();
  return t + d;
}

class Context {
 public:
  struct State;

  // A context that never ends by itself (it can still be cancelled).
  static Context background();

  // A child that ends when this one ends, or when it is cancelled itself.
  Context withCancel() const;
  // A child that also ends, with errDeadlineExceeded, at the deadline (the earlier of its own
  // and the parent's); one already past ends it at once. A deadline at the end of the clock's
  // range, or a time-out that reaches beyond it, is none.
  Context withDeadline(SteadyTime deadline) const;
  Context withTimeout(Duration timeout) const;

  // Ends this context and its children with errCanceled. Idempotent.
  void cancel() const;

  // Empty while live; errCanceled or errDeadlineExceeded once ended.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }
  std::optional<SteadyTime> deadline() const;

  // Sleeps for the duration unless the context ends first: no error when the time passed,
  // the context's error otherwise. A duration below one nanosecond returns err() at once.
  Error sleep(Duration d) const;

  // Calls fn once when the context ends (at once, on this thread, when it already has),
  // until the returned guard is destroyed. The callback runs on the cancelling thread, or on
  // the timer thread for a deadline (err() may report the deadline a moment before); keep it
  // short and thread-safe.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class Context;
    std::shared_ptr<State> state_;
    long id_ = 0;
  };
  [[nodiscard]] Subscription onDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in every thread started afterwards and starts one watcher
// thread (sigwait) that cancels the given context when one of them arrives. A second one, once
// the first has cancelled the work, ends the process at once: the terminal modes held with
// TerminalModeHold are set again and the signal is raised with its default action, so the parent
// sees death by that signal; nothing unwinds. A signal that was ignored when the program started
// (SIGHUP under nohup, SIGINT for a shell script's background job) stays ignored. Destroying the
// guard stops the watcher and unblocks the signals, which have their usual action again. Create
// it before any other thread. On Windows, Ctrl-C and Ctrl-Break do the same through a console
// handler: a second one sets the console modes again and leaves the process to the default
// handler.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(Context ctx);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base
