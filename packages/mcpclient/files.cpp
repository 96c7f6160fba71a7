#include "packages/mcpclient/files.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <algorithm>
#include <atomic>
#include <cstdint>
#endif
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace mcpclient {
namespace {

constexpr size_t kMaxPrivateFile = 1 << 20;  // 1 MiB
constexpr auto kStaleLock = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(50);

base::Error pathError(std::string op, std::string path, int err) {
  return base::make<PathError>(std::move(op), std::move(path), err);
}

#ifdef _WIN32
// Windows: the files are opened through the wide-character API (paths are UTF-8 in the program)
// and system error codes are turned into the errno values PathError carries. There are no mode
// bits: new folders and files take the access list of the folder they are made in, which for the
// configuration folder is the user's own profile.

std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

base::Error lastPathError(std::string op, std::string path) {
  return pathError(std::move(op), std::move(path), errnoOf(::GetLastError()));
}

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  // Closes now and reports whether that worked.
  bool close() {
    const BOOL ok = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

bool isSep(char c) {
  return c == '\\' || c == '/';
}

std::string dirOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // Keep the separator of a root: "\x" → "\", "C:\x" → "C:\".
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Creates the folder and its missing parents; an existing folder is left as it is.
base::Error mkdirAll(const std::string& dir) {
  const DWORD attrs = ::GetFileAttributesW(widen(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && isSep(trimmed.back())) trimmed.pop_back();
  const size_t slash = trimmed.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && !(slash == 2 && trimmed[1] == ':')) {
    if (auto err = mkdirAll(trimmed.substr(0, slash))) return err;
  }
  if (::_wmkdir(widen(trimmed).c_str()) != 0) {
    const int e = errno;
    const DWORD now = ::GetFileAttributesW(widen(trimmed).c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return pathError("mkdir", trimmed, e);
  }
  return {};
}

base::Error writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return lastPathError("write", path);
    data.remove_prefix(n);
  }
  return {};
}

// A FILETIME counts 100 ns steps since 1601-01-01.
base::Time fileTime(const FILETIME& ft) {
  constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in those steps
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return base::Time(std::chrono::nanoseconds((ticks - kUnixEpoch) * 100));
}

// A name for the next temporary file; CREATE_NEW makes the creation exclusive, so it only needs
// to make a clash with a parallel writer unlikely.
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
#else
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports the error of close.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates the folder and its missing parents with the given permissions; an existing folder is
// left as it is.
base::Error mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = mkdirAll(trimmed.substr(0, slash), mode)) return err;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int e = errno;
    if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", trimmed, e);
  }
  return {};
}

base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Time fileTime(const struct timespec& ts) {
  return base::Time(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

#endif

}  // namespace

#ifdef _WIN32
std::string PathError::message() const {
  const char* desc = std::strerror(errno_);
  std::string text = desc ? desc : "unknown error";
  // System texts read "No such file or directory"; ours continue a sentence.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return op_ + " " + path_ + ": " + text;
}
#else
std::string PathError::message() const {
  std::string text = ::strerrordesc_np(errno_) ? ::strerrordesc_np(errno_) : "unknown error";
  // System texts read "No such file or directory"; ours continue a sentence.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return op_ + " " + path_ + ": " + text;
}
#endif

bool isNotExist(const base::Error& err) {
  const PathError* p = err.as<PathError>();
  return p && p->errnum() == ENOENT;
}

const base::Error& ErrSignInExpired() {
  static const base::Error e = base::newError("Tessolvane sign-in expired");
  return e;
}

const base::Error& ErrSignInOtherEndpoint() {
  static const base::Error e =
      base::newError("saved Tessolvane sign-in belongs to a different MCP endpoint");
  return e;
}

const base::Error& ErrCredentialsNotPrivate() {
  static const base::Error e = base::newError("saved Tessolvane credentials are not private");
  return e;
}

// ---- private files -------------------------------------------------------------------------

#ifdef _WIN32
base::Error MakeFolderPrivate(const std::string&) {
  return {};  // no mode bits: the folder's access list comes from the user's profile
}
#else
base::Error MakeFolderPrivate(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return pathError("stat", dir, errno);
  if ((st.st_mode & 022) == 0) return {};
  // A shared folder (another owner, or the sticky bit of a scratch folder such as /tmp) is not
  // this user's to close.
  if (st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) != 0) {
    return base::newError(fmt::format(
        "{} can be written by other users and is not a private folder of yours; save the "
        "credentials in a folder of your own (TESSOLVANE_CONFIG_DIR)",
        dir));
  }
  if (::chmod(dir.c_str(), 0700) != 0) return pathError("chmod", dir, errno);
  return {};
}
#endif

