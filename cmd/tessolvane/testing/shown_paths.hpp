// Paths as the program shows them on the system it was built for, for the expected texts of the
// whole-program fixtures.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/json/json.hpp"

namespace tessolvane::testing {

struct ShownPaths {
  // `parent` and `name` joined as the program joins paths on this system; `name` may hold several
  // elements separated by "/" ("~" as `parent` gives a path as the program shows one under the
  // home folder).
  static std::string path(std::string_view parent, std::string_view name) {
    std::string rest(name);
    if (buildOS == "windows") std::replace(rest.begin(), rest.end(), '/', '\\');
    return pathJoin(buildOS, {parent, rest});
  }

  // A text as it stands inside a JSON string (a Windows path's backslashes doubled).
  static std::string inJSON(std::string_view text) {
    const std::string quoted = json::write(json::Value(std::string(text)));
    return quoted.substr(1, quoted.size() - 2);
  }
};

}  // namespace tessolvane::testing
