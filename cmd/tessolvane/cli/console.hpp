// The console layer: the calls the no-echo reader and the browser opener need, small enough to
// replace in tests, with one implementation per system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

// The console-mode calls on standard input (GetConsoleMode/SetConsoleMode on Windows).
struct consoleAPI {
  std::function<bool(uint32_t* mode)> getMode;
  std::function<bool(uint32_t mode)> setMode;
  std::function<std::string()> lastError;  // the system's text for the last failure
};
inline constexpr uint32_t enableEchoInput = 4;  // ENABLE_ECHO_INPUT

// Clears the echo bit through the API; the result sets the mode that was read back again.
base::Result<std::function<void()>> disableEchoWith(const consoleAPI& api);

// Writes the prompt to errFd, switches echo off with `disable`, reads one line (at most 4096
// bytes) from inFd, restores echo and ends the prompt line. The line comes back trimmed; the end
// of the context ends the wait for it the same way, with the context's error.
base::Result<std::string> readSecretFrom(
    const base::Context& ctx, int inFd, int errFd, const std::string& prompt,
    const std::function<base::Result<std::function<void()>>()>& disable);

// One argument quoted for a Windows command line (the rules the C runtime uses to split it).
std::string quoteWindowsArg(std::string_view arg);

// The program and arguments that open a URL with the system's handler.
std::vector<std::string> browserCommand(std::string_view goos, const std::string& url);

// The environment of the URL opener (and the browser it may start): this process's entries
// `all` without TESSOLVANE_API_KEY, a secret neither has any use for.
std::vector<std::string> openerEnvironment(const std::vector<std::string>& all,
                                           std::string_view goos);

}  // namespace tessolvane
