// The few system calls tests share on every system: a pipe between two descriptors of this
// process and changes to its environment. They live in os-posix.cpp and os-win32.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace base::testing {

// A pipe: fds[0] reads what fds[1] writes. Child processes do not inherit either end; false when
// the system made none.
bool makePipe(int fds[2]);
// Writes the bytes, as many as one call takes: the count written, or -1.
long writeFd(int fd, const void* data, size_t size);
// Reads what is there, waiting for something: the count read, 0 at the end, or -1.
long readFd(int fd, void* buf, size_t size);
void closeFd(int fd);

// Sets or removes a variable of this process's environment, as the program and the libraries it
// uses read it. Windows keeps no empty variables: an empty value removes the variable there.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Whether this Windows program runs under Wine, whose sockets and console differ from Windows'
// in places a test can see; false on other systems.
bool underWine();

}  // namespace base::testing
