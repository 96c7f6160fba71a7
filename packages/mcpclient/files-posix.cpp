// The parts of the private files that differ by system: POSIX mode bits and lock files.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "packages/mcpclient/files.hpp"
#include "packages/sys/files.hpp"

namespace mcpclient {
namespace {

constexpr auto kStaleLock = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(50);

base::Time fileTime(const struct timespec& ts) {
  return base::Time(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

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
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(lock.c_str());
        return sys::pathError("stat", lock, e);
      }
      // The unlock removes the lock file only while it is still ours: a process that wrongly
      // took it for stale may have replaced it, and that one's lock must stay. The descriptor
      // stays open until then, so the inode number cannot be reused by a newer lock file.
      auto held = std::shared_ptr<int>(new int(fd), [](int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
      });
      return std::function<void()>([lock, held, dev = st.st_dev, ino = st.st_ino] {
        if (*held < 0) return;
        struct stat cur;
        if (::lstat(lock.c_str(), &cur) == 0 && cur.st_dev == dev && cur.st_ino == ino) {
          ::unlink(lock.c_str());
        }
        ::close(*held);
        *held = -1;
      });
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e != EEXIST) return sys::pathError("open", lock, e);

    struct stat st;
    if (::lstat(lock.c_str(), &st) == 0 &&
        std::chrono::system_clock::now() - fileTime(st.st_mtim) > kStaleLock) {
      // Left behind by a process that died. Removing it and creating ours are two steps: check
      // that it is still the same file right before removing it, and when another process wins
      // the creation in between, its fresh lock is waited for like any other.
      struct stat again;
      bool same = ::lstat(lock.c_str(), &again) == 0 && again.st_dev == st.st_dev &&
                  again.st_ino == st.st_ino;
      if (!same || ::unlink(lock.c_str()) == 0 || errno == ENOENT) continue;
      // It could not be removed: wait for it like a live one.
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return base::newError(
          "timed out waiting for another Tessolvane process to update the saved sign-in");
    }
    if (auto err = ctx.sleep(kLockPoll)) return err;
  }
}
}  // namespace mcpclient
