// The console on POSIX systems: terminals and their echo.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cmd/tessolvane/cli/console.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/terminal_hold.hpp"

namespace tessolvane {

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

base::Result<std::function<void()>> disableEcho() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return base::newError(std::strerror(errno));
  // Held until echo is on again, for a second interrupt that ends the process before then.
  auto hold = std::make_shared<base::TerminalModeHold>(STDIN_FILENO);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    return base::newError(std::strerror(errno));
  }
  return std::function<void()>([saved, hold] { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved); });
}

}  // namespace tessolvane
