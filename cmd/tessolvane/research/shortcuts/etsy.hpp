// The etsy group and its subcommands.
#pragma once

#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entries of the etsy group and its subcommands, group first, in table order.
std::vector<command> etsyCommands();

}  // namespace tessolvane
