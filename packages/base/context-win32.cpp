// The interrupt watcher on Windows, and the console modes it puts back when it lets the process
// end at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <io.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "packages/base/context.hpp"
#include "packages/base/held_mode_slots.hpp"
#include "packages/base/terminal_hold.hpp"

namespace base {

// Windows delivers Ctrl-C and Ctrl-Break to a handler that the system runs on a thread of its own.
// The handler is a plain function, so the watched context lives in a process-wide slot.
namespace {

struct ConsoleMode {
  HANDLE handle = nullptr;
  DWORD mode = 0;
};

HeldModeSlots<ConsoleMode> heldModes;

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
  slot_ = heldModes.hold([h](ConsoleMode& held) {
    held.handle = h;
    return ::GetConsoleMode(h, &held.mode) != FALSE;
  });
}

TerminalModeHold::~TerminalModeHold() {
  if (slot_ >= 0) heldModes.release(slot_);
}

void keepSignalsFromThisThread() {}

void restoreHeldTerminalModes() {
  heldModes.restoreAll([](const ConsoleMode& held) { ::SetConsoleMode(held.handle, held.mode); });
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
