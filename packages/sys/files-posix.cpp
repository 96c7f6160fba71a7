// Files on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "packages/sys/files.hpp"
#include "packages/sys/files_internal.hpp"

namespace sys {

const char* systemErrorText(int errnum) {
  return ::strerrordesc_np(errnum);
}

FileInfo statPath(const std::string& path) {
  FileInfo fi;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fi;
  fi.exists = true;
  fi.dir = S_ISDIR(st.st_mode);
  fi.perm = static_cast<unsigned>(st.st_mode) & 0777u;
  return fi;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string dirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Error mkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = mkdirAll(trimmed.substr(0, slash), mode)) return err;
  }
  if (::mkdir(trimmed.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int e = errno;
    if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", trimmed, e);
  }
  return {};
}

base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// The time poll() may wait before the context's deadline passes: -1 without one.
int pollTimeout(const base::Context& ctx) {
  const std::optional<base::SteadyTime> deadline = ctx.deadline();
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Waits until the descriptor has input (or its end, or an error to report) or the context ends.
// A cancellation writes to a pipe that the same poll() watches, so the wait ends at once; a
// deadline is noticed when poll() times out.
base::Error waitReadable(const base::Context& ctx, int fd, const std::string& path) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) > 0) return {};  // no pipe needed for input that is already there
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return pathError("pipe", path, errno);
  base::Error err;
  {
    const int wakeFd = wake[1];
    const base::Context::Subscription sub = ctx.onDone([wakeFd] {
      const char b = 'x';
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &b, 1);
    });
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, pollTimeout(ctx));
      if (ready < 0) {
        if (errno == EINTR) continue;
        err = pathError("poll", path, errno);
        break;
      }
      if (ready == 0 || fds[1].revents != 0) {
        err = ctx.err();
        if (err) break;
        continue;
      }
      if ((fds[0].revents & POLLNVAL) != 0) {
        err = pathError("read", path, EBADF);
        break;
      }
      if (fds[0].revents != 0) break;
    }
  }
  ::close(wake[0]);
  ::close(wake[1]);
  return err;
}

}  // namespace

base::Result<size_t> readSome(const base::Context& ctx, int fd, char* buf, size_t size,
                              const std::string& path) {
  for (;;) {
    if (base::Error err = ctx.err()) return err;
    if (base::Error err = waitReadable(ctx, fd, path)) return err;
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    // A descriptor set not to block can still have nothing when poll() said it had.
    if (errno != EINTR && errno != EAGAIN) return pathError("read", path, errno);
  }
}

namespace {

// Closes the descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Opens a file for reading without waiting: a FIFO would otherwise block in open() until a
// writer came. O_NOCTTY: a terminal named here never becomes this process's controlling one.
int openWithoutWaiting(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

// Nobody's hold keeps a file from being read here, so nothing is waited for.
base::Result<std::string> readFile(const base::Context&, const std::string& path, size_t limit,
                                   const FileCheck& check, WhenHeld) {
  // Opened without waiting and looked at before reading, so a FIFO or a device is refused
  // rather than waited on, and nothing changes between the check and the read.
  const int fd = openWithoutWaiting(path);
  if (fd < 0) return pathError("open", path, errno);
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::newError(fmt::format("{} is not a regular file", path));
  if (check) {
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (base::Error err = check(static_cast<unsigned>(st.st_mode) & 0777u, size)) return err;
  }
  std::string data;
  char buf[32768];
  while (data.size() <= limit) {
    // One byte past the limit at most; SIZE_MAX means no limit.
    const size_t room = limit - data.size();
    const size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    const ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return pathError("read", path, errno);
    }
  }
  return data;
}

base::Result<std::string> readNamedInput(const base::Context& ctx, const std::string& path,
                                         size_t limit) {
  if (base::Error err = ctx.err()) return err;
  // Opened without waiting: a FIFO would otherwise block in open() until a writer came, out of
  // the context's reach. The wait for a writer is poll()'s instead: Linux reports a FIFO's hang-up
  // only once a writer has come and gone, so one that never had a writer waits in readSome.
  const int fd = openWithoutWaiting(path);
  if (fd < 0) return pathError("open", path, errno);
  const FdCloser closer{fd};
  // Reads block again as usual; readSome only reads once poll() found input or the end.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return pathError("fcntl", path, errno);
  }
  return readToLimit(ctx, fd, path, limit);
}

