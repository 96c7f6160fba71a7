// Files as POSIX systems keep them: permission bits, FIFOs, symbolic links and owners.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include "packages/sys/files.hpp"
#include "packages/sys/files_fixture.hpp"

namespace sys {
namespace {

class PosixFilesTest : public testing::FilesTest {
 protected:
  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    FilesTest::write(path, text);
    ::chmod(path.c_str(), mode);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode) & 0777u;
  }
  static unsigned umaskNow() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<unsigned>(mask);
  }
};

TEST_F(PosixFilesTest, MkdirAllGivesNewFoldersTheirModeAndLeavesOldOnes) {
  ASSERT_FALSE(mkdirAll(dir + "/a/b/c/", 0700));
  EXPECT_EQ(modeOf(dir + "/a"), 0700u & ~umaskNow());
  EXPECT_EQ(modeOf(dir + "/a/b/c"), 0700u & ~umaskNow());
  EXPECT_FALSE(mkdirAll(dir + "/a/b", 0755));
  EXPECT_EQ(modeOf(dir + "/a/b"), 0700u & ~umaskNow());  // an existing folder is left as it is
}

TEST_F(PosixFilesTest, ReadFileRefusesAFIFOWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  auto r = readFile(base::Context::background(), dir + "/fifo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), dir + "/fifo is not a regular file");
}

TEST_F(PosixFilesTest, ReadFileCheckSeesThePermissionBits) {
  write(dir + "/f", "0123456789", 0640);
  unsigned seenPerm = 0;
  uint64_t seenSize = 0;
  auto refused = readFile(base::Context::background(), dir + "/f", SIZE_MAX,
                          [&](unsigned perm, uint64_t size) {
                            seenPerm = perm;
                            seenSize = size;
                            return base::newError("not for reading");
                          });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "not for reading");
  EXPECT_EQ(seenPerm, 0640u);
  EXPECT_EQ(seenSize, 10u);
}

TEST_F(PosixFilesTest, LinkTargetFollowsTheChain) {
  write(dir + "/real/config.json", "{}");
  std::filesystem::create_symlink(dir + "/real/config.json", dir + "/abs");
  std::filesystem::create_symlink("abs", dir + "/rel");
  EXPECT_EQ(*linkTarget(dir + "/rel"), dir + "/real/config.json");
  EXPECT_EQ(*linkTarget(dir + "/real/config.json"), dir + "/real/config.json");
  std::filesystem::create_symlink("loop2", dir + "/loop1");
  std::filesystem::create_symlink("loop1", dir + "/loop2");
  auto loop = linkTarget(dir + "/loop1");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message(),
            "readlink " + dir + "/loop1: too many levels of symbolic links");
}

TEST_F(PosixFilesTest, WriteFileAtomicModes) {
  // A new file in missing folders.
  const std::string fresh = dir + "/a/b/config.json";
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), fresh, "{}\n", 0600));
  EXPECT_EQ(read(fresh), "{}\n");
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(modeOf(dir + "/a"), 0755u & ~umaskNow());
  EXPECT_EQ(modeOf(dir + "/a/b"), 0755u & ~umaskNow());

  // A rewrite keeps the permissions of the file it replaces.
  const std::string shared = dir + "/shared.md";
  write(shared, "old", 0644);
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), shared, "new", 0600));
  EXPECT_EQ(read(shared), "new");
  EXPECT_EQ(modeOf(shared), 0644u);
}

TEST_F(PosixFilesTest, WriteFileAtomicThroughALinkOrOverIt) {
  write(dir + "/dotfiles/config.toml", "old", 0640);
  const std::string link = dir + "/home/config.toml";
  std::filesystem::create_directories(dir + "/home");
  std::filesystem::create_symlink("../dotfiles/config.toml", link);

  // Kept: the link stays and the file it points at gets the content, with its own mode.
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), link, "new", 0600));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(dir + "/dotfiles/config.toml"), "new");
  EXPECT_EQ(modeOf(dir + "/dotfiles/config.toml"), 0640u);

  // Replaced: a new private file takes the link's place; the old target is untouched.
  ASSERT_FALSE(
      writeFileAtomic(base::Context::background(), link, "mine", 0600, {0700, false, ".private-"}));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(link), "mine");
  EXPECT_EQ(modeOf(link), 0600u);
  EXPECT_EQ(read(dir + "/dotfiles/config.toml"), "new");
}

TEST_F(PosixFilesTest, WriteFileAtomicKeepsTheReplacedFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files owned by another user";
  constexpr uid_t kOther = 65534;  // nobody
  constexpr gid_t kOtherGroup = 65534;
  struct stat st {};
  auto ownerOf = [&](const std::string& path) {
    st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return std::make_pair(st.st_uid, st.st_gid);
  };
  const std::string codex = dir + "/config.toml";
  const std::string creds = dir + "/credentials.json";
  for (const std::string& path : {codex, creds}) {
    write(path, "old", 0640);
    ASSERT_EQ(::chown(path.c_str(), kOther, kOtherGroup), 0);
  }

  // A user's file rewritten by root stays the user's, with its mode.
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), codex, "new", 0600));
  EXPECT_EQ(read(codex), "new");
  EXPECT_EQ(ownerOf(codex), std::make_pair(kOther, kOtherGroup));
  EXPECT_EQ(modeOf(codex), 0640u);
  // A private file replaced by a new one keeps the owner too; its mode is the one asked for.
  ASSERT_FALSE(
      writeFileAtomic(base::Context::background(), creds, "new", 0600, {0700, false, ".private-"}));
  EXPECT_EQ(ownerOf(creds), std::make_pair(kOther, kOtherGroup));
  EXPECT_EQ(modeOf(creds), 0600u);
  // New files, and what takes a link's place, are the writer's as before.
  const std::string fresh = dir + "/fresh.toml";
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), fresh, "x", 0600));
  EXPECT_EQ(ownerOf(fresh), std::make_pair(::geteuid(), ::getegid()));
  const std::string link = dir + "/link.json";
  ASSERT_EQ(::symlink(codex.c_str(), link.c_str()), 0);
  ASSERT_FALSE(
      writeFileAtomic(base::Context::background(), link, "mine", 0600, {0700, false, ".private-"}));
  EXPECT_EQ(ownerOf(link), std::make_pair(::geteuid(), ::getegid()));
  EXPECT_EQ(ownerOf(codex), std::make_pair(kOther, kOtherGroup));

  // A user who may not give a file away replaces it as their own, as before.
  const std::string shared = dir + "/shared";
  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOther, kOtherGroup), 0);
  write(shared + "/root.toml", "root's", 0644);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOtherGroup) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    ::_exit(writeFileAtomic(base::Context::background(), shared + "/root.toml", "theirs", 0600)
                ? 1
                : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(shared + "/root.toml"), "theirs");
  EXPECT_EQ(ownerOf(shared + "/root.toml"), std::make_pair(kOther, kOtherGroup));
  EXPECT_EQ(modeOf(shared + "/root.toml"), 0644u);
}

}  // namespace
}  // namespace sys
