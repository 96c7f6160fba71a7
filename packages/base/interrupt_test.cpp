// The interrupt watcher in a process of its own, on a pseudo-terminal: a second interrupt ends a
// wait that no context reaches, with the terminal's mode put back.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "packages/base/context.hpp"
#include "packages/base/terminal_hold.hpp"
#include "packages/base/testing/pty.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;

using testing::readUntil;
using testing::Reaper;
using testing::setEcho;
using testing::waitFor;

bool running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

void say(const char* text) {
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text, std::strlen(text));
}

// The child: watches interrupts as the program does, switches echo off while it holds the
// terminal's mode, says when its context ends, and waits where no context reaches.
[[noreturn]] void watchAndWait(int ignored) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const Context root = Context::background().withCancel();
  InterruptWatcher watcher(root);
  TerminalModeHold hold(STDIN_FILENO);
  setEcho(STDIN_FILENO, false);
  const Context::Subscription sub = root.onDone([] { say("canceled\n"); });
  say(hold.held() ? "ready\n" : "not held\n");
  for (;;) ::pause();  // every interrupt goes to the watcher: this never returns
}

TEST(InterruptWatcher, ASecondInterruptEndsTheProcessWithTheTerminalModeBack) {
  struct Case {
    int first, second;
    int ignored;  // ignored when the process started (nohup): sent first and in between
  } cases[] = {
      {SIGINT, SIGINT, 0},        {SIGTERM, SIGHUP, 0},      {SIGHUP, SIGTERM, 0},
      {SIGTERM, SIGTERM, SIGHUP}, {SIGINT, SIGHUP, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.first)) + ", then " + ::strsignal(c.second) +
                 (c.ignored ? std::string(", ignoring ") + ::strsignal(c.ignored) : ""));
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) watchAndWait(c.ignored);
    const Reaper reaper{pid};
    std::string out;
    ASSERT_TRUE(readUntil(terminal, out, "ready", 10s)) << out;
    termios mode{};
    ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
    EXPECT_EQ(mode.c_lflag & ECHO, 0u);

    if (c.ignored != 0) {
      ASSERT_EQ(::kill(pid, c.ignored), 0);
      EXPECT_FALSE(readUntil(terminal, out, "canceled", 200ms)) << "an ignored signal cancelled";
    }
    ASSERT_EQ(::kill(pid, c.first), 0);
    EXPECT_TRUE(readUntil(terminal, out, "canceled", 10s)) << out;
    if (c.ignored != 0) {
      ASSERT_EQ(::kill(pid, c.ignored), 0);
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(running(pid)) << "an ignored signal ended the process";
    }
    ASSERT_TRUE(running(pid)) << "the first interrupt ended the process";

    ASSERT_EQ(::kill(pid, c.second), 0);
    const std::optional<int> status = waitFor(pid, 10s);
    ASSERT_TRUE(status.has_value()) << "the second interrupt did not end the process";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), c.second);
    ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u) << "echo is still off";
    ::close(terminal);
  }
}

TEST(TerminalModeHold, HoldsOnlyATerminalAndLetsItsSlotGo) {
  int terminal = -1, other = -1;
  ASSERT_EQ(::openpty(&terminal, &other, nullptr, nullptr, nullptr), 0);
  int pipeFds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_FALSE(TerminalModeHold(pipeFds[0]).held());
  // Holds taken and let go again and again never run out of slots.
  for (int i = 0; i < 50; ++i) {
    TerminalModeHold hold(other);
    ASSERT_TRUE(hold.held()) << i;
  }
  {
    TerminalModeHold hold(other);
    ASSERT_TRUE(setEcho(other, false));
    restoreHeldTerminalModes();
    termios mode{};
    ASSERT_EQ(::tcgetattr(other, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
  }
  // A mode let go is not set again.
  ASSERT_TRUE(setEcho(other, false));
  restoreHeldTerminalModes();
  termios mode{};
  ASSERT_EQ(::tcgetattr(other, &mode), 0);
  EXPECT_EQ(mode.c_lflag & ECHO, 0u);
  for (int fd : {terminal, other, pipeFds[0], pipeFds[1]}) ::close(fd);
}

}  // namespace
}  // namespace base
