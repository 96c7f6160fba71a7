// Files on Windows. Paths are UTF-8 in the program and go to the wide-character API; system
// error codes are turned into the errno values PathError carries. There are no mode bits: new
// folders and files take the access list of the folder they are made in, which for the
// configuration folders is the user's own profile.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/sys/files.hpp"
#include "packages/sys/files_internal.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {
namespace {

base::Error lastPathError(std::string op, std::string path) {
  return pathError(std::move(op), std::move(path), errnoOf(::GetLastError()));
}

bool isSep(char c) {
  return c == '\\' || c == '/';
}

// Waits for other programs to let go of a file: short pauses that grow, for kInUseWait in all,
// and never past the context's end.
class InUseWait {
 public:
  explicit InUseWait(const base::Context& ctx)
      : ctx_(ctx), until_(std::chrono::steady_clock::now() + kInUseWait) {}

  // Pauses after an attempt that another program's hold on `path` refused. Empty when it is
  // time to try again; the context's error when it ended, an InUseError once the wait is over.
  base::Error pause(const std::string& path) {
    if (base::Error err = ctx_.err()) return err;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until_) return base::make<InUseError>(path);
    if (base::Error err = ctx_.sleep(std::min<base::Duration>(pause_, until_ - now))) return err;
    pause_ = std::min<base::Duration>(pause_ * 2, std::chrono::milliseconds(250));
    return {};
  }

 private:
  const base::Context& ctx_;
  std::chrono::steady_clock::time_point until_;
  base::Duration pause_ = std::chrono::milliseconds(10);
};

// The random part of the next temporary file's name: eight lower-case letters or digits, the
// shape by which removeOldTemporaries knows a temporary. The exclusive creation makes a clash
// with a parallel writer harmless, so the name only needs to make one unlikely.
std::string tempSuffix() {
  static std::atomic<uint32_t> counter{0};
  LARGE_INTEGER pc{};
  ::QueryPerformanceCounter(&pc);
  uint64_t v = (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^
               static_cast<uint64_t>(pc.QuadPart) ^ (static_cast<uint64_t>(counter++) << 20);
  constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 8; i++) {
    out += kChars[v % 36];
    v /= 36;
  }
  return out;
}

}  // namespace

const char* systemErrorText(int errnum) {
  return std::strerror(errnum);
}

