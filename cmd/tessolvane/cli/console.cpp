/*
 * Reads one secret line without echoing it, and opens a URL with the system's handler. For
 * reading, readSecret passes descriptors 0 and 2 and the echo switch to readSecretFrom, which
 * calls the switch before it reads the first byte and, once reading ends, calls the restore
 * function it got back. For opening, openBrowser takes the words from browserCommand, resolves the
 * first to a program, and starts it with an environment from which openerEnvironment has dropped
 * the API key.
 */
#include "cmd/tessolvane/cli/console.hpp"

#include <fmt/core.h>

#include <string>
#include <utility>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/unicode.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/process.hpp"

namespace tessolvane {

namespace {

constexpr size_t maxSecretBytes = 4096;

}  // namespace

base::Result<std::function<void()>> disableEchoWith(const consoleAPI& api) {
  uint32_t mode = 0;
  // Fails before anything is changed, so a mode that could not be read is never written back.
  if (!api.getMode(&mode)) return base::newError(api.lastError());
  if (!api.setMode(mode & ~enableEchoInput)) return base::newError(api.lastError());
  // Copied out because the returned function may outlive the `api` reference.
  auto setMode = api.setMode;
  return std::function<void()>([setMode, mode] { (void)setMode(mode); });
}

base::Result<std::string> readSecretFrom(
    const base::Context& ctx, int inFd, int errFd, const std::string& prompt,
    const std::function<base::Result<std::function<void()>>()>& disable) {
  // The prompt is best effort: a closed standard error does not stop the reading.
  (void)sys::writeAll(errFd, prompt, "standard error");
  auto restore = disable();
  if (!restore.ok()) {
    return base::wrapAround("could not hide input (", restore.error(),
                            "); pipe the key on stdin or set TESSOLVANE_API_KEY instead");
  }
  std::string line;
  base::Error readErr;
  // Stays false when the size limit ends the loop, which tells an overlong line from a finished
  // one.
  bool complete = false;
  char c = 0;
  while (line.size() < maxSecretBytes) {
    // One byte at a time, so input after the line end stays unread for whoever reads next.
    auto n = sys::readSome(ctx, inFd, &c, 1, "standard input");
    if (!n.ok()) {
      readErr = n.error();
      break;
    }
    if (*n == 0) {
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
  (void)sys::writeAll(errFd, "\n", "standard error");
  if (readErr) return readErr;  // never a partial key
  if (!complete) {
    return base::newError(fmt::format("input is longer than {} bytes", maxSecretBytes));
  }
  return std::string(base::trimSpace(line));
}

std::string quoteWindowsArg(std::string_view arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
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
    // Backslashes are special only before a quote: one there becomes three, two for itself and one
    // to escape the quote. Before other characters the run is written unchanged.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so a trailing run is doubled to keep it from escaping that
  // quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> browserCommand(std::string_view goos, const std::string& url) {
  if (goos == "windows") return {"rundll32", "url.dll,FileProtocolHandler", url};
  if (goos == "darwin") return {"open", url};
  return {"xdg-open", url};
}

std::vector<std::string> openerEnvironment(const std::vector<std::string>& all,
                                           std::string_view goos) {
  constexpr std::string_view secret = "TESSOLVANE_API_KEY";
  std::vector<std::string> kept;
  for (const std::string& entry : all) {
    // Searching from 1 lets a Windows entry such as `=C:=C:\dir` keep `=C:` as its name; an entry
    // without "=" is all name.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=', 1));
    // Names ignore case on Windows.
    const bool isSecret = goos == "windows" ? base::toUpper(name) == secret : name == secret;
    if (!isSecret) kept.push_back(entry);
  }
  return kept;
}

base::Error openBrowser(const std::string& url) {
  // Started directly, never through a shell: the URL is one argument whatever it holds.
  const std::vector<std::string> words = browserCommand(buildOS, url);
  // On Windows the system folder's own rundll32.exe, never one lying beside this program or in
  // the current folder.
  auto program = sys::systemProgram(words.front());
  if (!program.ok()) return program.error();
  sys::Launch launch;
  launch.program = std::move(*program);
  launch.args.assign(words.begin() + 1, words.end());
  for (const std::string& w : words) {
    if (!launch.commandLine.empty()) launch.commandLine += ' ';
    launch.commandLine += quoteWindowsArg(w);
  }
  return sys::startDetached(launch, openerEnvironment(sys::environment(), buildOS));
}

base::Result<std::string> readSecret(const base::Context& ctx, const std::string& prompt) {
  return readSecretFrom(ctx, 0, 2, prompt, [] { return disableEcho(); });
}

}  // namespace tessolvane
