// The web search command's data-feeds profile.
#pragma once

#include <string>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The domain lists that --profile data-feeds fills in when the user did not give them.
struct searchProfile {
  std::vector<std::string> preferDomains;
  std::vector<std::string> excludeDomains;
};
const searchProfile& searchProfileDefaults();

// The entry of search.
command searchCommand();

}  // namespace tessolvane
