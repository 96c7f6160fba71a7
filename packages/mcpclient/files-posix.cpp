// The parts of the private files that differ by system: POSIX mode bits and the lock file.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "packages/mcpclient/files.hpp"
#include "packages/sys/files.hpp"

namespace mcpclient {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(50);

}  // namespace

base::Error MakeFolderPrivate(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return sys::pathError("stat", dir, errno);
  if ((st.st_mode & 022) == 0) return {};
  // A shared folder (another owner, or the sticky bit of a scratch folder such as /tmp) is not
  // this user's to close.
  if (st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) != 0) {
    return base::newError(fmt::format(
        "{} can be written by other users and is not a private folder of yours; save the "
        "credentials in a folder of your own (TESSOLVANE_CONFIG_DIR)",
        dir));
  }
  if (::chmod(dir.c_str(), 0700) != 0) return sys::pathError("chmod", dir, errno);
  return {};
}

base::Result<std::function<void()>> LockFile(const base::Context& ctx, const std::string& path,
                                             base::Duration timeout) {
  const std::string lock = path + ".lock";
  const auto deadline = base::addSaturating(std::chrono::steady_clock::now(), timeout);
  for (;;) {
    // The lock is the kernel's: an exclusive flock on the open lock file, which ends with the
    // last descriptor of its holder however that process ends, and which no other process can
    // take from a holder that lives (a stopped one included). Close-on-exec, so a child program
    // never inherits it; no link is followed, as with the file this used to create exclusively.
    const int fd =
        ::open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return sys::pathError("open", lock, errno);
    }
    struct stat held;
    if (::fstat(fd, &held) != 0) {
      const int e = errno;
      ::close(fd);
      return sys::pathError("stat", lock, e);
    }
    if (!S_ISREG(held.st_mode)) {
      ::close(fd);
      return base::newError(fmt::format("{} is not a regular file", lock));
    }
    // Made by root in a user's folder (sudo with the user's HOME), the lock file is the folder
    // owner's, so one left behind by a root process that was killed does not lock the user out.
    struct stat folder;
    if (::stat(sys::dirOf(lock).c_str(), &folder) == 0 &&
        (folder.st_uid != held.st_uid || folder.st_gid != held.st_gid)) {
      (void)::fchown(fd, folder.st_uid, folder.st_gid);  // allowed to root only
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      // The holder before us may have removed the lock file as it let go (after we opened it),
      // and a third process may have made a new one and locked that: ours counts only while the
      // path still names the file we locked.
      struct stat now;
      if (::lstat(lock.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
          now.st_ino == held.st_ino) {
        auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
          if (*p >= 0) ::close(*p);
          delete p;
        });
        return std::function<void()>([lock, owned, dev = held.st_dev, ino = held.st_ino] {
          if (*owned < 0) return;
          // Removed while it is still locked, and only while the path names it, so a waiter
          // that opened it meanwhile sees the path gone and starts over on a new file.
          struct stat cur;
          if (::lstat(lock.c_str(), &cur) == 0 && cur.st_dev == dev && cur.st_ino == ino) {
            ::unlink(lock.c_str());
          }
          ::close(*owned);
          *owned = -1;
        });
      }
      ::close(fd);
      continue;
    }
    const int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) return sys::pathError("lock", lock, e);
    if (std::chrono::steady_clock::now() > deadline) {
      return base::newError(
          "timed out waiting for another Tessolvane process to update the saved sign-in");
    }
    if (auto err = ctx.sleep(kLockPoll)) return err;
  }
}
}  // namespace mcpclient
