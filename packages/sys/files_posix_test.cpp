#include "packages/sys/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

namespace sys {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessolvane-sys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << text;
    }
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

  std::string dir;
};

TEST(PathErrorTest, MessageContinuesASentence) {
  struct Case {
    std::string op, path;
    int errnum;
    std::string want;
  } cases[] = {
      {"open", "/x/credentials.json", ENOENT,
       "open /x/credentials.json: no such file or directory"},
      {"mkdir", "/a", EACCES, "mkdir /a: permission denied"},
      {"rename", "/a/.b.tmp1 /a/b", EXDEV, "rename /a/.b.tmp1 /a/b: invalid cross-device link"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathError(c.op, c.path, c.errnum).message(), c.want);
  }
  EXPECT_TRUE(isNotExist(base::wrap("read it", base::make<PathError>("open", "/x", ENOENT))));
  EXPECT_FALSE(isNotExist(base::make<PathError>("open", "/x", EACCES)));
  EXPECT_FALSE(isNotExist(base::newError("open /x: no such file or directory")));
}

TEST(ReadSomeTest, AWaitOnAnOpenPipeEndsWithTheContext) {
  // Nothing to read and no end of input: only the context's end can stop the wait, be it a
  // cancellation from another thread or a deadline.
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool deadline;
    base::Error want;
  } cases[] = {
      {"canceled", false, base::errCanceled()},
      {"deadline", true, base::errDeadlineExceeded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Context bg = base::Context::background();
    const base::Context ctx = c.deadline ? bg.withTimeout(50ms) : bg.withCancel();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread canceler([&c, ctx] {
      if (c.deadline) return;
      std::this_thread::sleep_for(50ms);
      ctx.cancel();
    });
    auto waited = std::async(std::launch::async, [ctx, &fds] {
      char buf[8];
      return readSome(ctx, fds[0], buf, sizeof buf, "standard input");
    });
    const bool ended = waited.wait_for(10s) == std::future_status::ready;
    ::close(fds[1]);  // lets a read that the context did not end finish
    canceler.join();
    EXPECT_TRUE(ended);
    auto got = waited.get();
    ::close(fds[0]);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(c.want));
  }
}

TEST_F(FilesTest, MkdirAllMakesParentsAndRefusesAFileInTheWay) {
  ASSERT_FALSE(mkdirAll(dir + "/a/b/c/", 0700));
  EXPECT_EQ(modeOf(dir + "/a"), 0700u & ~umaskNow());
  EXPECT_EQ(modeOf(dir + "/a/b/c"), 0700u & ~umaskNow());
  EXPECT_FALSE(mkdirAll(dir + "/a/b", 0755));
  EXPECT_EQ(modeOf(dir + "/a/b"), 0700u & ~umaskNow());  // an existing folder is left as it is

  write(dir + "/file", "x");
  EXPECT_EQ(mkdirAll(dir + "/file", 0755).message(), "mkdir " + dir + "/file: not a directory");
  EXPECT_EQ(mkdirAll(dir + "/file/sub/x", 0755).message(),
            "mkdir " + dir + "/file: not a directory");
}

TEST_F(FilesTest, ReadFileRefusesWhatIsNoRegularFile) {
  write(dir + "/f", "content");
  auto got = readFile(dir + "/f");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "content");

  auto missing = readFile(dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + dir + "/missing: no such file or directory");

  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const std::string& odd : {dir + "/fifo", dir}) {
    auto r = readFile(odd);
    ASSERT_FALSE(r.ok()) << odd;
    EXPECT_EQ(r.error().message(), odd + " is not a regular file");
  }
}