FileInfo statPath(const std::string& path) {
  FileInfo fi;
  const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fi;
  fi.exists = true;
  fi.dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.perm = 0666u;
  return fi;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  // No access is asked for, so a file that others hold open is looked at all the same; backup
  // semantics let a folder be opened too. Links are followed.
  HANDLE h =
      ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  HandleCloser closer(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string dirOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // Keep the separator of a root: "\x" → "\", "C:\x" → "C:\".
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

base::Error mkdirAll(const std::string& dir, unsigned) {
  const DWORD attrs = ::GetFileAttributesW(widen(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && isSep(trimmed.back())) trimmed.pop_back();
  const size_t slash = trimmed.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && !(slash == 2 && trimmed[1] == ':')) {
    if (auto err = mkdirAll(trimmed.substr(0, slash), 0)) return err;
  }
  if (::_wmkdir(widen(trimmed).c_str()) != 0) {
    const int e = errno;
    const DWORD now = ::GetFileAttributesW(widen(trimmed).c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return pathError("mkdir", trimmed, e);
  }
  return {};
}

base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30));
    const int n = ::_write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// Runs a read that blocks. A console or a pipe cannot be polled together with the context as on
// POSIX systems: the context's end cancels the read from the thread that ends it instead. False
// when the read could not be set up; the error is then the system's last one.
template <typename Read>
bool cancellableRead(const base::Context& ctx, const Read& read) {
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                         0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  {
    const base::Context::Subscription sub = ctx.onDone([self] { ::CancelSynchronousIo(self); });
    read();
  }
  ::CloseHandle(self);
  return true;
}

// What was typed at the console and not yet handed to a reader, shared by every read of it: the
// UTF-8 of characters beyond what a reader asked for, and the first half of a surrogate pair
// whose second half the next read brings.
struct ConsoleInput {
  std::mutex mu;
  std::string pending;
  wchar_t highSurrogate = 0;
  bool lineStart = true;
};

ConsoleInput& consoleInput() {
  static ConsoleInput input;
  return input;
}

// Text typed at a console, read as UTF-16 (the console's code page plays no part) and handed on
// as UTF-8. A Ctrl-Z typed at the start of a line ends the input, as it does for bytes read from
// a console.
base::Result<size_t> readConsole(const base::Context& ctx, HANDLE h, char* buf, size_t size,
                                 const std::string& path) {
  ConsoleInput& in = consoleInput();
  const std::lock_guard<std::mutex> lock(in.mu);
  while (in.pending.empty()) {
    // At most three bytes of UTF-8 for each UTF-16 unit: no more is taken from the console than
    // the reader asked for, but for the rest of one character.
    wchar_t wide[4096];
    const DWORD want = static_cast<DWORD>(std::clamp<size_t>(size / 3, 1, std::size(wide)));
    DWORD got = 0;
    BOOL ok = FALSE;
    DWORD code = 0;
    if (!cancellableRead(ctx, [&] {
          ok = ::ReadConsoleW(h, wide, want, &got, nullptr);
          code = ok ? 0 : ::GetLastError();
        })) {
      return lastPathError("read", path);
    }
    if (base::Error err = ctx.err()) return err;
    if (!ok) return pathError("read", path, errnoOf(code));
    if (got == 0) return size_t{0};
    std::wstring text(wide, got);
    if (in.lineStart && text.front() == L'\x1a' && in.highSurrogate == 0) return size_t{0};
    if (in.highSurrogate != 0) {
      text.insert(text.begin(), in.highSurrogate);
      in.highSurrogate = 0;
    }
    if (IS_HIGH_SURROGATE(text.back())) {
      in.highSurrogate = text.back();
      text.pop_back();
    }
    if (!text.empty()) in.lineStart = text.back() == L'\n';
    in.pending = narrow(text);
  }
  const size_t n = std::min(size, in.pending.size());
  std::memcpy(buf, in.pending.data(), n);
  in.pending.erase(0, n);
  return n;
}

}  // namespace

base::Result<size_t> readSome(const base::Context& ctx, int fd, char* buf, size_t size,
                              const std::string& path) {
  if (base::Error err = ctx.err()) return err;
  if (size == 0) return size_t{0};
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
    return readConsole(ctx, h, buf, size, path);
  }
  // Pipes and files: bytes as they are.
  int n = -1;
  int readErr = 0;
  if (!cancellableRead(ctx, [&] {
        n = ::_read(fd, buf, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
        readErr = errno;
      })) {
    return lastPathError("read", path);
  }
  // A read cut short by the context's end reports the end or an error; the context says which.
  if (base::Error err = ctx.err()) return err;
  if (n < 0) return pathError("read", path, readErr);
  return static_cast<size_t>(n);
}

