#include "cmd/tessolvane/agents/agents.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/text.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/files.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#else
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#endif

namespace tessolvane {

namespace {

constexpr auto interactiveLimit = std::chrono::seconds(600);
constexpr auto capturedLimit = std::chrono::seconds(90);
constexpr size_t reportedOutput = 4000;
// What is kept of a child's output in memory; the report shows far less.
constexpr size_t captureCap = size_t{1} << 20;
// What is kept of the end of a child's output, for its last line.
constexpr size_t tailCap = size_t{64} << 10;

// The text as it is when it is short enough; else its first bytes up to a character boundary
// and " ...". `cut` says that the text was cut already.
std::string boundedText(std::string_view text, bool cut) {
  if (text.size() <= reportedOutput && !(cut && !text.empty())) return std::string(text);
  size_t n = std::min(text.size(), reportedOutput);
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(text.substr(0, n)) + " ...";
}

bool isWindows(std::string_view goos) {
  return goos == "windows";
}

#ifdef _WIN32
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// "<op> <path>: <the system's text>".
base::Error windowsError(std::string_view op, std::string_view path, DWORD code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string why =
      text != nullptr ? std::string(base::trimSpace(text)) : fmt::format("Windows error {}", code);
  if (text != nullptr) LocalFree(text);
  return base::newError(fmt::format("{} {}: {}", op, path, why));
}
#endif

bool isSeparator(std::string_view goos, char c) {
  return c == '/' || (isWindows(goos) && c == '\\');
}

std::string trimmedVar(const env& e, std::string_view name) {
  return std::string(base::trimSpace(e.var(name)));
}

// The last element of a path (what follows its last separator).
std::string baseName(std::string_view goos, std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(goos, path[i - 1])) --i;
  return std::string(path.substr(i));
}

// A path split into its volume (Windows drive letter), whether it is rooted, and its elements.
struct splitPath {
  std::string volume;
  bool rooted = false;
  std::vector<std::string> elems;
};

splitPath splitClean(std::string_view path, std::string_view goos) {
  splitPath sp;
  size_t i = 0;
  if (isWindows(goos) && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    sp.volume = std::string(path.substr(0, 2));
    i = 2;
  }
  if (i < path.size() && isSeparator(goos, path[i])) sp.rooted = true;
  while (i < path.size()) {
    while (i < path.size() && isSeparator(goos, path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !isSeparator(goos, path[j])) ++j;
    std::string_view el = path.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!sp.elems.empty() && sp.elems.back() != "..") {
        sp.elems.pop_back();
      } else if (!sp.rooted) {
        sp.elems.emplace_back("..");
      }
      continue;
    }
    sp.elems.emplace_back(el);
  }
  return sp;
}

bool sameElement(std::string_view goos, std::string_view a, std::string_view b) {
  return isWindows(goos) ? base::equalFold(a, b) : a == b;
}

}  // namespace

// ---- agents --------------------------------------------------------------------------------

const std::map<std::string, std::string, std::less<>>& agentLabels() {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"codex", "Codex"},
      {"claude-code", "Claude Code"},
      {"cursor", "Cursor"},
      {"agents", "other agents (~/.agents/skills)"},
  };
  return labels;
}

std::string agentLabel(std::string_view id) {
  const auto& labels = agentLabels();
  auto it = labels.find(id);
  return it == labels.end() ? std::string(id) : it->second;
}

const std::vector<std::string>& skillAgents() {
  static const std::vector<std::string> ids = {"codex", "claude-code", "cursor", "agents"};
  return ids;
}

const std::vector<std::string>& mcpAgents() {
  static const std::vector<std::string> ids = {"codex", "claude-code", "cursor"};
  return ids;
}

base::Result<std::string> homeDir(const env& e) {
  if (std::string home = trimmedVar(e, "HOME"); !home.empty()) return home;
  if (isWindows(e.goos)) {
    if (std::string profile = trimmedVar(e, "USERPROFILE"); !profile.empty()) return profile;
  }
#ifndef _WIN32
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::string(pw->pw_dir);
  }
  return base::wrap("locate the home directory", base::newError("$HOME is not defined"));
#else
  return base::wrap("locate the home directory", base::newError("%userprofile% is not defined"));
#endif
}

std::string codexHome(const env& e, const std::string& home) {
  if (std::string dir = trimmedVar(e, "CODEX_HOME"); !dir.empty()) return dir;
  return pathJoin(e.goos, {home, ".codex"});
}

