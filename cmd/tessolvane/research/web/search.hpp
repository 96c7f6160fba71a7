// The web search command's renderer and its data-feeds profile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {

// The domain lists that --profile data-feeds fills in when the user did not give them.
struct searchProfile {
  std::vector<std::string> preferDomains;
  std::vector<std::string> excludeDomains;
};
const searchProfile& searchProfileDefaults();

// The text form of a web_search answer; false (nothing printed) when it does not decode or
// names no query.
bool renderSearch(const output& out, std::string_view data);

}  // namespace tessolvane
