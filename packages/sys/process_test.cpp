#include "packages/sys/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace sys {
namespace {

// Runs a shell script as a captured child and returns its outcome and output.
struct Ran {
  ChildOutcome outcome;
  std::string output;
};

Ran runScript(const std::string& body, const std::vector<std::string>& env) {
  char tmpl[] = "/tmp/tessolvane-sys-XXXXXX";
  EXPECT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/tool.sh";
  {
    std::ofstream f(path);
    f << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  Ran r;
  r.outcome = runChild(base::Context::background(), Launch{path, {"one arg", "$two"}, false, ""},
                       env, false, [&](const char* p, size_t n) { r.output.append(p, n); });
  std::filesystem::remove_all(tmpl);
  return r;
}

TEST(RunChildTest, ExactEnvironmentArgumentsAndStatus) {
  Ran r = runScript("echo \"[$1] [$2] [$GREETING] [${HOME-unset}]\"\necho err >&2\nexit 7",
                    {"GREETING=hi there", "PATH=/usr/bin:/bin"});
  EXPECT_FALSE(r.outcome.startErr);
  EXPECT_EQ(r.outcome.exitCode, 7);
  EXPECT_EQ(r.output, "[one arg] [$two] [hi there] [unset]\nerr\n");

  Ran killed = runScript("kill -9 $$", {});
  EXPECT_EQ(killed.outcome.exitCode, -1);
}

TEST(RunChildTest, RefusalsAndStartFailures) {
  auto sink = [](const char*, size_t) {};
  ChildOutcome missing = runChild(base::Context::background(),
                                  Launch{"/nonexistent/tool", {}, false, ""}, {}, false, sink);
  EXPECT_EQ(missing.startErr.message(), "fork/exec /nonexistent/tool: no such file or directory");

  ChildOutcome batch =
      runChild(base::Context::background(), Launch{"cmd.exe", {}, true, "\"cmd.exe\" /c x.cmd"}, {},
               false, sink);
  EXPECT_EQ(batch.startErr.message(), "batch files run through cmd.exe on Windows only");

  EXPECT_EQ(startDetached(Launch{"tessolvane-no-such-program", {"x"}, false, ""}).message(),
            "exec: tessolvane-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace sys