base::Result<std::string> readFile(const base::Context& ctx, const std::string& path, size_t limit,
                                   const FileCheck& check, WhenHeld whenHeld) {
  // Others may replace the file while it is open here (FILE_SHARE_DELETE lets a writer's rename
  // go through). A folder cannot be opened this way; a device or a pipe is refused below.
  const std::wstring wpath = widen(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (InUseWait wait(ctx);;) {
    h = ::CreateFileW(wpath.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD code = ::GetLastError();
    // Another program opened it without sharing it: wait for that program to let go.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
      if (whenHeld == WhenHeld::fail) return base::make<InUseError>(path);
      if (base::Error err = wait.pause(path)) return err;
      continue;
    }
    if (code == ERROR_ACCESS_DENIED && statPath(path).dir) {
      return base::newError(fmt::format("{} is not a regular file", path));
    }
    return pathError("open", path, errnoOf(code));
  }
  HandleCloser closer(h);
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    return base::newError(fmt::format("{} is not a regular file", path));
  }
  if (check) {
    // No mode bits here: the file's access list comes from the folder it was made in.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) return lastPathError("stat", path);
    if (base::Error err = check(0, static_cast<uint64_t>(size.QuadPart))) return err;
  }
  std::string data;
  char buf[32768];
  while (data.size() <= limit) {
    // One byte past the limit at most; SIZE_MAX means no limit.
    const size_t room = limit - data.size();
    const DWORD want = static_cast<DWORD>(room >= sizeof buf ? sizeof buf : room + 1);
    DWORD n = 0;
    if (!::ReadFile(h, buf, want, &n, nullptr)) return lastPathError("read", path);
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

// Links are left to the system: a rename replaces the link itself.
base::Result<std::string> linkTarget(const std::string& path) {
  return path;
}

base::Error removeFile(const std::string& path) {
  if (::DeleteFileW(widen(path).c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return pathError("remove", path, errnoOf(code));
}

namespace {

// The information classes of a removal and a rename with flags (Windows 10 1607 and later),
// which headers for older targets leave out.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// FILE_RENAME_INFO with its first member read as flags, as FileRenameInfoEx takes it.
struct RenameInfoEx {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};

// Renames the open file over `target` with POSIX semantics (Windows 10 1809 and later): the old
// file's name goes at once, even while others have it open with delete sharing, as readers that
// share everything do. 0 on success, else the system's error code.
DWORD renameOpenFile(HANDLE h, const std::wstring& target) {
  const size_t nameBytes = target.size() * sizeof(WCHAR);
  std::vector<std::byte> buf(offsetof(RenameInfoEx, fileName) + nameBytes + sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buf.data());
  info->flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->fileName, target.c_str(), nameBytes + sizeof(WCHAR));
  if (::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buf.size()))) {
    return 0;
  }
  return ::GetLastError();
}

// Opens the file itself (a link, not its target) for removal only, sharing everything: refused
// for a lack of rights, never for another program's hold but one that shares no deletion.
HANDLE openForDelete(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes the file's name with POSIX semantics (Windows 10 1709 and later): the name goes at
// once, even while others have the file open with delete sharing, as readers that share
// everything do. A link is removed itself, as DeleteFileW removes it. 0 on success, else the
// system's error code.
DWORD deleteWithPosixSemantics(const std::wstring& path) {
  HANDLE h = openForDelete(path);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  HandleCloser closer(h);
  FILE_DISPOSITION_INFO_EX info{FILE_DISPOSITION_FLAG_DELETE |
                                FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &info, sizeof info)) return 0;
  return ::GetLastError();
}

// Whether a rename or a removal that failed with `code` says the system (or its file system) has
// none with POSIX semantics, so the classic call is the one to use.
bool noPosixSemantics(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether a replace or a removal refused with `code` may succeed once other programs let go of
// the file: a file that any other process has open is refused with access denied (whatever
// sharing it chose), one opened without sharing with a sharing violation. A read-only file or a
// folder at the path is refused the same way for good, and is not waited for; so is a file that
// this user may not remove or replace (an access list, say, that lets them make files in the
// folder but not replace them): an open that asks for delete access and shares everything is
// refused for a lack of rights as well, where a holder lets it through or refuses it for sharing.
// A path that cannot be looked at may be a file that is being removed while others still hold
// it: that is waited for.
bool mayBeHeld(DWORD code, const std::wstring& target) {
  if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION &&
      code != ERROR_LOCK_VIOLATION) {
    return false;
  }
  const DWORD attrs = ::GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return true;
  if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  if (code != ERROR_ACCESS_DENIED) return true;
  HANDLE h = openForDelete(target);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  return ::GetLastError() != ERROR_ACCESS_DENIED;
}

base::Error writeHandle(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return lastPathError("write", path);
    data.remove_prefix(n);
  }
  return {};
}

// Replaces `path` with the complete temporary file open as `h`, waiting while other programs
// hold either file open. With `unchanged`, the file must still hold those bytes at every
// attempt: a program that held it may have written it before letting go.
base::Error replaceWith(const base::Context& ctx, HANDLE h, const std::string& tmp,
                        const std::string& path, std::optional<std::string_view> unchanged) {
  const std::wstring wtmp = widen(tmp);
  const std::wstring wpath = widen(path);
  bool posix = true;
  for (InUseWait wait(ctx);;) {
    if (unchanged) {
      base::Error changed = internal::checkUnchanged(path, *unchanged);
      if (changed.as<InUseError>()) {
        if (base::Error err = wait.pause(path)) return err;
        continue;
      }
      if (changed) return changed;
    }
    DWORD code = 0;
    if (posix) {
      code = renameOpenFile(h, wpath);
      posix = !noPosixSemantics(code);
    }
    if (!posix) {
      code = ::MoveFileExW(wtmp.c_str(), wpath.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                 ? 0
                 : ::GetLastError();
    }
    if (code == 0) return {};
    if (!mayBeHeld(code, wpath)) return pathError("rename", tmp + " " + path, errnoOf(code));
    if (base::Error err = wait.pause(path)) return err;
  }
}

}  // namespace

base::Error removeFile(const base::Context& ctx, const std::string& path) {
  const std::wstring wpath = widen(path);
  bool posix = true;
  for (InUseWait wait(ctx);;) {
    DWORD code = 0;
    if (posix) {
      code = deleteWithPosixSemantics(wpath);
      posix = !noPosixSemantics(code);
    }
    if (!posix) code = ::DeleteFileW(wpath.c_str()) ? 0 : ::GetLastError();
    if (code == 0 || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    if (!mayBeHeld(code, wpath)) return pathError("remove", path, errnoOf(code));
    if (base::Error err = wait.pause(path)) return err;
  }
}

// Windows keeps no permission bits of this kind, so the modes play no part.
base::Error writeFileAtomic(const base::Context& ctx, const std::string& path,
                            std::string_view data, unsigned, const AtomicOptions& how) {
  if (how.keepExisting) {
    const FileInfo fi = statPath(path);
    if (fi.exists && fi.dir) return base::newError(fmt::format("{} is not a regular file", path));
  }
  const std::string dir = dirOf(path);
  if (auto err = mkdirAll(dir, how.folderMode)) return err;

  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = dir + (isSep(dir.back()) ? "" : "\\") +
                             (how.tempPrefix.empty() ? "." + name + ".tmp" : how.tempPrefix);
  // Opened with delete access, for the rename by handle; shared, so that the classic replace
  // can open it too. Its name is known to nobody else.
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    tmp = prefix + tempSuffix();
    h = ::CreateFileW(widen(tmp).c_str(), GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return pathError("open", prefix, errnoOf(code));
      }
    }
  }
  if (h == INVALID_HANDLE_VALUE) return pathError("open", prefix, EEXIST);

  base::Error err = writeHandle(h, data, tmp);
  // Flushed before the rename, so a crash leaves the old content or the new, never an empty file.
  if (!err && !::FlushFileBuffers(h)) err = lastPathError("sync", tmp);
  if (!err) err = replaceWith(ctx, h, tmp, path, how.unchanged);
  ::CloseHandle(h);
  if (err) ::DeleteFileW(widen(tmp).c_str());
  return err;
}

