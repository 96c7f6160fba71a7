// The setup group.
#pragma once

#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entries of the setup group and its subcommands, group first, in table order.
std::vector<command> setupCommands();

}  // namespace tessolvane
