/*
 * Words file errors, checks that a file still holds expected bytes, and reads a descriptor up to a
 * limit, on top of calls the platform code supplies. The platform's replace loop runs
 * checkUnchanged ahead of an attempt, and that reads the file back through the platform's
 * readFile. Failures travel as errno numbers, which errorText puts into words and isNotExist
 * tests.
 */
#include "packages/sys/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "packages/sys/files_internal.hpp"

namespace sys {

std::string PathError::message() const {
  return op_ + " " + path_ + ": " + errorText(errno_);
}

std::string InUseError::message() const {
  return fmt::format(
      "{} is in use: another program has it open; close that program or wait a moment, then run "
      "the command again",
      path_);
}

std::string ChangedError::message() const {
  return fmt::format("{} was changed by another program while it was being written", path_);
}

namespace {

std::mutex& stepMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(const std::string&)>& beforeCheckStep() {
  static std::function<void(const std::string&)> step;
  return step;
}

}  // namespace

void setBeforeUnchangedCheck(std::function<void(const std::string& path)> step) {
  const std::lock_guard<std::mutex> lock(stepMutex());
  beforeCheckStep() = std::move(step);
}

base::Error internal::checkUnchanged(const std::string& path, std::string_view unchanged) {
  std::function<void(const std::string&)> step;
  {
    const std::lock_guard<std::mutex> lock(stepMutex());
    // Copied under the lock and run after its release, so a step that itself calls
    // setBeforeUnchangedCheck does not deadlock.
    step = beforeCheckStep();
  }
  if (step) step(path);
  // Nothing waits: the read fails at once for a holder, whose wait is the caller's.
  auto now = readFile(base::Context::background(), path, SIZE_MAX, {}, WhenHeld::fail);
  // A missing file counts as empty: it matches when no bytes were expected and gives a
  // ChangedError otherwise.
  if (!now.ok() && isNotExist(now.error())) now = std::string();
  if (!now.ok()) return now.error();
  if (*now != unchanged) return base::make<ChangedError>(path);
  return {};
}

bool internal::isTemporaryName(std::string_view name, std::string_view prefix, size_t length,
                               bool (*allowed)(char)) {
  // With the prefix ".a.tmp" and length 8, a name must have exactly 14 characters.
  if (name.size() != prefix.size() + length || !name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), allowed);
}

base::Error pathError(std::string op, std::string path, int errnum) {
  return base::make<PathError>(std::move(op), std::move(path), errnum);
}

std::string errorText(int errnum) {
  const char* desc = systemErrorText(errnum);
  std::string text = desc ? desc : "unknown error";
  // System texts read "No such file or directory"; ours continue a sentence.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    // Two leading capitals, as in an acronym, keep their case.
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool isNotExist(const base::Error& err) {
  const PathError* p = err.as<PathError>();
  return p && p->errnum() == ENOENT;
}

base::Result<std::string> readToLimit(const base::Context& ctx, int fd, const std::string& path,
                                      size_t limit) {
  std::string data;
  char buf[64 * 1024];
  while (data.size() <= limit) {
    // One byte past the limit at most.
    const size_t room = limit - data.size();
    // With limit 10 and 10 bytes held, room is 0 and one byte is requested; receiving it ends the
    // loop at 11, so the caller can tell oversized input from input that just fits. The addition
    // cannot overflow, as room is below the buffer size there.
    const size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    auto n = readSome(ctx, fd, buf, want, path);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

}  // namespace sys
