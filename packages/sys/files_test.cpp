/*
 * Checks the file functions through their public interface: error texts, waiting reads, file
 * identity, folder creation, limited reads and atomic replacement. The tests on real files start
 * in a fresh folder and set up and verify contents with the fixture's own read and write, so that
 * a fault in the code under test cannot hide itself. A base::Error counts as true when it holds a
 * failure, so ASSERT_FALSE around a call means that the call succeeded. Most tests run a table of
 * cases, with SCOPED_TRACE naming the one that failed where a case has a name.
 */
#include "packages/sys/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "packages/base/testing/os.hpp"
#include "packages/sys/files_fixture.hpp"
#include "packages/sys/fs_path.hpp"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testing::FilesTest;

// Builds the errors directly from errno values, so no file is touched. A rename carries both of
// its paths in the one path string, separated by a space.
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
  // Recognised by type and errno, not by text: the wrapped ENOENT counts, while a plain error with
  // the very same words does not.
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
    ASSERT_TRUE(base::testing::makePipe(fds));
    // Started in both cases so that the join below needs no condition; with a deadline it returns
    // at once and the context ends by itself.
    std::thread canceler([&c, ctx] {
      if (c.deadline) return;
      std::this_thread::sleep_for(50ms);
      ctx.cancel();
    });
    // The read runs on a thread of its own so that the test can give up on it after ten seconds
    // instead of hanging.
    auto waited = std::async(std::launch::async, [ctx, &fds] {
      char buf[8];
      return readSome(ctx, fds[0], buf, sizeof buf, "standard input");
    });
    // Kept in a variable rather than asserted here: leaving early would destroy a joinable thread,
    // which terminates the program, and the future's destructor would block on a read that nothing
    // ends.
    const bool ended = waited.wait_for(10s) == std::future_status::ready;
    base::testing::closeFd(fds[1]);  // lets a read that the context did not end finish
    canceler.join();
    EXPECT_TRUE(ended);
    auto got = waited.get();
    // Closed only after get() has returned, since the reading thread uses this descriptor until
    // then.
    base::testing::closeFd(fds[0]);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(c.want));
  }
}

TEST_F(FilesTest, FileIdentityIsTheFileNotItsSpelling) {
  // A folder named with letters outside ASCII and spaces, as a user's profile folder can be.
  const std::string tools = dir + "/Tööls und Zubehör", other = dir + "/other";
  for (const std::string& folder : {tools, other}) fs::create_directories(fsPath(folder));
  std::ofstream(fsPath(tools + "/prog")) << "a";
  std::ofstream(fsPath(other + "/prog")) << "b";
  // A second name for the first file, placed beside an unrelated file that is also called prog, so
  // neither the folder nor the name can decide the result.
  fs::create_hard_link(fsPath(tools + "/prog"), fsPath(other + "/hard"));
  struct Case {
    std::string name, a, b;
    bool same;
  };
  std::vector<Case> cases = {
      {"another spelling of the folder", tools + "/prog", other + "/../Tööls und Zubehör/./prog",
       true},
      {"a hard link", tools + "/prog", other + "/hard", true},
      {"another file", tools + "/prog", other + "/prog", false},
      {"a folder", tools, tools + "/", true},
      {"a folder and its file", tools, tools + "/prog", false},
  };
  if (SYS_TEST_WINDOWS) {
    // Every letter has its case swapped, the ones outside ASCII included, and the separators are
    // backslashes.
    cases.push_back(
        {"other letter case", tools + "/prog", dir + "\\tÖÖLS UND zUBEHÖR\\PROG", true});
  } else {
    fs::create_symlink(fsPath(tools + "/prog"), fsPath(dir + "/link"));
    cases.push_back({"a symbolic link", tools + "/prog", dir + "/link", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FileIdentity> a = fileIdentity(c.a), b = fileIdentity(c.b);
    // Both must be present before they are compared, as dereferencing an empty optional is
    // undefined.
    ASSERT_TRUE(a.has_value()) << c.a;
    ASSERT_TRUE(b.has_value()) << c.b;
    EXPECT_EQ(*a == *b, c.same);
  }
  EXPECT_FALSE(fileIdentity(dir + "/missing").has_value());
}

TEST_F(FilesTest, MkdirAllMakesParentsAndRefusesAFileInTheWay) {
  // The trailing slash must not count as one more folder to make.
  ASSERT_FALSE(mkdirAll(dir + "/a/b/c/", 0700));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/a/b/c"));
  write(dir + "/a/b/keep", "x");
  EXPECT_FALSE(mkdirAll(dir + "/a/b", 0755));  // an existing folder is left as it is
  EXPECT_EQ(read(dir + "/a/b/keep"), "x");

  write(dir + "/file", "x");
  EXPECT_EQ(mkdirAll(dir + "/file", 0755).message(), "mkdir " + dir + "/file: not a directory");
  // The error names the ancestor that is in the way, not the deeper path that was asked for.
  EXPECT_EQ(mkdirAll(dir + "/file/sub/x", 0755).message(),
            "mkdir " + dir + "/file: not a directory");
}

TEST_F(FilesTest, ReadFileRefusesWhatIsNoRegularFile) {
  write(dir + "/f", "content");
  auto got = readFile(base::Context::background(), dir + "/f");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "content");

  auto missing = readFile(base::Context::background(), dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + dir + "/missing: no such file or directory");

  auto folder = readFile(base::Context::background(), dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), dir + " is not a regular file");
}

