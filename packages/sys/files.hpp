// Files as the program uses them: errors that name the call and the path, folders made with
// their parents, whole-file reads and writes, and atomic replacement through a rename. The
// system calls behind them live in files-posix.cpp and files-win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace sys {

// A failed system call on a path, e.g. "open /x/credentials.json: no such file or directory".
class PathError : public base::ErrorValue {
 public:
  PathError(std::string op, std::string path, int err)
      : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  std::string message() const override;
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int errnum() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

// The PathError of the call `op` on `path` that failed with the errno value `errnum`.
base::Error pathError(std::string op, std::string path, int errnum);

// Whether the error is, or wraps, a PathError for a missing file.
bool isNotExist(const base::Error& err);

// A file that other programs kept open for longer than a write waits (on Windows, a file that
// any other process has open cannot be replaced, and one opened without sharing cannot be read):
// "<path> is in use: another program has it open; ...". The path is the file the user knows,
// never a temporary one.
class InUseError : public base::ErrorValue {
 public:
  explicit InUseError(std::string path) : path_(std::move(path)) {}
  std::string message() const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A replace that found the file no longer holding what the caller read from it: another program
// wrote it in the meantime, and its change was kept. The caller may read the file again and
// make its change to what is there now.
class ChangedError : public base::ErrorValue {
 public:
  explicit ChangedError(std::string path) : path_(std::move(path)) {}
  std::string message() const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The system's text for an errno value, starting in lower case so it continues a sentence
// ("no such file or directory").
std::string errorText(int errnum);

// The platform's own text for an errno value, as it comes ("No such file or directory"), or
// null when it has none; errorText is the one messages use.
const char* systemErrorText(int errnum);

struct FileInfo {
  bool exists = false;
  bool dir = false;
  unsigned perm = 0;  // the nine permission bits
};
// What is at the path, links followed; a path that cannot be looked at does not exist.
FileInfo statPath(const std::string& path);

// What tells one file from another, whatever path leads to it: the device and inode on POSIX
// systems, the volume serial number and file index on Windows. Two spellings of one folder, a
// link and its target, and two hard links of one file have the same identity.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The identity of the file or folder at the path, links followed; nothing when it cannot be
// looked at.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// The folder of a path: "." when it has none, the root for a file in the root.
std::string dirOf(const std::string& path);

// Creates the folder and its missing parents with the given permission bits (none on Windows);
// an existing folder is left as it is, anything else in the way is refused.
base::Error mkdirAll(const std::string& dir, unsigned mode);

// Writes all of the data to the descriptor, retrying short writes; a failure names `path`.
base::Error writeAll(int fd, std::string_view data, const std::string& path);

// One read from the descriptor that waits for input only as long as the context lives: the byte
// count, 0 at the end, or the context's error once it has ended (nothing is read then). A failed
// read names `path`. A terminal or a pipe that stays open would otherwise keep an interrupted run
// waiting for a line that never comes. A Windows console is read as UTF-16 and handed on as
// UTF-8, whatever its code page; pipes and files give their bytes as they are.
base::Result<size_t> readSome(const base::Context& ctx, int fd, char* buf, size_t size,
                              const std::string& path);

// Reads `fd` through readSome until its end, reading `limit` + 1 bytes at the most (SIZE_MAX
// means no limit), so a caller can tell input longer than its limit and a device without end
// still ends. The context's error once it ends; a failed read names `path`.
base::Result<std::string> readToLimit(const base::Context& ctx, int fd, const std::string& path,
                                      size_t limit);

// Reads a file named by the user to its end, where the file may be one that never ends: a FIFO
// that no writer opens, a terminal, or a pipe behind /dev/stdin that stays open. It waits only
// as long as the context lives: opening does not wait for a FIFO's writer, and every read waits
// through readSome, so an interrupt ends the wait at once with the context's error. A FIFO that
// has not had a writer yet waits for one (it is not an empty file). Regular files, devices and
// pipes are read alike, at most `limit` + 1 bytes as readToLimit does. Failures are PathErrors
// ("open <path>: ...", "read <path>: ...").
base::Result<std::string> readNamedInput(const base::Context& ctx, const std::string& path,
                                         size_t limit = SIZE_MAX);

// Looks at an opened file before it is read: its permission bits (0 on Windows, which keeps
// none) and its size. An error it returns is what readFile returns.
using FileCheck = std::function<base::Error(unsigned perm, uint64_t size)>;

// What a read does with a file that another program opened without sharing it (which only
// Windows refuses to read): wait for that program to let go, or fail at once with an InUseError,
// for a read whose failure the caller ignores and so need not wait for.
enum class WhenHeld { wait, fail };

// Reads a whole regular file; a missing one is a PathError ("open <path>: ..."), and a FIFO, a
// device or a folder is refused ("<path> is not a regular file") without waiting. At most
// `limit` + 1 bytes are read, so a caller can tell a file longer than its limit. The file is
// opened so that it never keeps another process from writing, replacing or removing it, and
// closed once read. On Windows a file that another program opened without sharing it is waited
// for as `whenHeld` says (InUseError when the wait runs out; the context's error when it ends
// first).
base::Result<std::string> readFile(const base::Context& ctx, const std::string& path,
                                   size_t limit = SIZE_MAX, const FileCheck& check = {},
                                   WhenHeld whenHeld = WhenHeld::wait);

// The path at the end of a chain of symbolic links (the path itself when it is no link); the
// target need not exist.
base::Result<std::string> linkTarget(const std::string& path);

// Removes a file; one that is already gone counts as removed. Nothing is waited for: on
// Windows a file that another program has open is refused at once.
base::Error removeFile(const std::string& path);

// Removes a file as writeFileAtomic replaces one; one that is already gone counts as removed.
// Windows refuses to remove a file that another program holds open without sharing deletion:
// there the file's name is removed with POSIX semantics where the system offers them (not
// blocked by holders that share deletion), and a removal refused for a holder is tried again as
// writeFileAtomic tries a replace (up to kInUseWait, the context's error when it ends first, an
// InUseError naming `path` when the wait runs out). A read-only file, a folder and a lack of
// rights are refused at once.
base::Error removeFile(const base::Context& ctx, const std::string& path);

// How writeFileAtomic treats what it finds; the defaults suit a user's own files.
struct AtomicOptions {
  unsigned folderMode = 0755;  // the permission bits of missing folders
  // An existing file keeps its permission bits, a symbolic link stays a link (the file at the
  // end of its chain is replaced, in its own folder), and anything but a regular file is
  // refused. When false, whatever is at the path is replaced by a new file with the given mode.
  bool keepExisting = true;
  // The start of the temporary file's name; "." + the file name + ".tmp" when empty.
  std::string tempPrefix;
  // When set, the file is replaced only while it still holds exactly these bytes (a missing file
  // holds none): the content a merge was made from. It is looked at again just before every
  // attempt to replace the file, the ones after a wait included, and a change that another
  // program made meanwhile is kept: the write fails with a ChangedError and removes its
  // temporary file. The bytes must outlive the call. (Initialised here, so that callers who
  // list only the members before it in braces draw no warning.)
  std::optional<std::string_view> unchanged = std::nullopt;
};

// Replaces the file's whole content through a temporary file in the same folder, flushed to
// disk and renamed over it, and then flushes the folder; a new file gets the permission bits
// `mode` and the writer's owner. A replaced regular file keeps its owner and group where the
// writer may set them (root rewriting a user's file leaves it the user's). On failure the old
// file is untouched and no temporary file is left.
//
// Windows refuses to replace a file that any other process has open (a virus scanner, a backup
// tool, another copy of this program reading it). There the replace is tried again with short
// growing pauses for up to kInUseWait, or until the context ends (its error is returned then);
// when the wait runs out the error is an InUseError naming `path`. A replace refused because the
// user may not replace the file (a read-only file, a folder, an access list that denies it) is
// not waited for: its error is the rename's.
//
// With `unchanged` set, see AtomicOptions: a file another program changed after the caller read
// it is left as that program wrote it (ChangedError).
base::Error writeFileAtomic(const base::Context& ctx, const std::string& path,
                            std::string_view data, unsigned mode,
                            const AtomicOptions& options = {});

// Tests only: runs `step` with the path each time writeFileAtomic is about to look at a file it
// replaces only while unchanged, so a test can change the file at that moment, which no timing
// reaches every run. An empty function removes the step.
void setBeforeUnchangedCheck(std::function<void(const std::string& path)> step);

// How long a read or a replace waits for other programs to let go of a file.
inline constexpr std::chrono::seconds kInUseWait{5};

// Removes the temporary files that writeFileAtomic with this `tempPrefix` made in `dir` and that
// were last written more than `age` ago: what writers that died (a kill, a power cut) left
// behind. Only regular files named exactly as the writer names them count: the prefix followed
// by the random part it makes (six letters or digits on POSIX systems, as mkstemp makes them;
// eight lower-case letters or digits on Windows). Anything else in the folder stays, whatever
// its name begins with; so does a file that cannot be removed (another process holds it) or
// looked at.
void removeOldTemporaries(const std::string& dir, std::string_view tempPrefix, base::Duration age);

}  // namespace sys
