// What only POSIX systems do with a child: signals, process groups and the descriptors /proc
// lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "packages/base/testing/process.hpp"
#include "packages/sys/process.hpp"

namespace sys {
namespace {

// A temporary folder with one script in it, removed at the end.
struct ScriptDir {
  ScriptDir() {
    char tmpl[] = "/tmp/tessolvane-sys-XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    path = tmpl;
  }
  ~ScriptDir() { std::filesystem::remove_all(path); }
  std::string script(const std::string& body) const {
    const std::string file = path + "/tool.sh";
    {
      std::ofstream f(file);
      f << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(file.c_str(), 0755);
    return file;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(path + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string path;
};

TEST(RunChildTest, AChildEndedByASignalHasNoStatus) {
  ScriptDir d;
  const ChildOutcome killed =
      runChild(base::Context::background(), Launch{d.script("kill -9 $$"), {}, false, ""}, {},
               false, [](ChildStream, const char*, size_t) {});
  EXPECT_FALSE(killed.startErr) << killed.startErr.message();
  EXPECT_EQ(killed.exitCode, -1);
}

TEST(RunChildTest, BatchFilesAreRefused) {
  auto sink = [](ChildStream, const char*, size_t) {};
  ChildOutcome batch =
      runChild(base::Context::background(), Launch{"cmd.exe", {}, true, "\"cmd.exe\" /c x.cmd"}, {},
               false, sink);
  EXPECT_EQ(batch.startErr.message(), "batch files run through cmd.exe on Windows only");
}

TEST(RunChildTest, AnEndedContextEndsTheChildsGroupAsAShellEndsAJob) {
  // Orphans of this test become its children, so the grandchild's end can be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive" : "captured");
    ScriptDir d;
    // The child handles SIGTERM; its grandchild ignores it and must be killed.
    const std::string tool = d.script(
        "trap 'echo handled > \"$1/handled\"; exit 3' TERM\n"
        "sh -c 'trap \"\" TERM; echo $$ > \"$1/grandchild\"; exec sleep 30' sh \"$1\" &\n"
        "while [ ! -s \"$1/grandchild\" ]; do sleep 0.01; done\n"
        "echo ready\n"
        "wait");
    const base::Context ctx = base::Context::background().withCancel();
    std::chrono::steady_clock::time_point cancelled;
    auto sink = [&](ChildStream, const char* p, size_t n) {
      if (std::string_view(p, n).find("ready") != std::string_view::npos) {
        cancelled = std::chrono::steady_clock::now();
        ctx.cancel();
      }
    };
    const ChildOutcome oc =
        runChild(ctx, Launch{tool, {d.path}, false, ""}, {"PATH=/usr/bin:/bin"}, interactive, sink);
    const auto took = std::chrono::steady_clock::now() - cancelled;
    EXPECT_FALSE(oc.startErr);
    EXPECT_EQ(oc.exitCode, 3) << "the child's own handler did not end it";
    EXPECT_TRUE(oc.ended);
    EXPECT_EQ(d.read("handled"), "handled\n");
    // The grandchild had its grace, then SIGKILL.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(6));
    const std::optional<int> status =
        base::testing::waitFor(std::stoi(d.read("grandchild")), std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "the grandchild is still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(RunChildTest, ChildrenGetOnlyTheStandardStreamsAndTheirOwnEnvironment) {
  // A descriptor of this process that is not close-on-exec, as libcurl's sockets are.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaked, 2);
  ::setenv("TESSOLVANE_SYS_TEST", "1", 1);
  ScriptDir d;
  // The listing is made by a fresh shell, which holds nothing open but what it inherited.
  const std::string tool = d.script(
      "sh -c 'ls /proc/$$/fd' > \"$1/fds\"\nenv | sort > \"$1/env\"\necho done > \"$1/end\"");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ONLY=this"};
  const std::string want = "0\n1\n2\n";
  for (bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive" : "captured");
    const ChildOutcome oc = runChild(base::Context::background(), Launch{tool, {d.path}, false, ""},
                                     env, interactive, [](ChildStream, const char*, size_t) {});
    EXPECT_EQ(oc.exitCode, 0);
    EXPECT_EQ(d.read("fds"), want);
  }

  SCOPED_TRACE("detached");
  std::filesystem::remove(d.path + "/end");
  ASSERT_FALSE(startDetached(Launch{tool, {d.path}, false, ""}, env));
  for (int i = 0; i < 500 && d.read("end").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(d.read("fds"), want);
  // Exactly the environment it was given, not this process's.
  const std::string envText = d.read("env");
  EXPECT_NE(envText.find("ONLY=this\n"), std::string::npos) << envText;
  EXPECT_EQ(envText.find("TESSOLVANE_SYS_TEST="), std::string::npos) << envText;
  ::unsetenv("TESSOLVANE_SYS_TEST");
  ::close(leaked);
}

}  // namespace
}  // namespace sys