#ifdef _WIN32
base::Error WritePrivateJSON(const std::string& path, const json::Value& value) {
  const std::string dir = dirOf(path);
  if (auto err = mkdirAll(dir)) return err;

  const std::string prefix = dir + (isSep(dir.back()) ? "" : "\\") + ".credentials-";
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    tmp = prefix + tempSuffix();
    h = ::CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return lastPathError("open", tmp);
  HandleCloser closer(h);
  // The temporary goes on every way out; after the rename there is nothing left to remove.
  struct RemoveTemp {
    const std::string& name;
    ~RemoveTemp() { ::DeleteFileW(widen(name).c_str()); }
  } removeTemp{tmp};

  std::string bytes = json::write(value);
  bytes += '\n';
  if (auto err = writeAll(h, bytes, tmp)) return err;
  if (!::FlushFileBuffers(h)) return lastPathError("sync", tmp);
  if (!closer.close()) return lastPathError("close", tmp);
  if (!::MoveFileExW(widen(tmp).c_str(), widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastPathError("rename", tmp);
  }
  return {};
}

base::Error ReadPrivateJSON(const std::string& path,
                            const std::function<bool(const json::Value&)>& decode) {
  // Others may replace the file while it is open here (FILE_SHARE_DELETE lets the writer's rename
  // go through). A folder cannot be opened this way; a device or a pipe is refused below.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastPathError("open", path);
  HandleCloser closer(h);
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    return base::newError(fmt::format("{} is not a regular file", path));
  }
  // The owner-only check of the mode bits has no counterpart here: the file's access list comes
  // from the user's profile folder.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return lastPathError("stat", path);
  if (size.QuadPart > static_cast<LONGLONG>(kMaxPrivateFile)) {
    return base::newError("saved Tessolvane credentials are too large");
  }
  std::string data;
  data.resize(kMaxPrivateFile + 1);
  size_t got = 0;
  while (got < data.size()) {
    DWORD n = 0;
    if (!::ReadFile(h, data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr)) {
      return lastPathError("read", path);
    }
    if (n == 0) break;
    got += n;
  }
  if (got > kMaxPrivateFile) return base::newError("saved Tessolvane credentials are too large");
  data.resize(got);
  auto doc = json::parse(data);
  if (!doc || !decode(*doc)) return base::newError("saved Tessolvane credentials are invalid");
  return {};
}
#else
base::Error WritePrivateJSON(const std::string& path, const json::Value& value) {
  const std::string dir = dirOf(path);
  if (auto err = mkdirAll(dir, 0700)) return err;
  if (auto err = MakeFolderPrivate(dir)) return err;

  std::string tmp = (dir == "/" ? std::string() : dir) + "/.credentials-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return pathError("open", tmp, errno);
  FdCloser closer(fd);
  // The temporary goes on every way out; after the rename there is nothing left to remove.
  struct RemoveTemp {
    const std::string& name;
    ~RemoveTemp() { ::unlink(name.c_str()); }
  } removeTemp{tmp};

  if (::fchmod(fd, 0600) != 0) return pathError("chmod", tmp, errno);
  std::string bytes = json::write(value);
  bytes += '\n';
  if (auto err = writeAll(fd, bytes, tmp)) return err;
  if (::fsync(fd) != 0) return pathError("sync", tmp, errno);
  if (closer.close() != 0) return pathError("close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return pathError("rename", tmp, errno);
  return {};
}

base::Error ReadPrivateJSON(const std::string& path,
                            const std::function<bool(const json::Value&)>& decode) {
  // Open first and look at what was opened: no race between the check and the read, and a FIFO
  // or a device is never waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  FdCloser closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::newError(fmt::format("{} is not a regular file", path));
#ifndef _WIN32
  if ((st.st_mode & 077) != 0) {
    return base::wrapAround(
        "", ErrCredentialsNotPrivate(),
        fmt::format(": {} can be read or written by other users; fix it with: chmod 600 {}", path,
                    path));
  }
#endif
  if (st.st_size > static_cast<off_t>(kMaxPrivateFile)) {
    return base::newError("saved Tessolvane credentials are too large");
  }
  std::string data;
  data.resize(kMaxPrivateFile + 1);
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxPrivateFile) return base::newError("saved Tessolvane credentials are too large");
  data.resize(got);
  auto doc = json::parse(data);
  if (!doc || !decode(*doc)) return base::newError("saved Tessolvane credentials are invalid");
  return {};
}
#endif

