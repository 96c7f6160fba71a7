// Threads that take the credential lock in turn, for the tests of its exclusion.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "packages/base/context.hpp"
#include "packages/mcpclient/files.hpp"
#include "packages/mcpclient/testing/temp_folder.hpp"

namespace mcpclient::testing {

struct LockContention {
  int taken = 0;     // times a thread held the lock
  int overlaps = 0;  // times a thread took it while another held it
};

// Four threads take the lock beside `path` 25 times each, holding it a moment every time. Where a
// holder removes the lock file as it lets go while others have it open, a waiter that locks the
// removed file must start over rather than share the lock.
inline LockContention contendForLock(const std::string& path) {
  std::atomic<int> inside{0}, overlaps{0}, taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 25; ++round) {
        auto unlock = LockFile(base::Context::background(), path, std::chrono::seconds(5));
        if (!unlock.ok()) return;
        if (++inside != 1) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside;
        ++taken;
        (*unlock)();
      }
    });
  }
  for (auto& t : threads) t.join();
  return {taken.load(), overlaps.load()};
}

// The same, beside a private lock file a minute old, as an earlier holder leaves it behind.
inline LockContention contendBesideAnOldLockFile(const std::string& path) {
  const std::string lock = path + ".lock";
  { std::ofstream(lock, std::ios::binary); }
  namespace fs = std::filesystem;
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  backdate(lock, 60);
  return contendForLock(path);
}

}  // namespace mcpclient::testing
