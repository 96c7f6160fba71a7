#include "packages/base/context.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

const Error& errCanceled() {
  static const Error e = newError("context canceled");
  return e;
}

const Error& errDeadlineExceeded() {
  static const Error e = newError("context deadline exceeded");
  return e;
}

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<SteadyTime> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<long, std::function<void()>> callbacks;
  long nextId = 1;
  std::mutex callbackMu;  // held while callbacks run, so a Subscription outlives its callback
};

namespace {

void endState(const std::shared_ptr<Context::State>& s, const Error& why) {
  std::map<long, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<Context::State>> children;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->err) return;
    s->err = why;
    callbacks.swap(s->callbacks);
    children.swap(s->children);
  }
  s->cv.notify_all();
  {
    std::lock_guard<std::mutex> lock(s->callbackMu);
    for (auto& [id, fn] : callbacks) fn();
  }
  for (auto& w : children) {
    if (auto c = w.lock()) endState(c, why);
  }
}

}  // namespace

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  Error parentErr;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    child->deadline = state_->deadline;
    parentErr = state_->err;
    if (!parentErr) {
      // Drop links to children that are gone, so long-lived parents do not grow.
      std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      state_->children.push_back(child);
    }
  }
  if (parentErr) child->err = parentErr;
  return Context(child);
}

Context Context::withDeadline(SteadyTime deadline) const {
  Context c = withCancel();
  if (deadline == SteadyTime::max()) return c;
  std::lock_guard<std::mutex> lock(c.state_->mu);
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

Context Context::withTimeout(Duration timeout) const {
  return withDeadline(addSaturating(std::chrono::steady_clock::now(), timeout));
}

void Context::cancel() const {
  endState(state_, errCanceled());
}

Error Context::err() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->err) return state_->err;
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) {
    return errDeadlineExceeded();
  }
  return {};
}

std::optional<SteadyTime> Context::deadline() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

Error Context::sleep(Duration d) const {
  if (d < Duration(1)) return err();
  const SteadyTime target = addSaturating(std::chrono::steady_clock::now(), d);
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->err) return state_->err;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (state_->deadline && now >= *state_->deadline) return errDeadlineExceeded();
    if (now >= target) return {};
    SteadyTime until = target;
    if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
    if (until == SteadyTime::max()) {
      state_->cv.wait(lock);  // beyond the clock's range: until the context ends
    } else {
      state_->cv.wait_until(lock, until);
    }
  }
}

Context::Subscription Context::onDone(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->err) {
      sub.state_ = state_;
      sub.id_ = state_->nextId++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

Context::Subscription::Subscription(Subscription&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

Context::Subscription& Context::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    Subscription old(std::move(*this));
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Subscription::~Subscription() {
  if (!state_) return;
  std::lock_guard<std::mutex> cbLock(state_->callbackMu);
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->callbacks.erase(id_);
}

}  // namespace base
