// What only a Windows system shows of files: a file that another handle holds open cannot be
// replaced or removed, and one opened without sharing cannot be read, until the holder lets go.
// The writes, removals and reads wait for it within their context; a file the user may not
// replace or remove is refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "packages/sys/files.hpp"
#include "packages/sys/files_fixture.hpp"
#include "packages/sys/wide-win32.hpp"
// after windows.h
#include <sddl.h>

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

// Sharing reads only (a scanner), everything (another reader), nothing.
const DWORD kShares[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         0};

TEST_F(FilesTest, AReplaceAndARemovalWaitForHoldersToLetGo) {
  const std::string path = dir + "\\credentials.json";
  struct Case {
    const char* name;
    std::function<base::Error()> attempt;
    std::vector<std::string> left;  // the folder's names afterwards
  } cases[] = {
      {"replace",
       [&] { return writeFileAtomic(base::Context::background(), path, "new", 0600); },
       {"credentials.json"}},
      {"remove", [&] { return removeFile(base::Context::background(), path); }, {}},
  };
  for (const Case& c : cases) {
    for (DWORD share : kShares) {
      SCOPED_TRACE(::testing::Message() << c.name << " share " << share);
      write(path, "old");
      {
        Holder holder(path, share);
        holder.releaseAfter(300ms);
        const base::Error err = c.attempt();
        EXPECT_FALSE(err) << err.message();
      }
      EXPECT_EQ(namesIn(dir), c.left);
      if (!c.left.empty()) {
        EXPECT_EQ(read(path), "new");
      }
    }
  }
  // A file that is gone already counts as removed.
  EXPECT_FALSE(removeFile(base::Context::background(), path));
}

TEST_F(FilesTest, AReadWaitsForAHolderThatSharesNothing) {
  const std::string path = dir + "\\mcp.json";
  write(path, "{}");
  {
    Holder holder(path, 0);
    holder.releaseAfter(300ms);
    auto got = readFile(base::Context::background(), path);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "{}");
  }
  // Unless the caller ignores the read's failure: then it fails at once, naming the file.
  Holder holder(path, 0);
  holder.releaseAfter(300ms);
  auto got = readFile(base::Context::background(), path, SIZE_MAX, {}, WhenHeld::fail);
  ASSERT_FALSE(got.ok());
  ASSERT_TRUE(got.error().as<InUseError>()) << got.error().message();
  EXPECT_EQ(got.error().as<InUseError>()->path(), path);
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
  err = removeFile(bg.withTimeout(200ms), path);
  EXPECT_TRUE(err.is(base::errDeadlineExceeded())) << err.message();
  // A holder that shares reads does not keep them waiting.
  auto shared = readFile(bg.withTimeout(200ms), path);
  EXPECT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"credentials.json"});
}

TEST_F(FilesTest, AHoldThatOutlastsTheWaitNamesTheFile) {
  const std::string path = dir + "\\credentials.json";
  const std::function<base::Error()> attempts[] = {
      [&] { return writeFileAtomic(base::Context::background(), path, "new", 0600); },
      [&] { return removeFile(base::Context::background(), path); },
  };
  for (const auto& attempt : attempts) {
    write(path, "old");
    base::Error err;
    {
      Holder holder(path, 0);
      err = attempt();
    }
    ASSERT_TRUE(err.as<InUseError>()) << err.message();
    EXPECT_EQ(err.message(), path +
                                 " is in use: another program has it open; close that program or "
                                 "wait a moment, then run the command again");
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"credentials.json"});
  }
}

// Sets the access list of a file or folder, written in the system's descriptor language.
bool setAccess(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return false;
  }
  const bool set = ::SetFileSecurityW(widen(path).c_str(), DACL_SECURITY_INFORMATION, sd);
  ::LocalFree(sd);
  return set;
}

// Everyone may do anything (and new files inherit that).
constexpr wchar_t kAllowAll[] = L"D:P(A;OICI;FA;;;WD)";

TEST_F(FilesTest, AFileTheUserMayNotReplaceIsRefusedAtOnce) {
  // Refused for good, as a holder's refusal looks: told apart and reported as it is, where a
  // wait would end in an InUseError.
  const std::string folder = dir + "\\config";
  const std::string path = folder + "\\credentials.json";
  write(path, "old");
  ASSERT_EQ(::SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY), TRUE);
  base::Error err = removeFile(base::Context::background(), path);
  ASSERT_TRUE(err) << "a read-only file was removed";
  EXPECT_EQ(err.message(), "remove " + path + ": permission denied");
  ASSERT_EQ(::SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_NORMAL), TRUE);

  // A folder whose files everyone may make but not remove or replace: the folder denies
  // removing what it holds, the file its own removal.
  ASSERT_TRUE(setAccess(folder, L"D:P(D;;0x40;;;WD)(A;OICI;FA;;;WD)"));
  ASSERT_TRUE(setAccess(path, L"D:P(D;;0x10000;;;WD)(A;;FA;;;WD)"));
  struct Restore {
    std::string folder, path;
    ~Restore() {
      setAccess(folder, kAllowAll);
      setAccess(path, kAllowAll);
    }
  } restore{folder, path};
  const HANDLE probe = ::CreateFileW(widen(path).c_str(), DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    GTEST_SKIP() << "this system does not check access lists when a file is opened for removal "
                    "(Wine keeps them but does not apply them)";
  }
  err = removeFile(base::Context::background(), path);
  EXPECT_EQ(err.message(), "remove " + path + ": permission denied");
  err = writeFileAtomic(base::Context::background(), path, "new", 0600);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.as<InUseError>()) << err.message();
  EXPECT_TRUE(err.message().ends_with(path + ": permission denied")) << err.message();
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"credentials.json"});
}

}  // namespace
}  // namespace sys
