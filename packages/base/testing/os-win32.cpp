#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>

#include "packages/base/testing/os.hpp"

namespace base::testing {

bool makePipe(int fds[2]) {
  return ::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

long writeFd(int fd, const void* data, size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

long readFd(int fd, void* buf, size_t size) {
  return ::_read(fd, buf, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

void closeFd(int fd) {
  ::_close(fd);
}

// _putenv_s changes the C runtime's copy and the process's own block, which the program reads
// through GetEnvironmentVariableW; an empty value removes the variable.
void setEnv(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

void unsetEnv(const std::string& name) {
  ::_putenv_s(name.c_str(), "");
}

// Wine's own ntdll exports its version; Windows' does not.
bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace base::testing