std::string claudeConfigDir(const env& e, const std::string& home) {
  if (std::string dir = trimmedVar(e, "CLAUDE_CONFIG_DIR"); !dir.empty()) return dir;
  return pathJoin(e.goos, {home, ".claude"});
}

std::string agentHome(const env& e, const std::string& home, std::string_view id) {
  if (id == agentCodex) return codexHome(e, home);
  if (id == agentClaudeCode) return claudeConfigDir(e, home);
  if (id == agentCursor) return pathJoin(e.goos, {home, ".cursor"});
  return pathJoin(e.goos, {home, ".agents"});
}

bool isDir(const std::string& path) {
  fileInfo fi = statPath(path);
  return fi.exists && fi.dir;
}

std::vector<std::string> detectAgents(const env& e, const std::string& home,
                                      const std::vector<std::string>& ids) {
  std::vector<std::string> found;
  for (const std::string& id : ids) {
    if (isDir(agentHome(e, home, id))) found.push_back(id);
  }
  return found;
}

base::Result<std::vector<std::string>> parseAgents(std::string_view value,
                                                   const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view raw = value.substr(start, comma - start);
    start = comma + 1;

    std::string item = base::toLower(base::trimSpace(raw));
    if (item.empty()) continue;
    if (item == "agent" || item == ".agents" || item == "generic") {
      item = "agents";
    } else if (item == "claude" || item == "claudecode" || item == "claude_code") {
      item = "claude-code";
    } else if (item == "openai-codex") {
      item = "codex";
    }
    if (item == "all") return allowed;
    if (std::find(allowed.begin(), allowed.end(), item) == allowed.end()) {
      return usageError("unknown agent {}; choose from: {}, all", base::quote(raw),
                        base::join(allowed, ", "))
          .err();
    }
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
  }
  return out;
}

// ---- finding programs ----------------------------------------------------------------------

fileInfo statPath(const std::string& path) {
  fileInfo fi;
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fi;
  fi.exists = true;
  fi.dir = S_ISDIR(st.st_mode);
  fi.perm = static_cast<unsigned>(st.st_mode) & 0777u;
#else
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fi;
  fi.exists = true;
  fi.dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.perm = 0666u;
#endif
  return fi;
}

