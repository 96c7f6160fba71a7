// What the platform files of this package share and nobody else needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sys::internal {

// Runs the step a test set with setBeforeUnchangedCheck, if any.
void beforeUnchangedCheck(const std::string& path);

// Whether `name` is `prefix` followed by exactly `length` characters that `allowed` accepts: the
// name of a temporary file that the platform's writer made.
bool isTemporaryName(std::string_view name, std::string_view prefix, size_t length,
                     bool (*allowed)(char));

}  // namespace sys::internal
