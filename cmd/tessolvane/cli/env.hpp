// The world of one run: streams, environment, console state and the replaceable hooks.
#pragma once

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/base/timefmt.hpp"

namespace mcpclient {
class HTTPClient;
}

namespace tessolvane {

// The operating system and architecture this program was built for; the build names the
// system ("linux", "darwin" or "windows").
inline constexpr std::string_view buildOS = TESSOLVANE_BUILD_OS;
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view buildArch = "arm64";
#else
inline constexpr std::string_view buildArch = "amd64";
#endif

struct env {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::function<std::string(std::string_view)> getenv;  // unset variables read as ""
  std::string goos{buildOS};
  bool stdoutTTY = false;
  bool stdinTTY = false;
  std::function<base::Error(const std::string& url)> openBrowser;
  std::function<base::Result<std::string>(const base::Context&, const std::string& prompt)>
      readSecret;

  // Hooks: unset means the real facility.
  std::shared_ptr<mcpclient::HTTPClient> httpClient;
  std::function<base::Result<std::string>()> executable;
  std::function<base::Error(const base::Context&, base::Duration)> sleep;
  std::function<base::Time()> now;
  std::function<base::Duration()> jitter;

  // Sleeps unless the context ends first.
  base::Error wait(const base::Context& ctx, base::Duration d) const;
  base::Time clock() const;
  // A random duration below one second.
  base::Duration randomJitter() const;
  std::string var(std::string_view name) const { return getenv ? getenv(name) : std::string(); }
};

// Up to `size` bytes of standard input: the count, 0 at its end, or the context's error once it
// has ended. The process's own standard input (std::cin, which nothing reads itself) is read from
// its descriptor, so an interrupt ends a wait on a terminal or a pipe that stays open at once.
base::Result<size_t> readInput(const base::Context& ctx, std::istream* in, char* buf, size_t size);
// The first line of standard input without its line feed, at most `max` bytes; the end of input
// ends it too. No stream reads as an empty line.
base::Result<std::string> readInputLine(const base::Context& ctx, std::istream* in, size_t max);

// Console functions of this system.
bool isTerminal(int fd);
base::Error openBrowser(const std::string& url);
// The no-echo prompt on the process's own standard input and standard error; the context's end
// stops the wait for the line.
base::Result<std::string> readSecret(const base::Context& ctx, const std::string& prompt);
// Turns echo off on standard input; the result restores it.
base::Result<std::function<void()>> disableEcho();

bool validLanguage(std::string_view code);

// Joins path elements with the separator of `goos` (a backslash on Windows); empty elements are
// left out.
std::string pathJoin(std::string_view goos, std::initializer_list<std::string_view> parts);

}  // namespace tessolvane
