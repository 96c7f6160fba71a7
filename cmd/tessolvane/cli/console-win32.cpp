// The console on Windows: console modes through the API that consoleAPI wraps.
#include <windows.h>
// after windows.h
#include <io.h>

#include <memory>

#include "cmd/tessolvane/cli/console.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/terminal_hold.hpp"
#include "packages/sys/wide-win32.hpp"

namespace tessolvane {

namespace {

consoleAPI systemConsole() {
  consoleAPI api;
  api.getMode = [](uint32_t* mode) {
    DWORD m = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &m)) return false;
    *mode = m;
    return true;
  };
  api.setMode = [](uint32_t mode) {
    return SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode) != 0;
  };
  api.lastError = [] { return sys::systemMessage(GetLastError()); };
  return api;
}

}  // namespace

bool isTerminal(int fd) {
  DWORD mode = 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

base::Result<std::function<void()>> disableEcho() {
  // Held until echo is on again, for a second interrupt that ends the process before then.
  auto hold = std::make_shared<base::TerminalModeHold>(0);
  auto restore = disableEchoWith(systemConsole());
  if (!restore.ok()) return restore;
  return std::function<void()>([setBack = *restore, hold] { setBack(); });
}

}  // namespace tessolvane
