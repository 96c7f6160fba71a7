#include "cmd/tessolvane/cli/console.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/unicode.hpp"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tessolvane {

namespace {

constexpr size_t maxSecretBytes = 4096;

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
#ifdef _WIN32
    const int n = _write(fd, s.data(), static_cast<unsigned>(s.size()));
#else
    const ssize_t n = ::write(fd, s.data(), s.size());
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

#ifdef _WIN32
consoleAPI systemConsole() {
  // SetConsoleMode is resolved once, lazily, from kernel32.dll; GetConsoleMode is called directly.
  static const auto setConsoleMode = reinterpret_cast<BOOL(WINAPI*)(HANDLE, DWORD)>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetConsoleMode"));
  consoleAPI api;
  api.getMode = [](uint32_t* mode) {
    DWORD m = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &m)) return false;
    *mode = m;
    return true;
  };
  api.setMode = [](uint32_t mode) {
    return setConsoleMode && setConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode) != 0;
  };
  api.lastError = [] {
    char buf[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, buf, sizeof buf, nullptr);
    return std::string(base::trimSpace(buf));
  };
  return api;
}
#endif

}  // namespace

base::Result<std::function<void()>> disableEchoWith(const consoleAPI& api) {
  uint32_t mode = 0;
  if (!api.getMode(&mode)) return base::newError(api.lastError());
  if (!api.setMode(mode & ~enableEchoInput)) return base::newError(api.lastError());
  auto setMode = api.setMode;
  return std::function<void()>([setMode, mode] { (void)setMode(mode); });
}

base::Result<std::string> readSecretFrom(
    int inFd, int errFd, const std::string& prompt,
    const std::function<base::Result<std::function<void()>>()>& disable) {
  writeAll(errFd, prompt);
  auto restore = disable();
  if (!restore.ok()) {
    return base::wrapAround("could not hide input (", restore.error(),
                            "); pipe the key on stdin or set TESSOLVANE_API_KEY instead");
  }
  std::string line;
  base::Error readErr;
  bool complete = false;
  char c = 0;
  while (line.size() < maxSecretBytes) {
#ifdef _WIN32
    const int n = _read(inFd, &c, 1);
#else
    const ssize_t n = ::read(inFd, &c, 1);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readErr = base::newError(fmt::format("read standard input: {}", std::strerror(errno)));
      break;
    }
    if (n == 0) {
      complete = true;  // a last line without a line end
      break;
    }
    if (c == '\n') {
      complete = true;
      break;
    }
    line += c;
  }
  (*restore)();
  writeAll(errFd, "\n");
  if (readErr) return readErr;  // never a partial key
  if (!complete) {
    return base::newError(fmt::format("input is longer than {} bytes", maxSecretBytes));
  }
  return std::string(base::trimSpace(line));
}

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> browserCommand(std::string_view goos, const std::string& url) {
  if (goos == "windows") return {"rundll32", "url.dll,FileProtocolHandler", url};
  if (goos == "darwin") return {"open", url};
  return {"xdg-open", url};
}

#ifdef _WIN32

bool isTerminal(int fd) {
  DWORD mode = 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

base::Result<std::function<void()>> disableEcho() {
  return disableEchoWith(systemConsole());
}

base::Error openBrowser(const std::string& url) {
  std::string cmdline;
  for (const auto& a : browserCommand("windows", url)) {
    if (!cmdline.empty()) cmdline += ' ';
    cmdline += quoteWindowsArg(a);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return base::newError("exec: rundll32: " + systemConsole().lastError());
  }
  CloseHandle(pi.hThread);
  std::thread([h = pi.hProcess] {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }).detach();
  return {};
}

#else

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

base::Result<std::function<void()>> disableEcho() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return base::newError(std::strerror(errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    return base::newError(std::strerror(errno));
  }
  return std::function<void()>([saved] { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved); });
}

base::Error openBrowser(const std::string& url) {
  // Started directly, never through a shell: the URL is one argument whatever it holds.
  std::vector<std::string> args = browserCommand(buildGOOS, url);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The browser starts with no blocked signals, whatever this process blocks for its own
  // interrupt handling, so it can still be stopped by them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::newError(fmt::format("exec: {}: {}", args[0], std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

#endif

base::Result<std::string> readSecret(const std::string& prompt) {
  return readSecretFrom(0, 2, prompt, [] { return disableEcho(); });
}

}  // namespace tessolvane
