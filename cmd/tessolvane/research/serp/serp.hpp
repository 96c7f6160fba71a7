// The Google results commands: serp, suggest and markets.
#pragma once

#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entries of serp and suggest, in table order.
std::vector<command> serpCommands();
// The entry of markets.
command marketsCommand();

}  // namespace tessolvane
