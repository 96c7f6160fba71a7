// The parts of the private files that differ by system: on Windows there are no mode bits (new
// folders and files take the access list of the folder they are made in, which for the
// configuration folder is the user's own profile), and the lock is a lock on an open handle.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "packages/mcpclient/files.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/wide-win32.hpp"

namespace mcpclient {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(50);

}  // namespace

base::Error MakeFolderPrivate(const std::string&) {
  return {};  // no mode bits: the folder's access list comes from the user's profile
}

base::Result<std::function<void()>> LockFile(const base::Context& ctx, const std::string& path,
                                             base::Duration timeout) {
  const std::string lock = path + ".lock";
  const std::wstring wlock = sys::widen(lock);
  const auto deadline = base::addSaturating(std::chrono::steady_clock::now(), timeout);
  for (;;) {
    // The lock is the system's: an exclusive byte-range lock on the open lock file, which ends
    // when its holder's handle closes, however that process ends, and which no other process can
    // take from a holder that lives. The file stays on disk (not shared for deletion while it is
    // open, so nobody removes it from under a holder); the handle is not inherited by children.
    HANDLE h = ::CreateFileW(wlock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // A lock file that an older version is deleting refuses opening for a moment.
      if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
        return sys::pathError("open", lock, sys::errnoOf(code));
      }
    } else {
      OVERLAPPED whole{};
      if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole)) {
        auto held = std::shared_ptr<HANDLE>(new HANDLE(h), [](HANDLE* p) {
          if (*p != INVALID_HANDLE_VALUE) ::CloseHandle(*p);
          delete p;
        });
        return std::function<void()>([held] {
          if (*held == INVALID_HANDLE_VALUE) return;
          OVERLAPPED whole{};
          ::UnlockFileEx(*held, 0, MAXDWORD, MAXDWORD, &whole);
          ::CloseHandle(*held);
          *held = INVALID_HANDLE_VALUE;
        });
      }
      const DWORD code = ::GetLastError();
      ::CloseHandle(h);
      if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
        return sys::pathError("lock", lock, sys::errnoOf(code));
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return base::newError(
          "timed out waiting for another Tessolvane process to update the saved sign-in");
    }
    if (auto err = ctx.sleep(kLockPoll)) return err;
  }
}
}  // namespace mcpclient
