// The interrupt watcher on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <memory>
#include <mutex>

#include "packages/base/context.hpp"

namespace base {

// Windows delivers Ctrl-C and Ctrl-Break to a handler that the system runs on a thread of its own.
// The handler is a plain function, so the watched context lives in a process-wide slot.
namespace {

std::mutex interruptMu;
Context* interruptTarget = nullptr;

BOOL WINAPI onConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(interruptMu);
  if (interruptTarget == nullptr) return FALSE;
  interruptTarget->cancel();
  return TRUE;
}

}  // namespace

struct InterruptWatcher::Impl {
  explicit Impl(Context c) : ctx(std::move(c)) {}
  Context ctx;
  bool installed = false;
};

InterruptWatcher::InterruptWatcher(Context ctx) : impl_(std::make_unique<Impl>(std::move(ctx))) {
  {
    std::lock_guard<std::mutex> lock(interruptMu);
    interruptTarget = &impl_->ctx;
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
