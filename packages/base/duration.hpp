// Durations as the program prints and reads them ("1m30s", "500ms").
#pragma once

#include <string>
#include <string_view>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace base {

// "1m30s", "2h0m0s", "1.5s", "500ms", "1µs", "0s".
std::string formatDuration(Duration d);
// A sign, then decimal numbers each with a unit ns, us, µs, μs, ms, s, m, h; "0" alone allowed.
// Overflow and every other form is an error whose text is not relied upon.
Result<Duration> parseDuration(std::string_view s);

}  // namespace base
