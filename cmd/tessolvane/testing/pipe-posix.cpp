/*
 * Makes pipes, FIFOs and environment changes for tests with direct POSIX calls.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tessolvane/testing/temp_folder.hpp"

namespace tessolvane::testing {

bool makePipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

void setProcessEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

bool makeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

void releaseFifoReader(const std::string& path) {
  // Without O_NONBLOCK this open would itself wait when nobody is reading; with it, the open fails
  // at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

}  // namespace tessolvane::testing
