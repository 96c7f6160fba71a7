// Tests that run a real process on a pseudo-terminal: reading what it writes there, switching the
// terminal's echo, and reading it until the process ends without hanging the test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "packages/base/testing/process.hpp"

namespace base::testing {

// Appends one read of what the terminal writes within `waitMs`: 1 when something came, 0 when
// nothing did, -1 when the other side is gone.
inline int readOnce(int terminal, std::string& out, int waitMs) {
  pollfd p{terminal, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return 0;
  char buf[1024];
  const ssize_t n = ::read(terminal, buf, sizeof buf);
  if (n <= 0) return -1;
  out.append(buf, static_cast<size_t>(n));
  return 1;
}

// Appends what the terminal writes within `waitMs`; false when nothing came.
inline bool readTerminal(int terminal, std::string& out, int waitMs) {
  return readOnce(terminal, out, waitMs) > 0;
}

// Appends what the terminal shows until `want` is there or `limit` has passed; false as well
// when the other side is gone first.
inline bool readUntil(int terminal, std::string& out, const std::string& want,
                      std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    if (readOnce(terminal, out, static_cast<int>(left.count())) < 0) return false;
  }
  return true;
}

// Switches the terminal's echo on or off; whether it could.
inline bool setEcho(int terminal, bool on) {
  termios mode{};
  if (::tcgetattr(terminal, &mode) != 0) return false;
  if (on) {
    mode.c_lflag |= ECHO;
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  return ::tcsetattr(terminal, TCSANOW, &mode) == 0;
}

// Reads the terminal until the process ends, so that it never waits to write; its wait status,
// or nothing when it still runs after `limit` (it is then killed and reaped). What the terminal
// still holds is read either way. Without a terminal (-1) it only waits.
inline std::optional<int> finish(pid_t pid, int terminal, std::string& out,
                                 std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < end) {
    while (readTerminal(terminal, out, 10)) {
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
  }
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  while (readTerminal(terminal, out, 0)) {
  }
  return status;
}

}  // namespace base::testing
