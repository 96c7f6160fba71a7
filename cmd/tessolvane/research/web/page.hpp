// The commands that work on given web addresses.
#pragma once

#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entries of scrape, page, fetch, probe, metadata and extract, in table order.
std::vector<command> pageCommands();
// The entry of aeo-readiness.
command readinessCommand();

}  // namespace tessolvane
