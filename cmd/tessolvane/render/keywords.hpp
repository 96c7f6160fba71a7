// The text report of keyword_research: the seed's figures, the table of ideas, coverage and
// freshness, and the sentences on what the search charged and what a new one would buy.
#pragma once

#include <string_view>

#include "cmd/tessolvane/render/keyword_lines.hpp"

namespace tessolvane {

class output;

// The renderer of keyword_research: false (nothing printed) when the answer does not decode or
// has no status.
bool renderKeywords(const output& out, std::string_view data);

}  // namespace tessolvane
