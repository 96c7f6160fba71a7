// The parts of the private files that differ by system: on Windows there are no mode bits (new
// folders and files take the access list of the folder they are made in, which for the
// configuration folder is the user's own profile), and the lock file is held by an open handle.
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

constexpr auto kStaleLock = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(50);

// A FILETIME counts 100 ns steps since 1601-01-01.
base::Time fileTime(const FILETIME& ft) {
  constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in those steps
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return base::Time(std::chrono::nanoseconds((ticks - kUnixEpoch) * 100));
}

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
    // Not shared for deletion: while this handle is open no other process can remove the lock
    // file, not even one that wrongly takes it for stale. The unlock deletes the very file this
    // handle refers to, so it never removes a newer process's lock.
    HANDLE h = ::CreateFileW(wlock.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto held = std::shared_ptr<HANDLE>(new HANDLE(h), [](HANDLE* p) {
        if (*p != INVALID_HANDLE_VALUE) ::CloseHandle(*p);
        delete p;
      });
      return std::function<void()>([held] {
        if (*held == INVALID_HANDLE_VALUE) return;
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        ::SetFileInformationByHandle(*held, FileDispositionInfo, &remove, sizeof remove);
        ::CloseHandle(*held);
        *held = INVALID_HANDLE_VALUE;
      });
    }
    const DWORD code = ::GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA info{};
    const bool present = ::GetFileAttributesExW(wlock.c_str(), GetFileExInfoStandard, &info) != 0;
    // A lock file that is being deleted refuses creation with "access denied" for a moment.
    const bool busy =
        code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
        (code == ERROR_ACCESS_DENIED && (present || ::GetLastError() == ERROR_ACCESS_DENIED));
    if (!busy) return sys::pathError("open", lock, sys::errnoOf(code));

    if (present && std::chrono::system_clock::now() - fileTime(info.ftLastWriteTime) > kStaleLock) {
      // Left behind by a process that died (a live holder's handle refuses the deletion). When
      // another process wins the creation after this, its fresh lock is waited for as usual.
      if (::DeleteFileW(wlock.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) continue;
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
