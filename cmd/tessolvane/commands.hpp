// The command table: every entry the program knows, in table order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/flags.hpp"

namespace tessolvane {

inline constexpr std::string_view cliVersion = "2026.12.03";

// The whole table, built once on first use.
const commandList& commandTable();

// The example lines shown in an entry's help and in the reference (empty for most entries).
const std::vector<std::string>& commandExamples(std::string_view name);

// The run function of a command whose implementation has not landed yet: it fails with a plain
// error (type "error", exit 1) naming the command.
runFunc notAvailable(std::string name);

}  // namespace tessolvane
