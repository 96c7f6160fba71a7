// The interrupt watcher on POSIX systems.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "packages/base/context.hpp"

namespace base {

struct InterruptWatcher::Impl {
  explicit Impl(Context c) : ctx(std::move(c)) {}
  Context ctx;
  std::thread thread;
  std::atomic<bool> stopping{false};
  sigset_t previous{};
};

InterruptWatcher::InterruptWatcher(Context ctx) : impl_(std::make_unique<Impl>(std::move(ctx))) {
  // A termination request or a closed terminal ends the run the way an interrupt does: the work
  // is cancelled and unwinds, releasing the credential lock and removing temporary files.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, &impl_->previous);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (impl->stopping.load()) return;
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) impl->ctx.cancel();
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  impl_->stopping.store(true);
  pthread_kill(impl_->thread.native_handle(), SIGUSR2);
  impl_->thread.join();
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

}  // namespace base
