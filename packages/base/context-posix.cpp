// The interrupt watcher on POSIX systems, and the terminal modes it puts back when it ends the
// process at once.
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "packages/base/context.hpp"
#include "packages/base/held_mode_slots.hpp"
#include "packages/base/terminal_hold.hpp"

namespace base {

void keepSignalsFromThisThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

namespace {

struct FdMode {
  int fd = -1;
  termios mode{};
};

HeldModeSlots<FdMode> heldModes;

// The signals that interrupt a run. One that was ignored when the program started (SIGHUP under
// nohup, SIGINT for a shell script's background job) stays ignored, as its starter asked.
sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

// Ends the process at once, as the signal's default action does, after setting the held terminal
// modes again: the parent sees death by that signal, so a shell running a loop or a script stops
// it too, as it does for any command that a Ctrl-C ended. Nothing unwinds, no output is flushed.
[[noreturn]] void endBySignal(int sig) {
  restoreHeldTerminalModes();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);  // delivered to this thread before raise() returns, and it ends the process
  ::_exit(128 + sig);
}

}  // namespace

TerminalModeHold::TerminalModeHold(int fd) {
  slot_ = heldModes.hold([fd](FdMode& held) {
    held.fd = fd;
    return ::tcgetattr(fd, &held.mode) == 0;
  });
}

TerminalModeHold::~TerminalModeHold() {
  if (slot_ >= 0) heldModes.release(slot_);
}

void restoreHeldTerminalModes() {
  // A process outside the terminal's foreground (a child has it) may still set its mode: with
  // SIGTTOU blocked, the terminal does not stop it for trying.
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  heldModes.restoreAll([](const FdMode& held) { ::tcsetattr(held.fd, TCSANOW, &held.mode); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct InterruptWatcher::Impl {
  explicit Impl(Context c) : ctx(std::move(c)) {}
  Context ctx;
  std::thread thread;
  std::atomic<bool> stopping{false};
  sigset_t previous{};
};

InterruptWatcher::InterruptWatcher(Context ctx) : impl_(std::make_unique<Impl>(std::move(ctx))) {
  // A termination request or a closed terminal ends the run the way an interrupt does: the work
  // is cancelled and unwinds, releasing the credential lock and removing temporary files. A
  // second one, once the first has cancelled the work, ends the process at once: the last word
  // for a wait that does not end with the context.
  sigset_t set = interruptSignals();
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, &impl_->previous);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, set] {
    bool interrupted = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (impl->stopping.load()) return;
      if (sig == SIGUSR2) continue;
      if (interrupted) endBySignal(sig);
      interrupted = true;
      impl->ctx.cancel();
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
