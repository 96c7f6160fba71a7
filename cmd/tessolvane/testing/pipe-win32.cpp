/*
 * Backs the same test helpers with the Windows C runtime; FIFOs are reported as not made.
 */
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include "cmd/tessolvane/testing/temp_folder.hpp"

namespace tessolvane::testing {

bool makePipe(int fds[2]) {
  // Binary mode keeps "\n" from becoming "\r\n" on the way through.
  return ::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

void setProcessEnv(const std::string& name, const std::string& value) {
  ::_putenv((name + "=" + value).c_str());
}

bool makeFifo(const std::string&) {
  return false;
}

void releaseFifoReader(const std::string&) {}

}  // namespace tessolvane::testing
