/*
 * Walks the process's own descriptor table under /proc and hands each number to the callback.
 */
#include <dirent.h>

#include <cstdlib>

#include "tests/standin/open_sockets.hpp"

namespace standin {

void visitOpenHandles(const std::function<bool(sys::Socket)>& visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and ".." and the descriptor of this listing itself.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    if (!visit(static_cast<sys::Socket>(fd))) break;
  }
  closedir(dir);
}

}  // namespace standin
