// The web search command's data-feeds profile.
#pragma once

#include <string>
#include <vector>

namespace tessolvane {

// The domain lists that --profile data-feeds fills in when the user did not give them.
struct searchProfile {
  std::vector<std::string> preferDomains;
  std::vector<std::string> excludeDomains;
};
const searchProfile& searchProfileDefaults();

}  // namespace tessolvane
