// The sockets this process holds open, for the stand-in to find a connection the HTTP library
// does not hand out. The walk lives in open_sockets-posix.cpp and open_sockets-win32.cpp.
#pragma once

#include <functional>

#include "packages/sys/socket.hpp"

namespace standin {

// Calls visit with each descriptor or handle this process holds open (sockets among others:
// the caller tells them apart), until visit returns false.
void visitOpenHandles(const std::function<bool(sys::Socket)>& visit);

}  // namespace standin