TEST_F(FilesTest, ReadFileLimitAndCheck) {
  write(dir + "/f", "0123456789");
  EXPECT_EQ(*readFile(base::Context::background(), dir + "/f", 4),
            "01234");  // one byte past the limit tells it is longer
  // With a limit equal to the size, up to 11 bytes may be read but only 10 exist, so a result no
  // longer than the limit means the file was read whole.
  EXPECT_EQ(*readFile(base::Context::background(), dir + "/f", 10), "0123456789");

  uint64_t seenSize = 0;
  // The check's own error comes back unchanged, without an "open" or "read" prefix. The permission
  // bits are ignored here because Windows reports them as 0.
  auto refused =
      readFile(base::Context::background(), dir + "/f", SIZE_MAX, [&](unsigned, uint64_t size) {
        seenSize = size;
        return base::newError("not for reading");
      });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "not for reading");
  EXPECT_EQ(seenSize, 10u);
}

TEST_F(FilesTest, WriteFileAtomic) {
  // A new file in missing folders.
  const std::string fresh = dir + "/a/b/config.json";
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), fresh, "{}\n", 0600));
  EXPECT_EQ(read(fresh), "{}\n");

  // A rewrite.
  const std::string shared = dir + "/shared.md";
  write(shared, "old");
  ASSERT_FALSE(writeFileAtomic(base::Context::background(), shared, "new", 0600));
  EXPECT_EQ(read(shared), "new");

  // Failures leave the old state and no temporary file.
  std::filesystem::create_directories(dir + "/target");
  write(dir + "/target/keep", "x");
  // A folder is refused under the default options, which replace only regular files.
  base::Error overDir = writeFileAtomic(base::Context::background(), dir + "/target", "data", 0600);
  EXPECT_TRUE(overDir);
  EXPECT_EQ(read(dir + "/target/keep"), "x");
  // Here a regular file stands where the parent folder would have to be, so the write fails before
  // it has a place for its temporary file.
  base::Error underFile =
      writeFileAtomic(base::Context::background(), shared + "/inside", "data", 0600);
  EXPECT_TRUE(underFile);
  EXPECT_EQ(read(shared), "new");
  // With no tempPrefix given, a temporary file's name contains ".tmp". The search goes through all
  // subfolders because the temporary file is made beside its target.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(FilesTest, AReplaceOfWhatWasReadKeepsAChangeMadeMeanwhile) {
  // A caller read the file, made its change, and replaces it only while it still holds what was
  // read. The step runs where another program's write would land: after the read, before the
  // replace.
  struct Case {
    const char* name;
    std::optional<std::string> before;     // the file as the caller read it; none: missing
    std::optional<std::string> meanwhile;  // what another program writes; none: nothing
    bool replaced;
  } cases[] = {
      {"unchanged", "a", std::nullopt, true},
      {"changed", "a", "b", false},
      {"made meanwhile", std::nullopt, "b", false},
      {"missing and still missing", std::nullopt, std::nullopt, true},
      {"emptied", "a", "", false},
  };
  // The step is shared by the whole process and captures locals of the loop by reference, so it
  // must be removed even when an ASSERT returns early.
  struct Reset {
    ~Reset() { setBeforeUnchangedCheck(nullptr); }
  } reset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + "/mcp.json";
    // A folder for each case, so that the listing at the end sees the files of this case alone.
    std::filesystem::create_directories(dir + "/" + c.name);
    if (c.before) write(path, *c.before);
    int steps = 0;
    setBeforeUnchangedCheck([&](const std::string& at) {
      EXPECT_EQ(at, path);
      // Writes on the first look only. An empty string still counts as a write, which is how
      // "emptied" differs from a case where nothing happens.
      if (steps++ == 0 && c.meanwhile) write(path, *c.meanwhile);
    });
    // A missing file is expected to hold no bytes, hence "". The options keep only a view of this
    // string, so it has to outlive the write. Its name hides the fixture's read, which is
    // therefore called as FilesTest::read below.
    const std::string read = c.before.value_or("");
    AtomicOptions options;
    options.unchanged = read;
    base::Error err = writeFileAtomic(base::Context::background(), path, "mine", 0600, options);
    // One look is enough either way: a match is followed by the replace, and a mismatch ends the
    // write instead of being tried again.
    EXPECT_EQ(steps, 1);
    if (c.replaced) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(FilesTest::read(path), "mine");
    } else {
      ASSERT_TRUE(err);
      ASSERT_NE(err.as<ChangedError>(), nullptr) << err.message();
      EXPECT_EQ(err.message(), path + " was changed by another program while it was being written");
      EXPECT_EQ(FilesTest::read(path), *c.meanwhile);
    }
    // Whether the write succeeded or was refused, the target is the only name that may be left.
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/" + c.name)) {
      EXPECT_EQ(entry.path().filename(), "mcp.json");
    }
  }
}

}  // namespace
}  // namespace sys
