// Temporary folders, pipes and FIFOs for tests: folders through std::filesystem, the system
// calls in pipe-posix.cpp and pipe-win32.cpp.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace tessolvane::testing {

// A new, empty folder in the system's temporary folder that only its owner may use (where files
// have modes), named `prefix` and a random part; its path in the system's own form, or "" when
// none could be made.
inline std::string makeTempFolder(std::string_view prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return "";
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    for (int i = 0; i < 10; ++i) name += kChars[random() % (sizeof kChars - 1)];
    const fs::path dir = base / name;
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      return dir.string();
    }
    if (ec) return "";
  }
  return "";
}

// A pipe's two ends as file descriptors (read, then write), both passed on to no child; whether
// it was made.
bool makePipe(int fds[2]);

// Sets an environment variable of this process.
void setProcessEnv(const std::string& name, const std::string& value);

// A FIFO at `path`, where the system has them: opening it to read waits for a writer that never
// comes. Whether it was made (never on Windows).
bool makeFifo(const std::string& path);
// Opens the FIFO at `path` to write and closes it at once, which releases a reader waiting on it.
void releaseFifoReader(const std::string& path);

}  // namespace tessolvane::testing