base::Error ReadPrivateJSON(const std::string& path, json::Value& target) {
  return ReadPrivateJSON(path, [&target](const json::Value& v) {
    target = v;
    return true;
  });
}

#ifdef _WIN32
base::Result<std::function<void()>> LockFile(const base::Context& ctx, const std::string& path,
                                             base::Duration timeout) {
  const std::string lock = path + ".lock";
  const std::wstring wlock = widen(lock);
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
    if (!busy) return pathError("open", lock, errnoOf(code));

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
#else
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
        return pathError("stat", lock, e);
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
    if (e != EEXIST) return pathError("open", lock, e);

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
#endif

// ---- token source --------------------------------------------------------------------------

TokenSource::TokenSource(OAuthState state, std::shared_ptr<Persister> persister,
                         std::string command)
    : state_(std::move(state)),
      persister_(std::move(persister)),
      command_(std::move(command)),
      client_(curlTransport(), std::chrono::seconds(20)),
      now_([] {
        return std::chrono::time_point_cast<base::Time::duration>(std::chrono::system_clock::now());
      }) {}

std::shared_ptr<TokenSource> NewTokenSource(OAuthState state, std::shared_ptr<Persister> persister,
                                            std::string command) {
  return std::make_shared<TokenSource>(std::move(state), std::move(persister), std::move(command));
}

bool TokenSource::usable() const {
  if (base::trimSpace(state_.AccessToken).empty()) return false;
  if (state_.AccessToken == rejected_) return false;
  return state_.ExpiresAt - now_() > std::chrono::seconds(60);
}

base::Result<std::string> TokenSource::Token(const base::Context& ctx, std::string_view mcpURL) {
  std::lock_guard<std::mutex> guard(mu_);
  std::string_view want = base::trimSpace(mcpURL);
  while (!want.empty() && want.back() == '/') want.remove_suffix(1);
  if (want != state_.MCPURL) {
    return base::wrapAround("", ErrSignInOtherEndpoint(),
                            fmt::format("; run {} again for that endpoint", command_));
  }
  if (usable()) return state_.AccessToken;

  // Declared after `guard`, so the lock file is released before the mutex.
  struct Unlock {
    std::function<void()> fn;
    ~Unlock() {
      if (fn) fn();
    }
  } unlock;
  if (persister_) {
    auto locked = persister_->Lock(ctx);
    if (!locked) return locked.error();
    unlock.fn = std::move(*locked);
    // Another process may have refreshed meanwhile, replacing the refresh token.
    auto saved = persister_->Load();
    if (saved && saved->Complete() && saved->MCPURL == state_.MCPURL) {
      state_ = std::move(*saved);
      if (usable()) return state_.AccessToken;
    }
  }

  auto fresh = RefreshTokens(ctx, client_, state_.TokenEndpoint, state_.RefreshToken,
                             state_.ClientID, state_.MCPURL);
  if (!fresh) {
    base::Error err = fresh.error();
    const OAuthError* oe = err.as<OAuthError>();
    if ((oe && oe->Rejected()) || err.is(ErrInvalidTokenResponse())) {
      return base::wrapAround("", ErrSignInExpired(), fmt::format("; run {} again", command_));
    }
    return base::wrap("refresh Tessolvane sign-in", err);
  }
  state_.AccessToken = fresh->AccessToken;
  state_.RefreshToken = fresh->RefreshToken;
  state_.ExpiresAt = expiryAfter(now_(), fresh->ExpiresIn);
  rejected_.clear();
  if (persister_) {
    if (auto err = persister_->Save(state_)) {
      return base::wrap("save refreshed Tessolvane sign-in", err);
    }
  }
  return state_.AccessToken;
}

void TokenSource::Invalidate(std::string_view token) {
  std::lock_guard<std::mutex> guard(mu_);
  if (!token.empty() && token == state_.AccessToken) rejected_ = std::string(token);
}

OAuthState TokenSource::State() {
  std::lock_guard<std::mutex> guard(mu_);
  return state_;
}

void TokenSource::SetHTTPClient(HTTPClient client) {
  std::lock_guard<std::mutex> guard(mu_);
  client_ = std::move(client);
}

void TokenSource::setClock(std::function<base::Time()> now) {
  std::lock_guard<std::mutex> guard(mu_);
  now_ = std::move(now);
}

}  // namespace mcpclient
