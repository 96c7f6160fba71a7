// What only a Windows system shows of files: a file that another handle holds open cannot be
// replaced, and one opened without sharing cannot be read, until the holder lets go. The writes
// and reads wait for it within their context.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "packages/sys/files.hpp"
#include "packages/sys/files_fixture.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {
namespace {

using namespace std::chrono_literals;
using testing::FilesTest;

// A handle on a file, as another program holds it, closed after `after` on a thread of its own
// or with the test.
class Holder {
 public:
  Holder(const std::string& path, DWORD share) {
    h_ = ::CreateFileW(widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE) << path;
  }
  ~Holder() {
    if (letGo_.joinable()) letGo_.join();
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  void releaseAfter(std::chrono::milliseconds after) {
    letGo_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      ::CloseHandle(h_);
      h_ = INVALID_HANDLE_VALUE;
    });
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::thread letGo_;
};

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST_F(FilesTest, AReplaceWaitsForHoldersToLetGo) {
  const std::string path = dir + "\\credentials.json";
  // Sharing reads only (a scanner), everything (another reader), nothing.
  for (DWORD share : {DWORD{FILE_SHARE_READ},
                      DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{0}}) {
    SCOPED_TRACE(share);
    write(path, "old");
    {
      Holder holder(path, share);
      holder.releaseAfter(300ms);
      EXPECT_FALSE(writeFileAtomic(base::Context::background(), path, "new", 0600));
    }
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"credentials.json"});
  }
}

TEST_F(FilesTest, AReadWaitsForAHolderThatSharesNothing) {
  const std::string path = dir + "\\mcp.json";
  write(path, "{}");
  Holder holder(path, 0);
  holder.releaseAfter(300ms);
  auto got = readFile(base::Context::background(), path);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "{}");
}

TEST_F(FilesTest, TheWaitEndsWithTheContext) {
  // A holder that stays: the context's end, not the wait's, decides; the old file stays and no
  // temporary is left.
  const std::string path = dir + "\\credentials.json";
  write(path, "old");
  Holder holder(path, FILE_SHARE_READ);
  const base::Context bg = base::Context::background();
  const base::Context cancelled = bg.withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancelled.cancel();
  });
  base::Error err = writeFileAtomic(cancelled, path, "new", 0600);
  canceller.join();
  EXPECT_TRUE(err.is(base::errCanceled())) << err.message();
  err = writeFileAtomic(bg.withTimeout(200ms), path, "new", 0600);
  EXPECT_TRUE(err.is(base::errDeadlineExceeded())) << err.message();
  // A holder that shares reads does not keep them waiting.
  auto shared = readFile(bg.withTimeout(200ms), path);
  EXPECT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"credentials.json"});
}

TEST_F(FilesTest, AHoldThatOutlastsTheWaitNamesTheFile) {
  const std::string path = dir + "\\credentials.json";
  write(path, "old");
  base::Error err;
  {
    Holder holder(path, 0);
    err = writeFileAtomic(base::Context::background(), path, "new", 0600);
  }
  ASSERT_TRUE(err.as<InUseError>()) << err.message();
  EXPECT_EQ(err.message(), path +
                               " is in use: another program has it open; close that program or "
                               "wait a moment, then run the command again");
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"credentials.json"});
}

}  // namespace
}  // namespace sys