std::vector<std::string> pathExtensions(std::string_view goos, std::string_view pathext) {
  if (!isWindows(goos)) return {""};
  if (pathext.empty()) return {".exe", ".cmd", ".bat", ""};
  std::vector<std::string> exts;
  const std::string lower = base::toLower(pathext);
  size_t start = 0;
  while (true) {
    const size_t semi = lower.find(';', start);
    exts.push_back(
        lower.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  exts.emplace_back();
  return exts;
}

std::vector<std::string> splitPathList(std::string_view goos, std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  if (!isWindows(goos)) {
    size_t start = 0;
    while (true) {
      const size_t colon = list.find(':', start);
      out.emplace_back(list.substr(
          start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    return out;
  }
  // Windows: ";" separates, except inside double quotes, which are then dropped.
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

std::optional<std::string> lookPathIn(std::string_view goos, std::string_view pathList,
                                      std::string_view pathext, std::string_view name,
                                      const statFunc& stat) {
  const std::vector<std::string> exts = pathExtensions(goos, pathext);
  for (const std::string& dir : splitPathList(goos, pathList)) {
    if (dir.empty()) continue;
    for (const std::string& ext : exts) {
      const std::string candidate = pathJoin(goos, {dir, std::string(name) + ext});
      const fileInfo fi = stat(candidate);
      if (!fi.exists || fi.dir) continue;
      if (!isWindows(goos) && (fi.perm & 0111u) == 0) continue;
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> lookPath(const env& e, std::string_view name) {
  return lookPathIn(e.goos, e.var("PATH"), e.var("PATHEXT"), name, statPath);
}

// ---- running programs ----------------------------------------------------------------------

json::Value externalResultJSON(const externalResult& r) {
  json::Value v = json::Value::object();
  json::Value words = json::Value::array();
  for (const std::string& w : r.command) words.push(json::Value(w));
  v.set("command", std::move(words));
  v.set("exit_code", r.exitCode);
  if (!r.output.empty()) v.set("output", r.output);
  return v;
}

std::vector<std::string> childEnv(const env& e) {
  std::vector<std::string> all;
#ifndef _WIN32
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) all.emplace_back(*p);
#else
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) all.push_back(narrow(p));
    FreeEnvironmentStringsW(block);
  }
#endif
  for (std::string_view name : {"HOME", "USERPROFILE", "PATH", "CODEX_HOME", "CLAUDE_CONFIG_DIR"}) {
    if (std::string value = e.var(name); !value.empty()) {
      all.push_back(std::string(name) + "=" + value);
    }
  }
  // A later entry wins over an earlier one of the same name (names ignore case on Windows); the
  // kept entries stay in their order.
  const bool fold = isWindows(e.goos);
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const size_t eq = it->find('=', 1);  // Windows has names such as "=C:"
    std::string key = it->substr(0, eq);
    if (fold) key = base::toUpper(key);
    if (!seen.insert(std::move(key)).second) continue;
    kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

bool isBatchFile(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = base::toLower(last.substr(dot));
  return ext == ".cmd" || ext == ".bat";
}

std::string windowsShell(const env& e) {
  if (std::string shell = trimmedVar(e, "ComSpec"); !shell.empty()) return shell;
  std::string root = trimmedVar(e, "SystemRoot");
  while (!root.empty() && root.back() == '\\') root.pop_back();
  if (!root.empty()) return root + "\\System32\\cmd.exe";
  return "C:\\Windows\\System32\\cmd.exe";
}

base::Result<std::string> batchCommandLine(std::string_view shell, std::string_view batch,
                                           const std::vector<std::string>& args) {
  if (batch.empty()) return base::newError("empty batch file path");
  std::vector<std::string_view> words;
  words.push_back(batch);
  for (const std::string& a : args) words.emplace_back(a);

  std::string line = "\"";
  line += shell;
  line += "\" /d /s /c \"";
  bool first = true;
  for (std::string_view w : words) {
    if (w.find_first_of(std::string_view("\"%!\r\n\0", 6)) != std::string_view::npos) {
      return base::newError(fmt::format(
          "cannot pass {} to the batch file {} safely through cmd.exe; run the command by hand",
          base::quote(w), baseName("windows", batch)));
    }
    if (!first) line += ' ';
    first = false;
    line += '"';
    line += w;
    // A trailing run of backslashes is doubled so it cannot escape the closing quote.
    size_t slashes = 0;
    while (slashes < w.size() && w[w.size() - 1 - slashes] == '\\') ++slashes;
    line.append(slashes, '\\');
    line += '"';
  }
  line += '"';
  return line;
}

std::string windowsQuoteArg(std::string_view s) {
  if (s.empty()) return "\"\"";
  bool needsBackslash = false, hasSpace = false;
  for (char c : s) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return std::string(s);
  std::string b;
  if (!needsBackslash) {
    b += '"';
    b += s;
    b += '"';
    return b;
  }
  if (hasSpace) b += '"';
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      b.append(slashes, '\\');
      slashes = 0;
      b += '\\';
    } else {
      slashes = 0;
    }
    b += c;
  }
  if (hasSpace) {
    b.append(slashes, '\\');
    b += '"';
  }
  return b;
}

std::string windowsCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += windowsQuoteArg(words[i]);
  }
  return line;
}

base::Result<processSpec> externalCommand(const env& e, const std::string& path,
                                          const std::vector<std::string>& args) {
  processSpec launch;
  if (isWindows(e.goos) && isBatchFile(path)) {
    launch.program = windowsShell(e);
    auto line = batchCommandLine(launch.program, path, args);
    if (!line.ok()) return line.error();
    launch.rawCommandLine = true;
    launch.commandLine = std::move(*line);
    return launch;
  }
  launch.program = path;
  launch.args = args;
  if (isWindows(e.goos)) {
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    launch.commandLine = windowsCommandLine(words);
  }
  return launch;
}

std::string lastLine(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  const size_t nl = t.rfind('\n');
  if (nl != std::string_view::npos) t = t.substr(nl + 1);
  return t.empty() ? std::string("no output") : std::string(t);
}

namespace {

// What happened to one child process.
struct childOutcome {
  base::Error startErr;  // it could not be started or waited for
  int exitCode = -1;     // -1 when it ended without a status (a signal)
};

using outputSink = std::function<void(const char*, size_t)>;

#ifndef _WIN32

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there without blocking, until the end or nothing more is ready.
void drain(int fd, const outputSink& sink) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[32768];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

childOutcome runChild(const base::Context& ctx, const processSpec& launch,
                      const std::vector<std::string>& envList, bool interactive,
                      const outputSink& sink) {
  childOutcome oc;
  if (launch.rawCommandLine) {
    oc.startErr = base::newError("batch files run through cmd.exe on Windows only");
    return oc;
  }
  if (base::Error err = ctx.err()) {
    oc.startErr = err;
    return oc;
  }

  int out[2] = {-1, -1};
  int wake[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    oc.startErr = base::make<mcpclient::PathError>("pipe", launch.program, errno);
    return oc;
  }
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    oc.startErr = base::make<mcpclient::PathError>("pipe", launch.program, errno);
    closeFd(out[0]);
    closeFd(out[1]);
    return oc;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!interactive) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);

  // The child starts with no blocked signals and default actions, whatever this process set up
  // for its own interrupt handling. A captured child gets its own process group, so a time-out
  // ends whatever it started as well; an interactive one stays in the terminal's group.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!interactive) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (!interactive) posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argvText{launch.program};
  argvText.insert(argvText.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = envList;
  for (std::string& v : envText) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, launch.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  closeFd(out[1]);
  if (rc != 0) {
    oc.startErr = base::make<mcpclient::PathError>("fork/exec", launch.program, rc);
    closeFd(out[0]);
    closeFd(wake[0]);
    closeFd(wake[1]);
    return oc;
  }

  {
    const int wakeFd = wake[1];
    base::Context::Subscription sub = ctx.onDone([wakeFd] {
      const char b = 'x';
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &b, 1);
    });

    bool killed = false, exited = false;
    int status = 0;
    char buf[32768];
    while (!exited) {
      pollfd fds[2];
      nfds_t nfds = 0;
      if (!killed) fds[nfds++] = {wake[0], POLLIN, 0};
      const nfds_t outIndex = nfds;
      if (out[0] >= 0) fds[nfds++] = {out[0], POLLIN, 0};
      // Output ends when the child exits; the short wake-ups notice a child that is gone while
      // something it started still holds the pipe.
      const int ready = ::poll(fds, nfds, out[0] >= 0 ? 50 : 5);
      if (ready < 0 && errno != EINTR) break;
      // The wake-up byte comes at once on a cancellation; a deadline is noticed by looking.
      if (!killed && ((ready > 0 && (fds[0].revents & POLLIN) != 0) || ctx.done())) {
        ::kill(interactive ? pid : -pid, SIGKILL);
        killed = true;
      }
      if (ready > 0) {
        if (out[0] >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = ::read(out[0], buf, sizeof buf);
          if (n > 0) {
            sink(buf, static_cast<size_t>(n));
          } else if (n == 0 || errno != EINTR) {
            closeFd(out[0]);
          }
        }
      }
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
      } else if (w < 0 && errno != EINTR) {
        oc.startErr = base::make<mcpclient::PathError>("wait", launch.program, errno);
        break;
      }
    }
    if (out[0] >= 0) drain(out[0], sink);
    if (exited) {
      if (WIFEXITED(status)) oc.exitCode = WEXITSTATUS(status);
    }
  }
  closeFd(out[0]);
  closeFd(wake[0]);
  closeFd(wake[1]);
  return oc;
}

#else  // _WIN32

childOutcome runChild(const base::Context& ctx, const processSpec& launch,
                      const std::vector<std::string>& envList, bool interactive,
                      const outputSink& sink) {
  childOutcome oc;
  if (base::Error err = ctx.err()) {
    oc.startErr = err;
    return oc;
  }
  std::vector<std::string> words{launch.program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::wstring cmdLine =
      widen(launch.rawCommandLine ? launch.commandLine : windowsCommandLine(words));
  std::wstring app = widen(launch.program);
  std::wstring block;
  for (const std::string& v : envList) {
    block += widen(v);
    block += L'\0';
  }
  block += L'\0';

  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    oc.startErr = windowsError("pipe", launch.program, GetLastError());
    return oc;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  HANDLE input = nullptr;
  if (interactive) {
    HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) {
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &input, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    }
  } else {
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                        OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) input = nullptr;
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
  const DWORD startError = started ? 0 : GetLastError();
  CloseHandle(writeEnd);
  if (input != nullptr) CloseHandle(input);
  if (!started) {
    CloseHandle(readEnd);
    oc.startErr = windowsError("fork/exec", launch.program, startError);
    return oc;
  }
  CloseHandle(pi.hThread);

  {
    HANDLE process = pi.hProcess;
    base::Context::Subscription sub = ctx.onDone([process] { TerminateProcess(process, 1); });
    char buf[32768];
    bool pipeOpen = true;
    auto readReady = [&] {
      while (pipeOpen) {
        DWORD avail = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) {
          pipeOpen = false;
          break;
        }
        if (avail == 0) break;
        DWORD got = 0;
        const DWORD want = avail < DWORD{sizeof buf} ? avail : DWORD{sizeof buf};
        if (!ReadFile(readEnd, buf, want, &got, nullptr) || got == 0) {
          pipeOpen = false;
          break;
        }
        sink(buf, got);
      }
    };
    bool killed = false;
    while (true) {
      readReady();
      if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0) break;
      if (!killed && ctx.done()) {
        TerminateProcess(process, 1);
        killed = true;
      }
    }
    readReady();
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code)) oc.exitCode = static_cast<int>(code);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(readEnd);
  return oc;
}

