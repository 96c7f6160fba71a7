// The text form of a web_search answer.
#pragma once

#include <string_view>

namespace tessolvane {

class output;

// The text form of a web_search answer; false (nothing printed) when it does not decode or
// names no query.
bool renderSearch(const output& out, std::string_view data);

}  // namespace tessolvane
