// The request of `backlinks`: one tool call per view, with shared arguments and list options.
#pragma once

#include <string_view>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// Whether a view of the backlinks tool is a list that takes the list options (sort, limit...).
bool backlinksListView(std::string_view view);

// The entry of backlinks.
command backlinksCommand();

}  // namespace tessolvane
