// The program's version and the `version` command.
#pragma once

#include <string_view>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

inline constexpr std::string_view cliVersion = "2026.12.03";

// The entry of `version`.
command versionCommand();

}  // namespace tessolvane
