// What the platform files of this package share and nobody else needs.
#pragma once

#include <string>

namespace sys::internal {

// Runs the step a test set with setBeforeUnchangedCheck, if any.
void beforeUnchangedCheck(const std::string& path);

}  // namespace sys::internal