TEST_F(FilesTest, ReadFileLimitAndCheck) {
  write(dir + "/f", "0123456789", 0640);
  EXPECT_EQ(*readFile(dir + "/f", 4), "01234");  // one byte past the limit tells it is longer
  EXPECT_EQ(*readFile(dir + "/f", 10), "0123456789");

  unsigned seenPerm = 0;
  uint64_t seenSize = 0;
  auto refused = readFile(dir + "/f", SIZE_MAX, [&](unsigned perm, uint64_t size) {
    seenPerm = perm;
    seenSize = size;
    return base::newError("not for reading");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "not for reading");
  EXPECT_EQ(seenPerm, 0640u);
  EXPECT_EQ(seenSize, 10u);
}

TEST_F(FilesTest, LinkTargetFollowsTheChain) {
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

TEST_F(FilesTest, WriteFileAtomic) {
  // A new file in missing folders.
  const std::string fresh = dir + "/a/b/config.json";
  ASSERT_FALSE(writeFileAtomic(fresh, "{}\n", 0600));
  EXPECT_EQ(read(fresh), "{}\n");
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(modeOf(dir + "/a"), 0755u & ~umaskNow());
  EXPECT_EQ(modeOf(dir + "/a/b"), 0755u & ~umaskNow());

  // A rewrite keeps the permissions of the file it replaces.
  const std::string shared = dir + "/shared.md";
  write(shared, "old", 0644);
  ASSERT_FALSE(writeFileAtomic(shared, "new", 0600));
  EXPECT_EQ(read(shared), "new");
  EXPECT_EQ(modeOf(shared), 0644u);

  // Failures leave the old state and no temporary file.
  std::filesystem::create_directories(dir + "/target");
  write(dir + "/target/keep", "x");
  base::Error overDir = writeFileAtomic(dir + "/target", "data", 0600);
  EXPECT_TRUE(overDir);
  EXPECT_EQ(read(dir + "/target/keep"), "x");
  base::Error underFile = writeFileAtomic(shared + "/inside", "data", 0600);
  EXPECT_TRUE(underFile);
  EXPECT_EQ(read(shared), "new");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(FilesTest, WriteFileAtomicThroughALinkOrOverIt) {
  write(dir + "/dotfiles/config.toml", "old", 0640);
  const std::string link = dir + "/home/config.toml";
  std::filesystem::create_directories(dir + "/home");
  std::filesystem::create_symlink("../dotfiles/config.toml", link);

  // Kept: the link stays and the file it points at gets the content, with its own mode.
  ASSERT_FALSE(writeFileAtomic(link, "new", 0600));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(dir + "/dotfiles/config.toml"), "new");
  EXPECT_EQ(modeOf(dir + "/dotfiles/config.toml"), 0640u);

  // Replaced: a new private file takes the link's place; the old target is untouched.
  ASSERT_FALSE(writeFileAtomic(link, "mine", 0600, {0700, false, ".private-"}));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(link), "mine");
  EXPECT_EQ(modeOf(link), 0600u);
  EXPECT_EQ(read(dir + "/dotfiles/config.toml"), "new");
}

TEST_F(FilesTest, WriteFileAtomicKeepsTheReplacedFilesOwner) {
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
  ASSERT_FALSE(writeFileAtomic(codex, "new", 0600));
  EXPECT_EQ(read(codex), "new");
  EXPECT_EQ(ownerOf(codex), std::make_pair(kOther, kOtherGroup));
  EXPECT_EQ(modeOf(codex), 0640u);
  // A private file replaced by a new one keeps the owner too; its mode is the one asked for.
  ASSERT_FALSE(writeFileAtomic(creds, "new", 0600, {0700, false, ".private-"}));
  EXPECT_EQ(ownerOf(creds), std::make_pair(kOther, kOtherGroup));
  EXPECT_EQ(modeOf(creds), 0600u);
  // New files, and what takes a link's place, are the writer's as before.
  const std::string fresh = dir + "/fresh.toml";
  ASSERT_FALSE(writeFileAtomic(fresh, "x", 0600));
  EXPECT_EQ(ownerOf(fresh), std::make_pair(::geteuid(), ::getegid()));
  const std::string link = dir + "/link.json";
  ASSERT_EQ(::symlink(codex.c_str(), link.c_str()), 0);
  ASSERT_FALSE(writeFileAtomic(link, "mine", 0600, {0700, false, ".private-"}));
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
    ::_exit(writeFileAtomic(shared + "/root.toml", "theirs", 0600) ? 1 : 0);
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
