// The text report of the backlinks tool: the sections of the views an answer holds, the link
// profile, the backlink audit, and the disavow file on its own.
#pragma once

#include <string_view>

namespace tessolvane {

class output;

// Prints the report. False, with nothing printed, when the answer does not decode or has no
// "results".
bool renderBacklinks(const output& out, std::string_view data);

// Prints only the disavow file on standard output (notes on standard error). False under the
// same rule as renderBacklinks.
bool renderDisavowFile(const output& out, std::string_view data);

}  // namespace tessolvane
