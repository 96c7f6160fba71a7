// Running the built executable as a user would: with the signal mask cleared and the interrupt
// signals at their default action, on a pseudo-terminal of its own or with its streams on files
// and pipes; reading what it writes and waiting for it to end.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packages/base/testing/pty.hpp"

namespace tessolvane::testing {

using base::testing::finish;
using base::testing::readTerminal;
using base::testing::readUntil;
using base::testing::waitFor;

// A program's argument and environment lists as execve takes them; `args` and `env` hold the
// texts.
struct CommandLine {
  CommandLine(const std::string& program, const std::vector<std::string>& words,
              const std::vector<std::string>& vars)
      : args{program}, env(vars) {
    args.insert(args.end(), words.begin(), words.end());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

// The signals that interrupt a run. A started program gets them at their default action whatever
// the test's own starter ignores (a program keeps ignoring what it was started ignoring).
inline sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// A file that a started program inherits open for reading at descriptor `fd` (not
// close-on-exec); none when `fd` is negative.
struct HeldFile {
  int fd = -1;
  std::string path;
};

// Starts `program` with the words and the environment ("NAME=value" texts). Its output and
// errors go to `outPath`, or to `stdoutFd` when that is not negative; its standard input is
// `stdinFd` (/dev/null when negative). The process id, or -1.
inline pid_t startProgram(const std::string& program, const std::vector<std::string>& words,
                          const std::vector<std::string>& vars, const std::string& outPath,
                          int stdinFd = -1, int stdoutFd = -1, const HeldFile& held = {}) {
  CommandLine cl(program, words, vars);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (held.fd >= 0) {
    posix_spawn_file_actions_addopen(&actions, held.fd, held.path.c_str(), O_RDONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  const sigset_t defaults = interruptSignals();
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  if (::posix_spawn(&pid, cl.argv[0], &actions, &attr, cl.argv.data(), cl.envp.data()) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts `program` with the words and the environment ("NAME=value" texts) on a new
// pseudo-terminal, which is its controlling terminal and its standard input, output and error;
// `*terminal` is the other side. The process id, or -1.
inline pid_t startOnTerminal(const std::string& program, const std::vector<std::string>& words,
                             const std::vector<std::string>& vars, int* terminal,
                             const HeldFile& held = {}) {
  CommandLine cl(program, words, vars);
  const pid_t pid = ::forkpty(terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Only system calls from here on: the test process has threads.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (held.fd >= 0) {
      const int fd = ::open(held.path.c_str(), O_RDONLY);
      if (fd >= 0 && fd != held.fd) {
        ::dup2(fd, held.fd);
        ::close(fd);
      }
    }
    ::execve(cl.argv[0], cl.argv.data(), cl.envp.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the program has its interrupt handling in place (SIGINT blocked in the main thread)
// and its main thread sleeps: it waits for input (or, with its output unread, to write).
inline bool waitingForInput(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || stat.compare(close, 3, ") S") != 0) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
  }
  return false;
}

// Reads the terminal until `text` has appeared and the program waits for input, for at most
// `limit`; whether it did. Without a terminal (-1) it only waits, for a program whose streams
// are files or pipes.
inline bool awaitPrompt(pid_t pid, int terminal, std::string& out, const std::string& text,
                        std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    readTerminal(terminal, out, 10);
    if (out.find(text) != std::string::npos && waitingForInput(pid)) return true;
  }
  return false;
}

}  // namespace tessolvane::testing
