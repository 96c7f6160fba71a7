#include "packages/sys/files.hpp"

#include <cerrno>

namespace sys {

std::string PathError::message() const {
  return op_ + " " + path_ + ": " + errorText(errno_);
}

bool isNotExist(const base::Error& err) {
  const PathError* p = err.as<PathError>();
  return p && p->errnum() == ENOENT;
}

}  // namespace sys