#endif

}  // namespace

externalRun runExternal(const base::Context& ctx, const env& e, bool interactive,
                        const std::string& path, const std::vector<std::string>& args) {
  const base::Duration limit =
      interactive ? base::Duration(interactiveLimit) : base::Duration(capturedLimit);
  const base::Context child = ctx.withTimeout(limit);

  externalRun run;
  run.result.command.push_back(baseName(e.goos, path));
  run.result.command.insert(run.result.command.end(), args.begin(), args.end());
  const std::string& first = run.result.command.front();

  auto launch = externalCommand(e, path, args);
  if (!launch.ok()) {
    run.result.exitCode = -1;
    run.err = base::wrap(fmt::format("run {}", first), launch.error());
    return run;
  }

  // The head of the output is what the report shows; the tail holds the last line, which says
  // why a failing tool failed, however much it printed before it.
  std::string captured;
  std::string tail;
  bool overflow = false;
  const outputSink sink = [&](const char* data, size_t n) {
    if (interactive && e.err != nullptr) {
      e.err->write(data, static_cast<std::streamsize>(n));
      e.err->flush();
    }
    const size_t room = captureCap - captured.size();
    if (n > room) overflow = true;
    captured.append(data, std::min(n, room));
    tail.append(data, n);
    if (tail.size() > 2 * tailCap) tail.erase(0, tail.size() - tailCap);
  };
  const childOutcome oc = runChild(child, *launch, childEnv(e), interactive, sink);

  run.result.output = boundedText(base::trimSpace(captured), overflow);
  std::string_view whole = captured;
  if (overflow) {
    whole = tail;
    // The kept tail may begin inside a character.
    while (!whole.empty() && (static_cast<unsigned char>(whole.front()) & 0xC0) == 0x80) {
      whole.remove_prefix(1);
    }
  }
  const std::string reason = boundedText(lastLine(whole), false);

  if (oc.startErr) {
    run.result.exitCode = -1;
    run.err = base::wrap(fmt::format("run {}", first), oc.startErr);
    return run;
  }
  run.result.exitCode = oc.exitCode;
  if (oc.exitCode == 0) return run;
  const std::string words = base::join(run.result.command, " ");
  if (base::Error ended = ctx.err()) {
    // The caller's context ended (an interrupt, or the command's own deadline): that is the
    // reason, not the tool's time limit.
    run.err = base::wrap(words, ended);
  } else if (child.done()) {
    run.err =
        base::newError(fmt::format("{} timed out after {}", words, base::formatDuration(limit)));
  } else {
    run.err =
        base::newError(fmt::format("{} exited with status {}: {}", words, oc.exitCode, reason));
  }
  return run;
}

