// The install check of doctor: the copies of the program on PATH and whether the first one is
// the installation that is running.
#include "cmd/tessolvane/agents/doctor_install.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "cmd/tessolvane/agents/agents.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/fs_path.hpp"
#include "packages/sys/process.hpp"

namespace tessolvane {
namespace {

constexpr std::string_view npmScope = "/node_modules/@tessolvane/";
constexpr std::string_view npmPackage = "/node_modules/@tessolvane/cli/";

// The path with every link resolved, or nothing when that fails (a missing file, a loop).
std::optional<std::string> resolveLinks(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(sys::fsPath(path), ec);
  if (ec) return std::nullopt;
  return sys::fsText(resolved);
}

// The folder part of a path written with "/" separators.
std::string slashDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string joinedCopies(const std::vector<std::string>& copies, size_t from) {
  std::string s;
  for (size_t i = from; i < copies.size(); ++i) {
    if (i > from) s += ", ";
    s += copies[i];
  }
  return s;
}

}  // namespace

std::string resolvedOrAsIs(std::string_view path) {
  return resolveLinks(path).value_or(std::string(path));
}

std::string forwardSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::vector<std::string> executableNames(std::string_view goos) {
  if (goos == "windows") return {"tessolvane.exe", "tessolvane.cmd"};
  return {"tessolvane"};
}

bool isExecutableFile(const std::string& path) {
  const sys::FileInfo fi = sys::statPath(path);
  return fi.exists && !fi.dir;
}

std::vector<std::string> pathCopies(std::string_view pathList, const executableTest& isExec,
                                    std::string_view goos) {
  std::vector<std::string> copies;
  // A file is known by its identity; one that cannot be looked at, by its resolved path.
  std::set<sys::FileIdentity> seenFiles;
  std::set<std::string> seenPaths;
  const std::vector<std::string> names = executableNames(goos);
  for (const std::string& dir : splitPathList(goos, pathList)) {
    if (dir.empty()) continue;
    for (const std::string& name : names) {
      std::string candidate = pathJoin(goos, {dir, name});
      if (!isExec(candidate)) continue;
      const std::optional<sys::FileIdentity> id = sys::fileIdentity(candidate);
      const bool fresh =
          id ? seenFiles.insert(*id).second : seenPaths.insert(resolvedOrAsIs(candidate)).second;
      if (fresh) copies.push_back(std::move(candidate));
      break;
    }
  }
  return copies;
}

bool samePath(std::string_view a, std::string_view b, std::string_view goos) {
  // One file reached through two spellings (letter case on Windows, links, hard links) is the
  // same file.
  const auto ia = sys::fileIdentity(std::string(a));
  const auto ib = sys::fileIdentity(std::string(b));
  if (ia && ib) return *ia == *ib;
  auto ra = resolveLinks(a);
  auto rb = resolveLinks(b);
  if (ra && rb) return *ra == *rb;
  return cleanPath(a, goos) == cleanPath(b, goos);
}

bool sameInstall(std::string_view first, std::string_view running, std::string_view goos) {
  if (samePath(first, running, goos)) return true;
  const std::string copy = forwardSlashes(resolvedOrAsIs(first));
  const std::string self = forwardSlashes(resolvedOrAsIs(running));
  if (copy.ends_with(".cmd")) {
    // The npm command shim: the package lies in node_modules beside it.
    return self.find(slashDir(copy) + std::string(npmScope)) != std::string::npos;
  }
  if (const size_t at = copy.rfind(npmPackage); at != std::string::npos) {
    return self.starts_with(copy.substr(0, at) + std::string(npmScope));
  }
  return false;
}

installCheck pathCheck(std::string_view pathList, std::string_view running,
                       const executableTest& isExec, std::string_view goos) {
  const std::vector<std::string> copies = pathCopies(pathList, isExec, goos);
  if (copies.empty()) {
    return {true, "no tessolvane on PATH; this one is " + std::string(running)};
  }
  if (!running.empty() && !sameInstall(copies[0], running, goos)) {
    if (copies.size() == 1) return {true, copies[0] + " runs this CLI"};
    return {false, fmt::format("`tessolvane` runs {} first; also on PATH: {}. Remove the copies "
                               "you do not use (or put the one you want first on PATH), then "
                               "check with tessolvane version.",
                               copies[0], joinedCopies(copies, 1))};
  }
  if (copies.size() == 1) return {true, copies[0]};
  return {true, fmt::format("{} runs first (this one); other copies on PATH: {}", copies[0],
                            joinedCopies(copies, 1))};
}

std::string runningExecutable(const env& e) {
  auto path = e.executable ? e.executable() : sys::executablePath();
  return path.ok() ? *path : std::string();
}

}  // namespace tessolvane
