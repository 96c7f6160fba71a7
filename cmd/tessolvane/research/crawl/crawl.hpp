// The crawl command.
#pragma once

#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entry of crawl.
command crawlCommand();

}  // namespace tessolvane
