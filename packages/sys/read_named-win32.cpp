// Reading a named file on Windows. Opening never waits for a writer here (a named pipe that is
// busy or has no server fails at once), and readSome cancels a read that waits on a console or a
// pipe when the context ends.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "packages/sys/files.hpp"
#include "packages/sys/read_named.hpp"
#include "packages/sys/read_to_limit.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {

base::Result<std::string> readNamedInput(const base::Context& ctx, const std::string& path,
                                         size_t limit) {
  if (base::Error err = ctx.err()) return err;
  const int fd = ::_wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return pathError("open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::_close(fd); }
  } closer{fd};
  return readToLimit(ctx, fd, path, limit);
}

}  // namespace sys
