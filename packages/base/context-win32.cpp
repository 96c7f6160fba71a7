// The interrupt watcher on Windows, and the console modes it puts back when it lets the process
// end at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <io.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "packages/base/context.hpp"
#include "packages/base/terminal_hold.hpp"

namespace base {

// Windows delivers Ctrl-C and Ctrl-Break to a handler that the system runs on a thread of its own.
// The handler is a plain function, so the watched context lives in a process-wide slot.
namespace {

// The held console modes: a few fixed slots, claimed and given back with atomic state changes
// alone, so that restoring them needs no lock.
enum SlotState : int { kFree, kFilling, kHeld, kRestoring };

struct HeldMode {
  std::atomic<int> state{kFree};
  HANDLE handle = nullptr;
  DWORD mode = 0;
};

HeldMode heldModes[8];

std::mutex interruptMu;
Context* interruptTarget = nullptr;
bool interrupted = false;

BOOL WINAPI onConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(interruptMu);
  if (interruptTarget == nullptr) return FALSE;
  if (interrupted) {
    // A second interrupt, once the first has cancelled the work: the console gets its modes back
    // and the default handler ends the process at once (exit status STATUS_CONTROL_C_EXIT).
    restoreHeldTerminalModes();
    return FALSE;
  }
  interrupted = true;
  interruptTarget->cancel();
  return TRUE;
}

}  // namespace

TerminalModeHold::TerminalModeHold(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return;
  for (int i = 0; i < static_cast<int>(std::size(heldModes)); ++i) {
    HeldMode& held = heldModes[i];
    int expected = kFree;
    if (!held.state.compare_exchange_strong(expected, kFilling)) continue;
    if (!::GetConsoleMode(h, &held.mode)) {
      held.state.store(kFree);
      return;
    }
    held.handle = h;
    held.state.store(kHeld);
    slot_ = i;
    return;
  }
}

TerminalModeHold::~TerminalModeHold() {
  if (slot_ < 0) return;
  std::atomic<int>& state = heldModes[slot_].state;
  for (;;) {
    int expected = kHeld;
    if (state.compare_exchange_strong(expected, kFree) || expected != kRestoring) return;
    std::this_thread::yield();  // the mode is being set at this moment
  }
}

void restoreHeldTerminalModes() {
  for (HeldMode& held : heldModes) {
    int expected = kHeld;
    if (!held.state.compare_exchange_strong(expected, kRestoring)) continue;
    ::SetConsoleMode(held.handle, held.mode);
    held.state.store(kHeld);
  }
}

struct InterruptWatcher::Impl {
  explicit Impl(Context c) : ctx(std::move(c)) {}
  Context ctx;
  bool installed = false;
};

InterruptWatcher::InterruptWatcher(Context ctx) : impl_(std::make_unique<Impl>(std::move(ctx))) {
  {
    std::lock_guard<std::mutex> lock(interruptMu);
    interruptTarget = &impl_->ctx;
    interrupted = false;
  }
  impl_->installed = SetConsoleCtrlHandler(onConsoleInterrupt, TRUE) != FALSE;
}

InterruptWatcher::~InterruptWatcher() {
  // Removing the handler gives Ctrl-C its default action (ending the process) again.
  if (impl_->installed) SetConsoleCtrlHandler(onConsoleInterrupt, FALSE);
  std::lock_guard<std::mutex> lock(interruptMu);
  if (interruptTarget == &impl_->ctx) interruptTarget = nullptr;
}

}  // namespace base
