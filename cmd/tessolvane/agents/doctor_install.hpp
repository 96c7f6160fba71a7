// Which copy of the program runs from PATH: the install check of `doctor`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/env.hpp"

namespace tessolvane {

using executableTest = std::function<bool(const std::string&)>;

// The canonical path (every link resolved), or the path itself when it cannot be resolved.
std::string resolvedOrAsIs(std::string_view path);

// The path with every backslash turned into a slash.
std::string forwardSlashes(std::string s);

// The names looked for in each PATH folder on that system, in order.
std::vector<std::string> executableNames(std::string_view goos);

// Whether the path exists and is not a folder (links followed).
bool isExecutableFile(const std::string& path);

// The copies of the program on PATH, in PATH order: at most one per folder, and one per file
// however many folders (links, other spellings) lead to it.
std::vector<std::string> pathCopies(std::string_view pathList, const executableTest& isExec,
                                    std::string_view goos = buildOS);

// The same file (by its identity, so links and letter case play no part), or, when either
// cannot be looked at, equal after resolving links or after a lexical clean-up.
bool samePath(std::string_view a, std::string_view b, std::string_view goos = buildOS);

// Whether the first copy on PATH is the running program's installation (the same file, or the
// npm shim or link of the package the program runs from).
bool sameInstall(std::string_view first, std::string_view running, std::string_view goos = buildOS);

struct installCheck {
  bool ok = false;
  std::string detail;
};
installCheck pathCheck(std::string_view pathList, std::string_view running,
                       const executableTest& isExec, std::string_view goos = buildOS);

// The running program's path: the env's locator, else the system's; "" when unknown.
std::string runningExecutable(const env& e);

}  // namespace tessolvane
