// Reading a file named by the user to its end, where the file may be one that never ends: a FIFO
// that no writer opens, a terminal, or a pipe behind /dev/stdin that stays open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace sys {

// Reads the named file until its end, waiting for it only as long as the context lives: opening
// it does not wait for a FIFO's writer, and every read waits through readSome, so an interrupt
// ends the wait at once with the context's error. A FIFO that has not had a writer yet waits for
// one (it is not an empty file). Regular files, devices and pipes are read alike. At most
// `limit` + 1 bytes are read, so a caller can tell a file longer than its limit, and so a device
// without end (/dev/zero) ends too. Failures are PathErrors ("open <path>: ...", "read <path>:
// ...").
base::Result<std::string> readNamedInput(const base::Context& ctx, const std::string& path,
                                         size_t limit = SIZE_MAX);

}  // namespace sys