// ---- paths and files -----------------------------------------------------------------------

std::string cleanPath(std::string_view path, std::string_view goos) {
  const splitPath sp = splitClean(path, goos);
  const char sep = isWindows(goos) ? '\\' : '/';
  std::string out = sp.volume;
  if (sp.rooted) out += sep;
  for (size_t i = 0; i < sp.elems.size(); ++i) {
    if (i > 0) out += sep;
    out += sp.elems[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string displayPath(std::string_view home, std::string_view path, std::string_view goos) {
  if (home.empty()) return std::string(path);
  const splitPath h = splitClean(home, goos);
  const splitPath p = splitClean(path, goos);
  if (h.rooted != p.rooted || !sameElement(goos, h.volume, p.volume)) return std::string(path);
  if (p.elems.size() <= h.elems.size()) return std::string(path);
  for (size_t i = 0; i < h.elems.size(); ++i) {
    if (!sameElement(goos, h.elems[i], p.elems[i])) return std::string(path);
  }
  const char sep = isWindows(goos) ? '\\' : '/';
  std::string rel;
  for (size_t i = h.elems.size(); i < p.elems.size(); ++i) {
    if (!rel.empty()) rel += sep;
    rel += p.elems[i];
  }
  if (rel.rfind("..", 0) == 0) return std::string(path);
  return std::string("~") + sep + rel;
}

#ifndef _WIN32

base::Result<std::string> readFile(const std::string& path) {
  // Opened without waiting and looked at before reading, so a FIFO or a device is refused
  // rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::make<mcpclient::PathError>("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return base::make<mcpclient::PathError>("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::newError(fmt::format("{} is not a regular file", path));
  }
  std::string data;
  char buf[32768];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return base::make<mcpclient::PathError>("read", path, err);
    }
  }
  ::close(fd);
  return data;
}

