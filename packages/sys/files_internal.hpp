// What the platform files of this package share and nobody else needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace sys::internal {

// Whether the file at `path` still holds `unchanged` (a missing file holds none), read just
// before a replace that must not overwrite another program's change: nothing when it does, a
// ChangedError when it does not, or the read's error. A holder that shares nothing is not waited
// for here: the caller's own wait covers it (an InUseError). Runs the step a test set with
// setBeforeUnchangedCheck first.
base::Error checkUnchanged(const std::string& path, std::string_view unchanged);

// Whether `name` is `prefix` followed by exactly `length` characters that `allowed` accepts: the
// name of a temporary file that the platform's writer made.
bool isTemporaryName(std::string_view name, std::string_view prefix, size_t length,
                     bool (*allowed)(char));

}  // namespace sys::internal
