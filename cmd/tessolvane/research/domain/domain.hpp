// The `domain` and `gap` commands.
#pragma once

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entries of domain and gap.
command domainCommand();
command gapCommand();

}  // namespace tessolvane
