// The command table: every entry the program knows, in table order.
#pragma once

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The whole table, built once on first use.
const commandList& commandTable();

}  // namespace tessolvane
