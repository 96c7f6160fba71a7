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
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "packages/sys/files.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {
namespace {

base::Error lastPathError(std::string op, std::string path) {
  return pathError(std::move(op), std::move(path), errnoOf(::GetLastError()));
}

bool isSep(char c) {
  return c == '\\' || c == '/';
}

// A name for the next temporary file; the exclusive creation makes a clash with a parallel
// writer harmless, so the name only needs to make one unlikely.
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

base::Result<std::string> readFile(const std::string& path, size_t limit, const FileCheck& check) {
  // Others may replace the file while it is open here (FILE_SHARE_DELETE lets a writer's rename
  // go through). A folder cannot be opened this way; a device or a pipe is refused below.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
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

// Windows keeps no permission bits of this kind, so the modes play no part.
base::Error writeFileAtomic(const std::string& path, std::string_view data, unsigned,
                            const AtomicOptions& how) {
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
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    tmp = prefix + tempSuffix();
    const errno_t rc =
        ::_wsopen_s(&fd, widen(tmp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                    _S_IREAD | _S_IWRITE);
    if (rc != 0 && rc != EEXIST) return pathError("open", prefix, rc);
  }
  if (fd < 0) return pathError("open", prefix, EEXIST);

  base::Error err = writeAll(fd, data, tmp);
  // Flushed before the rename, so a crash leaves the old content or the new, never an empty file.
  if (!err && ::_commit(fd) != 0) err = pathError("sync", tmp, errno);
  if (::_close(fd) != 0 && !err) err = pathError("close", tmp, errno);
  if (!err && !::MoveFileExW(widen(tmp).c_str(), widen(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = lastPathError("rename", tmp + " " + path);
  }
  if (err) ::DeleteFileW(widen(tmp).c_str());
  return err;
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