void removeOldTemporaries(const std::string& dir, std::string_view tempPrefix, base::Duration age) {
  const std::string folder = dir + (isSep(dir.back()) ? "" : "\\");
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW(widen(folder + std::string(tempPrefix) + "*").c_str(),
                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME nowFT{};
  ::GetSystemTimeAsFileTime(&nowFT);
  const auto ticks = [](const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
  };
  const int64_t oldest = ticks(nowFT) - age.count() / 100;  // FILETIME counts 100 ns
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // The pattern also matches short 8.3 names, and ignores letter case; the long name, as
    // tempSuffix makes it, is the one that counts.
    const std::string name = narrow(found.cFileName);
    if (!internal::isTemporaryName(name, tempPrefix, 8, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
      continue;
    }
    if (ticks(found.ftLastWriteTime) >= oldest) continue;
    // A file that a live process holds without delete sharing stays.
    ::DeleteFileW(widen(folder + name).c_str());
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

// Opening never waits for a writer here (a named pipe that is busy or has no server fails at
// once), and readSome cancels a read that waits on a console or a pipe when the context ends.
base::Result<std::string> readNamedInput(const base::Context& ctx, const std::string& path,
                                         size_t limit) {
  if (base::Error err = ctx.err()) return err;
  const int fd = ::_wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int err = errno;
    // A folder cannot be opened for reading here, where POSIX systems open it and fail the read:
    // say what they say.
    if (err == EACCES && statPath(path).dir) return pathError("read", path, EISDIR);
    return pathError("open", path, err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::_close(fd); }
  } closer{fd};
  return readToLimit(ctx, fd, path, limit);
}

}  // namespace sys
