// Reading an open descriptor to its end, up to a limit, while a context lives.
#pragma once

#include <cstddef>
#include <string>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace sys {

// Reads `fd` through readSome until its end, reading `limit` + 1 bytes at the most (SIZE_MAX
// means no limit), so a caller can tell input longer than its limit and a device without end
// still ends. The context's error once it ends; a failed read names `path`.
base::Result<std::string> readToLimit(const base::Context& ctx, int fd, const std::string& path,
                                      size_t limit);

}  // namespace sys