namespace {

// Creates the folder and its missing parents with mode 0755.
base::Error makeFolders(const std::string& dir) {
  if (dir.empty() || isDir(dir)) return {};
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    const std::string partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::make<mcpclient::PathError>("mkdir", partial, errno);
    }
  }
  if (!isDir(dir)) return base::make<mcpclient::PathError>("mkdir", dir, ENOTDIR);
  return {};
}

base::Error writeAll(int fd, const std::string& name, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::make<mcpclient::PathError>("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

base::Result<std::string> linkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return target;
    std::string link(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return base::make<mcpclient::PathError>("readlink", target, errno);
    if (static_cast<size_t>(n) >= link.size()) {
      return base::make<mcpclient::PathError>("readlink", target, ENAMETOOLONG);
    }
    link.resize(static_cast<size_t>(n));
    if (link.empty()) return target;
    if (link.front() != '/') {
      const size_t slash = target.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
  return base::make<mcpclient::PathError>("readlink", path, ELOOP);
}

base::Error writeFileAtomic(const std::string& linkPath, std::string_view data, unsigned mode) {
  // A link (a dotfile manager's, say) stays a link: the file it points at is the one replaced.
  auto resolved = linkTarget(linkPath);
  if (!resolved.ok()) return resolved.error();
  const std::string& path = *resolved;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return base::newError(fmt::format("{} is not a regular file", path));
    mode = static_cast<unsigned>(st.st_mode) & 0777u;
  }

  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base::Error err = makeFolders(dir)) return err;

  std::string tmp = dir + "/." + name + ".tmpXXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::make<mcpclient::PathError>("open", dir + "/." + name + ".tmp", errno);

  base::Error err = writeAll(fd, tmp, data);
  if (!err && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    err = base::make<mcpclient::PathError>("chmod", tmp, errno);
  }
  // Flushed before the rename, so a crash leaves the old content or the new, never an empty file.
  if (!err && ::fsync(fd) != 0) err = base::make<mcpclient::PathError>("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = base::make<mcpclient::PathError>("close", tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return base::make<mcpclient::PathError>("rename", tmp + " " + path, e);
  }
  return {};
}

#else  // _WIN32

namespace {

std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string fromPath(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace

base::Result<std::string> linkTarget(const std::string& path) {
  return path;
}

base::Result<std::string> readFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(toPath(path), ec);
  if (!std::filesystem::exists(st)) return base::make<mcpclient::PathError>("open", path, ENOENT);
  if (!std::filesystem::is_regular_file(st)) {
    return base::newError(fmt::format("{} is not a regular file", path));
  }
  std::ifstream in(toPath(path), std::ios::binary);
  if (!in) return windowsError("open", path, GetLastError());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return windowsError("read", path, GetLastError());
  return data;
}

// Windows keeps no permission bits of this kind, so the mode plays no part.
base::Error writeFileAtomic(const std::string& path, std::string_view data, unsigned) {
  namespace fs = std::filesystem;
  const fs::path target = toPath(path);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    return base::newError(
        fmt::format("mkdir {}: {}", fromPath(target.parent_path()), ec.message()));
  }
  fs::path tmp;
  for (unsigned i = 0;; ++i) {
    tmp = target.parent_path() / toPath(fmt::format(".{}.tmp{}{}", fromPath(target.filename()),
                                                    GetCurrentProcessId(), GetTickCount() + i));
    if (!fs::exists(tmp, ec)) break;
  }
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return base::newError(fmt::format("write {}: write failed", fromPath(tmp)));
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return base::newError(fmt::format("rename {} {}: {}", fromPath(tmp), path, ec.message()));
  }
  return {};
}

#endif

}  // namespace tessolvane
