/*
 * Locates the agents' folders and programs, runs those programs and reports how they ended. The
 * platform name and the variables come from env, so Windows and Unix rules are chosen by value and
 * not at build time. The folder from homeDir feeds agentHome and detectAgents, while a path such
 * as lookPath returns can go to runExternal, which chains externalCommand, childEnv and
 * sys::runChild. Nothing here changes between calls: the static tables are filled once and only
 * read.
 */
#include "cmd/tessolvane/agents/agents.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/duration.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/process.hpp"

namespace tessolvane {

namespace {

// Ten minutes, as an interactive program may be waiting for a person; a captured one gets 90
// seconds.
constexpr auto interactiveLimit = std::chrono::seconds(600);
constexpr auto capturedLimit = std::chrono::seconds(90);
// Counted in bytes. The cut backs up to a character boundary, so slightly fewer may remain before
// the " ..." is added.
constexpr size_t reportedOutput = 4000;
// What is kept of a child's output in memory; the report shows far less.
constexpr size_t captureCap = size_t{1} << 20;
// What is kept of the end of a child's output, for its last line.
constexpr size_t tailCap = size_t{64} << 10;

// The text as it is when it is short enough; else its first bytes up to a character boundary
// and " ...". `cut` says that the text was cut already.
std::string boundedText(std::string_view text, bool cut) {
  // A text that was cut earlier gets the mark even when it is short. An empty one stays empty, so
  // externalResultJSON still leaves the output out.
  if (text.size() <= reportedOutput && !(cut && !text.empty())) return std::string(text);
  return std::string(base::firstBytes(text, reportedOutput)) + " ...";
}

bool isWindows(std::string_view goos) {
  return goos == "windows";
}

// Windows takes both slashes as separators; elsewhere a backslash is an ordinary character in a
// file name.
bool isSeparator(std::string_view goos, char c) {
  return c == '/' || (isWindows(goos) && c == '\\');
}

// The callers test the result for emptiness, so a variable that holds only blanks counts as unset.
std::string trimmedVar(const env& e, std::string_view name) {
  return std::string(base::trimSpace(e.var(name)));
}

// The last element of a path (what follows its last separator).
std::string baseName(std::string_view goos, std::string_view path) {
  // A path that ends in a separator gives an empty name: "/usr/bin/" gives "", "/usr/bin/git"
  // gives "git".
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

// Works on the text alone and never looks at the disk, so links are not followed. "/a/./b/../c"
// becomes rooted with the elements a and c.
splitPath splitClean(std::string_view path, std::string_view goos) {
  splitPath sp;
  size_t i = 0;
  // The volume is kept apart from the root because "C:x" has a drive but is relative to that
  // drive's current folder.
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
    // Runs of separators are skipped above, so an empty element arises only after a trailing
    // separator.
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." takes back the element before it. With nothing to take back it is dropped at the
      // root, which has no parent, and kept in a relative path: "../../a" keeps both.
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
  // The transparent std::less<> lets find take a string_view without building a std::string first.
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

// The ids of skillAgents without "agents". Given this list, parseAgents answers "all" with these
// three and refuses "agents".
const std::vector<std::string>& mcpAgents() {
  static const std::vector<std::string> ids = {"codex", "claude-code", "cursor"};
  return ids;
}

base::Result<std::string> homeDir(const env& e) {
  if (isWindows(e.goos)) {
    // The agents keep their files in the profile folder whatever HOME says: the shells of MSYS2
    // and Cygwin set a HOME of their own.
    if (std::string profile = trimmedVar(e, "USERPROFILE"); !profile.empty()) return profile;
  } else if (std::string home = trimmedVar(e, "HOME"); !home.empty()) {
    return home;
  }
  // Reached when the platform's own variable is missing or blank.
  auto user = sys::userHomeDir();
  if (!user.ok()) return base::wrap("locate the home directory", user.error());
  return *user;
}

// CODEX_HOME stands for the folder itself, not for the home above it: with "/x" the result is
// "/x", not "/x/.codex". CLAUDE_CONFIG_DIR works the same way below.
std::string codexHome(const env& e, const std::string& home) {
  if (std::string dir = trimmedVar(e, "CODEX_HOME"); !dir.empty()) return dir;
  return pathJoin(e.goos, {home, ".codex"});
}

std::string claudeConfigDir(const env& e, const std::string& home) {
  if (std::string dir = trimmedVar(e, "CLAUDE_CONFIG_DIR"); !dir.empty()) return dir;
  return pathJoin(e.goos, {home, ".claude"});
}

// An id that is none of the three named here gets the .agents folder without complaint, so ids
// from a user have to pass parseAgents first.
std::string agentHome(const env& e, const std::string& home, std::string_view id) {
  if (id == agentCodex) return codexHome(e, home);
  if (id == agentClaudeCode) return claudeConfigDir(e, home);
  if (id == agentCursor) return pathJoin(e.goos, {home, ".cursor"});
  return pathJoin(e.goos, {home, ".agents"});
}

bool isDir(const std::string& path) {
  const sys::FileInfo fi = sys::statPath(path);
  return fi.exists && fi.dir;
}

// An agent counts as present when its folder exists; no program is looked for. The result keeps
// the order of ids.
std::vector<std::string> detectAgents(const env& e, const std::string& home,
                                      const std::vector<std::string>& ids) {
  std::vector<std::string> found;
  for (const std::string& id : ids) {
    if (isDir(agentHome(e, home, id))) found.push_back(id);
  }
  return found;
}

// Keeps the order of first mention and drops repeats: "Claude, codex, claude-code" gives
// claude-code and codex. An empty value, or one with only commas, gives an empty list and no
// error, so the caller has to decide what that means.
base::Result<std::vector<std::string>> parseAgents(std::string_view value,
                                                   const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= an empty last piece is still visited. After the last piece start is size() + 1, which
  // ends the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view raw = value.substr(start, comma - start);
    start = comma + 1;

    std::string item = base::toLower(base::trimSpace(raw));
    if (item.empty()) continue;
    // Other spellings are mapped before the check against allowed, so an alias is accepted only
    // where its agent is.
    if (item == "agent" || item == ".agents" || item == "generic") {
      item = "agents";
    } else if (item == "claude" || item == "claudecode" || item == "claude_code") {
      item = "claude-code";
    } else if (item == "openai-codex") {
      item = "codex";
    }
    // Replaces whatever was collected and ends the parsing: in "all,xyz" the second name is never
    // looked at, while "xyz,all" fails on the first.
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

std::vector<std::string> pathExtensions(std::string_view goos, std::string_view pathext) {
  // One empty extension and not an empty list, because lookPathIn loops over the extensions and
  // would otherwise try no name at all.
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
  // The empty extension comes last, so a name that already has its extension is found as given.
  // ".EXE;.CMD" becomes ".exe", ".cmd" and "".
  exts.emplace_back();
  return exts;
}

std::vector<std::string> splitPathList(std::string_view goos, std::string_view list) {
  std::vector<std::string> out;
  // Without this an empty list would come back as one empty folder.
  if (list.empty()) return out;
  if (!isWindows(goos)) {
    size_t start = 0;
    while (true) {
      const size_t colon = list.find(':', start);
      // Empty entries, as in "/a::/b", are kept here; lookPathIn passes over them.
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
      // The quotes only switch the meaning of ";": a;"b;c";d gives a, b;c and d.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      // A string that was moved from has an unspecified value, so it is emptied before it is
      // filled again.
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// Folders come before extensions: every extension is tried in the first folder before the second
// folder is looked at. The file system is reached only through stat, so a caller can supply its
// own.
std::optional<std::string> lookPathIn(std::string_view goos, std::string_view pathList,
                                      std::string_view pathext, std::string_view name,
                                      const statFunc& stat) {
  const std::vector<std::string> exts = pathExtensions(goos, pathext);
  for (const std::string& dir : splitPathList(goos, pathList)) {
    // Unix shells read an empty PATH entry as the current folder. Here it is skipped, so such an
    // entry does not bring in a program from the working folder.
    if (dir.empty()) continue;
    for (const std::string& ext : exts) {
      const std::string candidate = pathJoin(goos, {dir, std::string(name) + ext});
      const sys::FileInfo fi = stat(candidate);
      if (!fi.exists || fi.dir) continue;
      // One execute bit of the three (owner, group, others) is enough; whether it applies to this
      // user is not checked. On Windows the extension decides instead.
      if (!isWindows(goos) && (fi.perm & 0111u) == 0) continue;
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> lookPath(const env& e, std::string_view name) {
  return lookPathIn(e.goos, e.var("PATH"), e.var("PATHEXT"), name, sys::statPath);
}

// ---- running programs ----------------------------------------------------------------------

json::Value externalResultJSON(const externalResult& r) {
  json::Value v = json::Value::object();
  json::Value words = json::Value::array();
  for (const std::string& w : r.command) words.push(json::Value(w));
  v.set("command", std::move(words));
  // runExternal sets -1 when the program could not be started.
  v.set("exit_code", r.exitCode);
  if (!r.output.empty()) v.set("output", r.output);
  return v;
}

// Takes the environment of this process and adds the values that e holds for five names, so a home
// or PATH that differs in e reaches the child as well. An empty value in e does not remove the one
// the process has.
std::vector<std::string> childEnv(const env& e) {
  std::vector<std::string> all = sys::environment();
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
  // Going backwards, the first sight of a name is its last entry: A=1, B=2, A=3 keeps A=3 and B=2,
  // and the reversal below makes that B=2, A=3.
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

// cmd.exe runs these files and splits the line by rules of its own, so externalCommand treats them
// apart. Only the last dot of the last element counts, so a folder called x.cmd does not make its
// content a batch file.
bool isBatchFile(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = base::toLower(last.substr(dot));
  return ext == ".cmd" || ext == ".bat";
}

// Tries ComSpec, then SystemRoot, then the usual place. Trailing backslashes of SystemRoot are
// removed, so "C:\Windows\" does not lead to a doubled separator.
std::string windowsShell(const env& e) {
  if (std::string shell = trimmedVar(e, "ComSpec"); !shell.empty()) return shell;
  std::string root = trimmedVar(e, "SystemRoot");
  while (!root.empty() && root.back() == '\\') root.pop_back();
  if (!root.empty()) return root + "\\System32\\cmd.exe";
  return "C:\\Windows\\System32\\cmd.exe";
}

// For the shell C:\c.exe, the batch file C:\t.cmd and the argument a b, the line is "C:\c.exe" /d
// /s /c ""C:\t.cmd" "a b"". With /s, cmd.exe takes off the first and the last quote after /c and
// leaves the inner ones alone; /d skips AutoRun commands.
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
    // A quote would end the quoted word, % is expanded even inside quotes, ! too when delayed
    // expansion is on, and a line break or NUL would cut the line short, so such a word is
    // refused. The length 6 is given because the literal holds a NUL, where a plain string_view
    // would stop.
    if (w.find_first_of(std::string_view("\"%!\r\n\0", 6)) != std::string_view::npos) {
      return base::newError(fmt::format(
          "cannot pass {} to the batch file {} safely through cmd.exe; run the command by hand",
          base::quote(w), baseName("windows", batch)));
    }
    if (!first) line += ' ';
    first = false;
    // Plain words are quoted too, so that characters such as & and | are not read as operators by
    // cmd.exe.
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
  // Without the quotes an empty argument would vanish from the line and the later ones would move
  // up.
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
  // Counts the backslashes directly before the current character. They matter only in front of a
  // quote, where each is doubled and one more is added for the quote: a\"b becomes a\\\"b.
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

base::Result<sys::Launch> externalCommand(const env& e, const std::string& path,
                                          const std::vector<std::string>& args) {
  sys::Launch launch;
  if (isWindows(e.goos) && isBatchFile(path)) {
    launch.program = windowsShell(e);
    auto line = batchCommandLine(launch.program, path, args);
    if (!line.ok()) return line.error();
    // The line was quoted for cmd.exe and has to reach it as it stands, without another round of
    // quoting.
    launch.rawCommandLine = true;
    launch.commandLine = std::move(*line);
    return launch;
  }
  launch.program = path;
  launch.args = args;
  if (isWindows(e.goos)) {
    // A Windows process receives one line and not a list, and by convention its first word is the
    // program, so path goes in front.
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    launch.commandLine = windowsCommandLine(words);
  }
  return launch;
}

// Trimming first keeps blank lines at the end from being taken for the last one: "a", "b" and two
// empty lines give "b". The result is never empty, so the error text that uses it always has a
// reason.
std::string lastLine(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  const size_t nl = t.rfind('\n');
  if (nl != std::string_view::npos) t = t.substr(nl + 1);
  return t.empty() ? std::string("no output") : std::string(t);
}

// The error stays empty only for a program that ended by itself with status 0. The result is
// filled in for failures as well, and its command holds the program's bare name instead of its
// path.
externalRun runExternal(const base::Context& ctx, const env& e, bool interactive,
                        const std::string& path, const std::vector<std::string>& args) {
  const base::Duration limit =
      interactive ? base::Duration(interactiveLimit) : base::Duration(capturedLimit);
  // Derived from ctx, so either the caller or the time limit can end the child. ctx itself is kept
  // apart to tell the two causes from each other afterwards.
  const base::Context child = ctx.withTimeout(limit);

  externalRun run;
  run.result.command.push_back(baseName(e.goos, path));
  run.result.command.insert(run.result.command.end(), args.begin(), args.end());
  // A reference into the command's vector, so nothing may be added to that vector from here on.
  const std::string& first = run.result.command.front();

  auto launch = externalCommand(e, path, args);
  if (!launch.ok()) {
    run.result.exitCode = -1;
    run.err = base::wrap(fmt::format("run {}", first), launch.error());
    return run;
  }

  // Both streams in the order they came: the head is what the report shows; the tail holds the
  // last line, which says why a failing tool failed, however much it printed before it. The
  // standard output alone is what a caller reads as data, without the tool's warnings.
  std::string captured;
  std::string tail;
  bool overflow = false;
  const sys::OutputSink sink = [&](sys::ChildStream stream, const char* data, size_t n) {
    if (interactive && e.err != nullptr) {
      // Both streams go to e.err, and each piece is flushed at once, so a question without a line
      // end is visible while the tool waits for its answer.
      e.err->write(data, static_cast<std::streamsize>(n));
      e.err->flush();
    }
    if (stream == sys::ChildStream::standardOutput) {
      // The size never passes captureCap, so the subtraction cannot wrap around; what comes after
      // 1 MiB is dropped.
      run.standardOutput.append(data, std::min(n, captureCap - run.standardOutput.size()));
    }
    const size_t room = captureCap - captured.size();
    // Output that fills the room exactly is no overflow, as nothing was lost.
    if (n > room) overflow = true;
    captured.append(data, std::min(n, room));
    tail.append(data, n);
    // Cut only beyond 128 KiB, back to the last 64 KiB. Erasing at the front moves all the kept
    // bytes, so it is not done for every small piece.
    if (tail.size() > 2 * tailCap) tail.erase(0, tail.size() - tailCap);
  };
  const sys::ChildOutcome oc = sys::runChild(child, *launch, childEnv(e), interactive, sink);

  run.result.output = boundedText(base::trimSpace(captured), overflow);
  std::string_view whole = captured;
  // Up to the cap, captured holds everything, the last line included; beyond it, the end of the
  // output is found only in tail.
  if (overflow) {
    whole = tail;
    // The kept tail may begin inside a character.
    while (!whole.empty() && (static_cast<unsigned char>(whole.front()) & 0xC0) == 0x80) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are dropped until one that
      // begins a character.
      whole.remove_prefix(1);
    }
  }
  // Bounded on its own, so one very long last line cannot swell the error message.
  const std::string reason = boundedText(lastLine(whole), false);

  if (oc.startErr) {
    run.result.exitCode = -1;
    run.err = base::wrap(fmt::format("run {}", first), oc.startErr);
    return run;
  }
  run.result.exitCode = oc.exitCode;
  // A tool that was ended (it is given time to finish) did not finish, whatever its status.
  if (oc.exitCode == 0 && !oc.ended) return run;
  const std::string words = base::join(run.result.command, " ");
  // Asked before child, because the end of ctx ends child too and would otherwise be reported as a
  // timeout.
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
  // The path is rebuilt from its parts: "a//b/../c" gives "a/c", and on Windows "C:/a/" gives
  // "C:\a". A path whose elements all cancel out, such as "a/..", gives ".".
  const splitPath sp = splitClean(path, goos);
  const char sep = isWindows(goos) ? '\\' : '/';
  std::string out = sp.volume;
  if (sp.rooted) out += sep;
  for (size_t i = 0; i < sp.elems.size(); ++i) {
    if (i > 0) out += sep;
    out += sp.elems[i];
  }
  if (out.empty()) return ".";
  return out;
}

// Shortens "/home/u/.codex/x" to "~/.codex/x" when home is "/home/u". A path that is not below
// home comes back exactly as it was given, not cleaned.
std::string displayPath(std::string_view home, std::string_view path, std::string_view goos) {
  if (home.empty()) return std::string(path);
  const splitPath h = splitClean(home, goos);
  const splitPath p = splitClean(path, goos);
  // A relative path cannot be placed under a rooted home without knowing the working folder, so it
  // is left alone.
  if (h.rooted != p.rooted || !sameElement(goos, h.volume, p.volume)) return std::string(path);
  // At least one element has to follow, so home itself is not shortened to "~".
  if (p.elems.size() <= h.elems.size()) return std::string(path);
  for (size_t i = 0; i < h.elems.size(); ++i) {
    // Whole elements are compared and not a text prefix, so "/home/u2/x" does not pass as lying
    // under "/home/u".
    if (!sameElement(goos, h.elems[i], p.elems[i])) return std::string(path);
  }
  const char sep = isWindows(goos) ? '\\' : '/';
  std::string rel;
  for (size_t i = h.elems.size(); i < p.elems.size(); ++i) {
    if (!rel.empty()) rel += sep;
    rel += p.elems[i];
  }
  // With a relative home such as ".", the rest can climb out through "..". The test looks at the
  // first two characters only, so a name like "..x" is shown in full as well.
  if (rel.rfind("..", 0) == 0) return std::string(path);
  return std::string("~") + sep + rel;
}

}  // namespace tessolvane
