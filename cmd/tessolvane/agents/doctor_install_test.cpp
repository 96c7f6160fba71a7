// The install check: copies on PATH, links, npm layouts and the report's wording.
#include "cmd/tessolvane/agents/doctor_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/temp_folder.hpp"

namespace tessolvane {
namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (buildOS == "windows") GTEST_SKIP() << "executable bits and ':' lists are POSIX's";
    root = testing::makeTempFolder("tessolvane-install");
    ASSERT_FALSE(root.empty());
    a = root + "/a";
    c = root + "/c";
    fs::create_directories(a);
    fs::create_directories(c);
    fs::create_directories(root + "/d/tessolvane");  // a folder is no copy
    std::ofstream(a + "/tessolvane") << "a";
    std::ofstream(c + "/tessolvane") << "c";
    fs::create_directory_symlink(a, root + "/b");  // a second way to the same file
    fs::create_directories(root + "/e");
    fs::create_hard_link(a + "/tessolvane", root + "/e/tessolvane");  // the same file again
  }
  void TearDown() override {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  std::string root, a, c;
};

TEST_F(InstallTest, CopiesOnPathAreListedOncePerFile) {
  // A link to a's folder, another spelling of it, and a hard link of its file each lead to
  // the same file.
  const std::string path = a + ":" + root + "/b::" + root + "/d:" + root + "/e:" + c +
                           "/../a/:" + c + ":" + root + "/none";
  EXPECT_EQ(pathCopies(path, isExecutableFile, "linux"),
            (std::vector<std::string>{a + "/tessolvane", c + "/tessolvane"}));
}

TEST_F(InstallTest, Report) {
  const std::string elsewhere = "/opt/other/tessolvane";
  struct Case {
    std::string path, running;
    bool ok;
    std::string detail;
  };
  const Case cases[] = {
      {"", elsewhere, true, "no tessolvane on PATH; this one is " + elsewhere},
      {a, a + "/tessolvane", true, a + "/tessolvane"},
      {a, root + "/b/tessolvane", true, a + "/tessolvane"},
      {a, root + "/e/tessolvane", true, a + "/tessolvane"},
      {root + "/e:" + a, a + "/tessolvane", true, root + "/e/tessolvane"},
      {a, elsewhere, true, a + "/tessolvane runs this CLI"},
      {a + ":" + c, elsewhere, false,
       "`tessolvane` runs " + a + "/tessolvane first; also on PATH: " + c +
           "/tessolvane. Remove the copies you do not use (or put the one you want first on "
           "PATH), then check with tessolvane version."},
      {a + ":" + c, a + "/tessolvane", true,
       a + "/tessolvane runs first (this one); other copies on PATH: " + c + "/tessolvane"},
      {a + ":" + c, "", true,
       a + "/tessolvane runs first (this one); other copies on PATH: " + c + "/tessolvane"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path + " / " + tc.running);
    const installCheck got = pathCheck(tc.path, tc.running, isExecutableFile, "linux");
    EXPECT_EQ(got.ok, tc.ok);
    EXPECT_EQ(got.detail, tc.detail);
  }
}

TEST(InstallRules, WindowsNamesAndQuotedPathEntries) {
  const std::set<std::string> files = {"C:\\a\\tessolvane.cmd", "C:\\a\\tessolvane.exe",
                                       "C:\\b;c\\tessolvane.cmd"};
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  EXPECT_EQ(pathCopies("C:\\a;;\"C:\\b;c\";C:\\d", exists, "windows"),
            (std::vector<std::string>{"C:\\a\\tessolvane.exe", "C:\\b;c\\tessolvane.cmd"}));
}

TEST(InstallRules, SameInstallation) {
  struct Case {
    std::string first, running, goos;
    bool same;
  };
  const Case cases[] = {
      // The npm command shim and the package beside it.
      {"C:\\npm\\tessolvane.cmd", "C:\\npm\\node_modules\\@tessolvane\\cli\\bin\\tessolvane.exe",
       "windows", true},
      {"C:\\npm\\tessolvane.cmd", "C:\\other\\node_modules\\@tessolvane\\cli\\tessolvane.exe",
       "windows", false},
      // A copy inside the package and a platform package beside it.
      {"/usr/lib/node_modules/@tessolvane/cli/bin/tessolvane",
       "/usr/lib/node_modules/@tessolvane/cli-linux-x64/bin/tessolvane", "linux", true},
      {"/usr/lib/node_modules/@tessolvane/cli/bin/tessolvane",
       "/opt/node_modules/@tessolvane/cli/bin/tessolvane", "linux", false},
      {"/usr/local/bin/tessolvane", "/opt/tessolvane", "linux", false},
      // Paths that cannot be resolved are compared after a clean-up.
      {"/usr/local//bin/./tessolvane", "/usr/local/bin/tessolvane", "linux", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameInstall(c.first, c.running, c.goos), c.same) << c.first << " / " << c.running;
  }
}

}  // namespace
}  // namespace tessolvane
