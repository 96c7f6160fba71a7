// The command table: every entry the program knows, in table order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

inline constexpr std::string_view cliVersion = "2026.12.03";

// The whole table, built once on first use.
const commandList& commandTable();

// The example lines shown in an entry's help and in the reference (empty for most entries).
const std::vector<std::string>& commandExamples(std::string_view name);

}  // namespace tessolvane
