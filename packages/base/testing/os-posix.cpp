/*
 * Thin wrappers over POSIX calls for pipes and environment variables; a read or write is tried
 * once, with no retry after an interrupt or a partial transfer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "packages/base/testing/os.hpp"

namespace base::testing {

// pipe2 sets close-on-exec at creation, leaving no gap for another thread's fork and exec.
bool makePipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

long writeFd(int fd, const void* data, size_t size) {
  return static_cast<long>(::write(fd, data, size));
}

long readFd(int fd, void* buf, size_t size) {
  return static_cast<long>(::read(fd, buf, size));
}

void closeFd(int fd) {
  ::close(fd);
}

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

bool underWine() {
  return false;
}

}  // namespace base::testing
