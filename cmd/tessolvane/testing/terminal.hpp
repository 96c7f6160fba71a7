// Running the built executable as a user would: on a pseudo-terminal of its own, with the
// signal mask cleared, reading what it writes there and waiting for it to end.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessolvane::testing {

// Starts `program` with the words and the environment ("NAME=value" texts) on a new
// pseudo-terminal, which is its controlling terminal and its standard input, output and error;
// `*terminal` is the other side. The process id, or -1.
inline pid_t startOnTerminal(const std::string& program, const std::vector<std::string>& words,
                             const std::vector<std::string>& vars, int* terminal) {
  std::vector<std::string> args{program};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<std::string> env(vars);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  const pid_t pid = ::forkpty(terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Appends what the terminal writes within `waitMs`; false when nothing came.
inline bool readTerminal(int terminal, std::string& out, int waitMs) {
  pollfd p{terminal, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char buf[1024];
  const ssize_t n = ::read(terminal, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

// Whether the program has its interrupt handling in place (SIGINT blocked in the main thread)
// and its main thread sleeps: it waits for input.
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
// `limit`; whether it did.
inline bool awaitPrompt(pid_t pid, int terminal, std::string& out, const std::string& text,
                        std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    readTerminal(terminal, out, 10);
    if (out.find(text) != std::string::npos && waitingForInput(pid)) return true;
  }
  return false;
}

// Reads the terminal until the program ends; its wait status, or nothing when it is still
// running after `limit` (it is then killed).
inline std::optional<int> finish(pid_t pid, int terminal, std::string& out,
                                 std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (readTerminal(terminal, out, 10)) {
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      while (readTerminal(terminal, out, 0)) {
      }
      return status;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

}  // namespace tessolvane::testing
