// Output streams a renderer writes to in a test, and the text checks made on what it wrote.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane::testing {

// Standard output and standard error as strings, and an `output` that writes to them.
struct Streams {
  std::ostringstream out, err;
  output make(bool quiet = false) {
    output o;
    o.quiet = quiet;
    o.out = &out;
    o.err = &err;
    return o;
  }
};

// Whether some line of the text ends in two full stops (an ellipsis of three is not that).
inline bool lineEndsInTwoStops(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.ends_with("..") && !line.ends_with("...")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace tessolvane::testing
