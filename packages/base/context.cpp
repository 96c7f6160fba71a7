#include "packages/base/context.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "packages/base/terminal_hold.hpp"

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
  ~State();

  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<SteadyTime> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<long, std::function<void()>> callbacks;
  long nextId = 1;
  std::mutex callbackMu;  // held while callbacks run, so a Subscription outlives its callback
  uint64_t timerId = 0;   // this context's entry in the deadline timer, 0 when it has none
  // Kept alive for the child: an inherited deadline fires through the parent's timer entry.
  std::shared_ptr<State> parent;
};

namespace {

void endState(const std::shared_ptr<Context::State>& s, const Error& why);

// Ends contexts at their deadlines. One thread serves every deadline of the process: it is
// started when the first deadline is set, sleeps until the earliest one, and ends once no
// deadline has been pending for a while. A context with no deadline of its own never touches it.
// Never destroyed, so that a context released while the process exits still finds it; the
// thread is detached and holds nothing that exit would wait for.
class DeadlineTimer {
 public:
  static DeadlineTimer& get() {
    static DeadlineTimer* const timer = new DeadlineTimer;
    return *timer;
  }

  // The id of the new entry, for remove.
  uint64_t add(SteadyTime at, const std::shared_ptr<Context::State>& s) {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t id = nextId_++;
    auto it = queue_.emplace(Key{at, id}, s).first;
    if (!running_) {
      try {
        std::thread([this] { run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        // No thread to be had: the deadline is still seen by err() and sleep(), only its
        // callbacks wait for the next deadline that gets a thread.
      }
    } else if (it == queue_.begin()) {
      cv_.notify_one();  // the earliest deadline moved closer
    }
    return id;
  }

  void remove(SteadyTime at, uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.erase(Key{at, id});  // nothing when it has fired already
  }

 private:
  using Key = std::pair<SteadyTime, uint64_t>;
  static constexpr auto kIdle = std::chrono::seconds(10);

  void run() {
    keepSignalsFromThisThread();
    std::vector<std::shared_ptr<Context::State>> due;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        if (!cv_.wait_for(lock, kIdle, [this] { return !queue_.empty(); })) {
          running_ = false;
          return;
        }
        continue;
      }
      const SteadyTime now = std::chrono::steady_clock::now();
      if (const SteadyTime next = queue_.begin()->first.first; next > now) {
        // A copy: remove() may erase the entry while the lock is released.
        cv_.wait_until(lock, next);
        continue;
      }
      while (!queue_.empty() && queue_.begin()->first.first <= now) {
        if (auto s = queue_.begin()->second.lock()) due.push_back(std::move(s));
        queue_.erase(queue_.begin());
      }
      // Callbacks run, and the last reference to a context may go, without the lock: either
      // may come back here.
      lock.unlock();
      for (const auto& s : due) endState(s, errDeadlineExceeded());
      due.clear();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<Context::State>> queue_;
  uint64_t nextId_ = 1;
  bool running_ = false;
};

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

Context::State::~State() {
  if (timerId != 0) DeadlineTimer::get().remove(*deadline, timerId);
}

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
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
  State& s = *c.state_;
  {
    // The parent may end the child meanwhile, so even this fresh state is read under its lock.
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.err || (s.deadline && *s.deadline <= deadline)) return c;  // the parent's comes first
    s.deadline = deadline;
  }
  if (deadline <= std::chrono::steady_clock::now()) {
    endState(c.state_, errDeadlineExceeded());
  } else {
    s.timerId = DeadlineTimer::get().add(deadline, c.state_);
  }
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
    const bool past = state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline;
    if (!state_->err && !past) {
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
