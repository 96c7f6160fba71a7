// Running a program and reading what it wrote, Wine's environment and paths, and the files and
// traces that the Windows program tests read.

#include "tests/windows/program_fixture.hpp"

#include <poll.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>

namespace windows_program_test {

namespace {

// A variable that is set but empty counts as unset, so both give the fallback.
std::string getenvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The project's Wine prefix, as scripts/wine-run picks it.
std::string winePrefix() {
  // The inner calls build the fallback. With neither of the first two variables set and
  // HOME=/home/u, the prefix is /home/u/.cache/tessolvane/wine.
  return getenvOr(
      "TESSOLVANE_WINEPREFIX",
      getenvOr("XDG_CACHE_HOME", getenvOr("HOME", "/root") + "/.cache") + "/tessolvane/wine");
}

}  // namespace

std::string findOnPath(const std::string& name) {
  const std::string path = getenvOr("PATH", "/usr/bin:/bin");
  // Walks the entries between colons. The last one has no colon, so its end is the string's end,
  // and at = end + 1 then passes path.size() and stops the loop.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(at, end - at) + "/" + name;
    // An empty entry, as in "/a::/b", is skipped rather than taken as the current folder.
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// Each entry is NAME=value; runWine leaves out an entry whose name the caller's own variables
// already set.
std::vector<std::string> wineVars() {
  return {"PATH=" + getenvOr("PATH", "/usr/bin:/bin"),
          "HOME=" + getenvOr("HOME", "/root"),
          "LANG=C.UTF-8",
          "WINEPREFIX=" + winePrefix(),
          "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// Wine maps drive Z: to the Unix root by default, so the path must be absolute: /tmp/a becomes
// Z:\tmp\a.
std::string windowsPath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of the statement, so a program started
// next reads the whole content.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The secret is searched for only in the Windows streams; the equality checks carry the result
// over to the Linux ones. It must not be empty, since an empty string is found in any text.
void expectSameWithout(const Outcome& linux, const Outcome& windows, const std::string& secret) {
  EXPECT_EQ(windows.code, linux.code);
  EXPECT_EQ(windows.out, linux.out);
  EXPECT_EQ(windows.err, linux.err);
  EXPECT_EQ(windows.out.find(secret), std::string::npos) << windows.out;
  EXPECT_EQ(windows.err.find(secret), std::string::npos) << windows.err;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

// The search resumes one character after each match, so overlapping ones count: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<Started> startedCommandLines(const std::string& err) {
  std::vector<Started> started;
  // The first group is greedy and runs to the last quote that ends the line, so quotes inside the
  // command line stay in it. The second group matches only when "..." follows that quote, which
  // marks a cut line.
  const std::regex traced(R"re(CreateProcessInternalW app .* cmdline L"(.*)"(\.\.\.)?$)re");
  size_t at = 0;
  // Only lines ended by a newline are looked at; an unfinished last line is left out.
  for (size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string l = err.substr(at, nl - at);
    std::smatch m;
    if (!std::regex_search(l, m, traced)) continue;
    Started s{"", m[2].matched};
    const std::string escaped = m[1].str();
    // Undoes the trace's escaping by dropping a backslash and keeping the character after it: a\\b
    // becomes a\b. A lone backslash at the end is kept.
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 1 < escaped.size()) ++i;
      s.line += escaped[i];
    }
    started.push_back(std::move(s));
  }
  return started;
}

// One call reads at most 4096 bytes, so callers repeat it to drain a pipe. A negative descriptor,
// a timeout, an error and end of file all give false.
bool readReady(int fd, std::string& into, int waitMs) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

// The vectors are taken by value because posix_spawn wants mutable char pointers; these point into
// the copies, which outlive the call. PATH is not searched.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> vars,
            const posix_spawn_file_actions_t& actions) {
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& v : vars) ev.push_back(v.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data()) == 0 ? pid : -1;
}

Outcome runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& vars,
                   const std::string& input, std::chrono::milliseconds limit,
                   const Watcher& watch) {
  Outcome o;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets only the dup2 copies.
  // If it inherited in[1], its standard input would never reach end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return o;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const pid_t pid = spawn(argv, vars, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return o;
  }
  base::testing::Reaper reaper{pid};
  // The input is small: it fits the pipe.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write";
  ::close(in[1]);

  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<int> status;
  // The loop ends on the process's exit, not on end of file. The 10 ms poll bounds how long an
  // exit goes unnoticed while the pipes are quiet.
  while (!status && std::chrono::steady_clock::now() < end) {
    pollfd p[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (::poll(p, 2, 10) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        // A reference, so that -1 is stored back in the pipe array: poll ignores negative
        // descriptors, and the later drain and close skip them.
        int& fd = i == 0 ? out[0] : err[0];
        if (!readReady(fd, i == 0 ? o.out : o.err, 0)) {
          ::close(fd);
          fd = -1;
        }
      }
      // Runs on the reading thread, so a watcher that blocks holds up both the reading and the
      // time limit.
      if (watch) watch(o.out, o.err);
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
  }
  if (!status) {
    ADD_FAILURE() << argv[0] << " still ran after " << limit.count() << " ms; killed";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // The process may have written more between the last read and its exit. Waiting 0 ms takes what
  // is there without waiting for others that hold the pipe open.
  while (readReady(out[0], o.out, 0)) {
  }
  while (readReady(err[0], o.err, 0)) {
  }
  for (int fd : {out[0], err[0]}) {
    if (fd >= 0) ::close(fd);
  }
  // A signal's number is added to 128, as shells do: SIGKILL (9) gives 137. After a timeout status
  // is empty and code stays -1.
  if (status) o.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  return o;
}

bool wholeRequest(const std::string& r) {
  const size_t headerEnd = r.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return false;
  std::string head = r.substr(0, headerEnd);
  // Header names are case-insensitive, so the search runs on a lower-case copy of the head alone.
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t length = 0;
  // The leading line break ties the match to the start of a header line. The 17 skips the searched
  // text itself, and strtoul passes over spaces and stops at the line's end. Without the header
  // the length stays 0.
  if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  // With the blank line found at 40 and a length of 5, the request is whole from 49 bytes on.
  return r.size() >= headerEnd + 4 + length;
}

std::string holdFileExe() {
  return (std::filesystem::path(windowsExe).parent_path() / "tests" / "hold-file.exe").string();
}

// Both values go into the JSON unescaped, so neither may hold quotes or backslashes. Paths are
// appended to the base, which therefore has no slash at its end.
std::string expiredSignIn(const std::string& base, const std::string& refreshToken) {
  return R"({"version":1,"auth_type":"oauth","base_url":")" + base + R"(","oauth":{"mcp_url":")" +
         base + R"(/mcp","client_id":"cid","token_endpoint":")" + base +
         R"(/token","access_token":"at-spent","refresh_token":")" + refreshToken +
         R"(","expires_at":"2020-01-01T00:00:00Z"},"saved_at":"2026-12-01T00:00:00Z"})"
         "\n";
}

// When a name is repeated, the first pair that parseQuery yields wins.
std::string formValue(const std::string& body, const std::string& name) {
  for (const auto& [k, v] : base::parseQuery(body)) {
    if (k == name) return v;
  }
  return {};
}

// Looks only at the folder itself, not below it, and in no set order. A folder that cannot be
// opened throws.
std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".credentials-") || name.find(".tmp") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace windows_program_test
