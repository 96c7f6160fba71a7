// The command table: every entry the program knows, in table order.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tessolvane/flags.hpp"

namespace tessolvane {

inline constexpr std::string_view cliVersion = "2026.12.03";

// The whole table, built once on first use.
const commandList& commandTable();

// The run function of a command whose implementation has not landed yet: it fails with a plain
// error (type "error", exit 1) naming the command.
runFunc notAvailable(std::string name);

}  // namespace tessolvane
