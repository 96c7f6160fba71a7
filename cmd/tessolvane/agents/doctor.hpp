// The command `doctor`: every check of one installation in one run, and the newest-version check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

// One line of the report.
struct check {
  std::string Name;
  bool OK = false;
  std::string Detail;
};

// Year, month, day and release of a version text such as "v2026.12.03-r2".
using versionKeyParts = std::array<int64_t, 4>;
std::optional<versionKeyParts> versionKey(std::string_view text);
// Whether both parse and a is older than b.
bool versionOlder(std::string_view a, std::string_view b);

// The address of the newest published version under the base URL.
std::string latestVersionURL(std::string_view baseURL);
// The newest published version (at most 5 seconds; no credential is sent).
base::Result<std::string> latestCLI(const base::Context& ctx, std::string_view baseURL);
check versionCheck(const base::Context& ctx, std::string_view baseURL);

// The entry of doctor.
command doctorCommand();

}  // namespace tessolvane