base::Result<std::string> linkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return target;
    std::string link(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return pathError("readlink", target, errno);
    if (static_cast<size_t>(n) >= link.size()) return pathError("readlink", target, ENAMETOOLONG);
    link.resize(static_cast<size_t>(n));
    if (link.empty()) return target;
    if (link.front() != '/') {
      const size_t slash = target.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
  return pathError("readlink", path, ELOOP);
}

base::Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return pathError("remove", path, errno);
}

// Others' open descriptors never keep a name from being removed here, so nothing waits.
base::Error removeFile(const base::Context&, const std::string& path) {
  return removeFile(path);
}

namespace {

// Flushes the folder, so that a rename in it survives a crash: without this the old name could
// come back, and with it, say, a refresh token the service has already replaced. Best effort:
// the file has been replaced when this runs, and some file systems cannot flush a folder.
void syncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// A rename here is never refused for a file that others have open, so nothing waits.
base::Error writeFileAtomic(const base::Context&, const std::string& requested,
                            std::string_view data, unsigned newMode, const AtomicOptions& how) {
  std::string path = requested;
  mode_t mode = static_cast<mode_t>(newMode);
  // The owner and group of the file being replaced; a new file gets the process's own.
  std::optional<std::pair<uid_t, gid_t>> owner;
  if (how.keepExisting) {
    // A link (a dotfile manager's, say) stays a link: the file it points at is the one replaced.
    auto resolved = linkTarget(requested);
    if (!resolved.ok()) return resolved.error();
    path = std::move(*resolved);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        return base::newError(fmt::format("{} is not a regular file", path));
      }
      mode = st.st_mode & 0777;
      owner.emplace(st.st_uid, st.st_gid);
    }
  } else {
    // Only a regular file hands on its owner; whatever else is at the path is simply replaced.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) owner.emplace(st.st_uid, st.st_gid);
  }

  const std::string dir = dirOf(path);
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base::Error err = mkdirAll(dir, how.folderMode)) return err;

  const std::string prefix = (dir == "/" ? std::string() : dir) + "/" +
                             (how.tempPrefix.empty() ? "." + name + ".tmp" : how.tempPrefix);
  // Six random letters or digits, the shape by which removeOldTemporaries knows a temporary.
  std::string tmp = prefix + "XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return pathError("open", prefix, errno);

  base::Error err;
  // A file replaced by another user (root, say, with the user's HOME) stays its owner's; a user
  // who may not give the file away keeps it as their own, as before. The mode is set afterwards,
  // since a change of owner may clear the set-id bits.
  struct stat made {};
  if (owner && ::fstat(fd, &made) == 0 &&
      (made.st_uid != owner->first || made.st_gid != owner->second) &&
      ::fchown(fd, owner->first, owner->second) != 0 && errno != EPERM) {
    err = pathError("chown", tmp, errno);
  }
  if (!err && ::fchmod(fd, mode) != 0) err = pathError("chmod", tmp, errno);
  if (!err) err = writeAll(fd, data, tmp);
  // Flushed before the rename, so a crash leaves the old content or the new, never an empty file.
  if (!err && ::fsync(fd) != 0) err = pathError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = pathError("close", tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (how.unchanged) {
    // What was read may have been changed meanwhile: that change is kept, not overwritten.
    if (base::Error changed = internal::checkUnchanged(requested, *how.unchanged)) {
      ::unlink(tmp.c_str());
      return changed;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return pathError("rename", tmp + " " + path, e);
  }
  syncFolder(dir);
  return {};
}

void removeOldTemporaries(const std::string& dir, std::string_view tempPrefix, base::Duration age) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  while (const dirent* ent = ::readdir(d)) {
    // mkostemp's random part: six ASCII letters or digits.
    if (!internal::isTemporaryName(ent->d_name, tempPrefix, 6, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        })) {
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - written > age) (void)::unlinkat(dfd, ent->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace sys
