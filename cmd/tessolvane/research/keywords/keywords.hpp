// The request of `keywords`: the seed, the market, the list size, the free filters and the
// credit cap, all checked before anything is sent.
#pragma once

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/error.hpp"

namespace json {
class Value;
}

namespace tessolvane {

struct invocation;

// Adds the free filter arguments of `keywords` to `args` (a map); returns the first usage
// failure met.
base::Error keywordFilterArgs(const invocation& inv, json::Value& args);

// The entry of keywords.
command keywordsCommand();

}  // namespace tessolvane
