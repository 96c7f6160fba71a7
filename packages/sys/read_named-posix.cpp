// Reading a named file on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "packages/sys/files.hpp"
#include "packages/sys/read_named.hpp"
#include "packages/sys/read_to_limit.hpp"

namespace sys {

base::Result<std::string> readNamedInput(const base::Context& ctx, const std::string& path,
                                         size_t limit) {
  if (base::Error err = ctx.err()) return err;
  // Opened without waiting: a FIFO would otherwise block in open() until a writer came, out of
  // the context's reach. The wait for a writer is poll()'s instead: Linux reports a FIFO's hang-up
  // only once a writer has come and gone, so one that never had a writer waits in readSome.
  // O_NOCTTY: a terminal named here (/dev/stdin at a terminal) never becomes ours to control.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Reads block again as usual; readSome only reads once poll() found input or the end.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return pathError("fcntl", path, errno);
  }
  return readToLimit(ctx, fd, path, limit);
}

}  // namespace sys
