#include "packages/sys/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace sys {
namespace {

// Runs a shell script as a captured child and returns its outcome and output: both streams in
// the order they came, each marked "1>" or "2>" where the stream changes, and each stream alone.
struct Ran {
  ChildOutcome outcome;
  std::string output;
  std::string out, err;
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
  std::optional<ChildStream> last;
  auto sink = [&](ChildStream stream, const char* p, size_t n) {
    const bool isOut = stream == ChildStream::standardOutput;
    if (stream != last) r.output += isOut ? "1>" : "2>";
    last = stream;
    r.output.append(p, n);
    (isOut ? r.out : r.err).append(p, n);
  };
  r.outcome = runChild(base::Context::background(), Launch{path, {"one arg", "$two"}, false, ""},
                       env, false, sink);
  std::filesystem::remove_all(tmpl);
  return r;
}

TEST(RunChildTest, ExactEnvironmentArgumentsAndStatus) {
  Ran r = runScript("echo \"[$1] [$2] [$GREETING] [${HOME-unset}]\"\necho err >&2\nexit 7",
                    {"GREETING=hi there", "PATH=/usr/bin:/bin"});
  EXPECT_FALSE(r.outcome.startErr);
  EXPECT_EQ(r.outcome.exitCode, 7);
  EXPECT_EQ(r.output, "1>[one arg] [$two] [hi there] [unset]\n2>err\n");

  Ran killed = runScript("kill -9 $$", {});
  EXPECT_EQ(killed.outcome.exitCode, -1);
}

TEST(RunChildTest, StandardOutputAndStandardErrorApart) {
  // A tool that warns around its answer, prints more than a pipe holds, and complains last: the
  // answer is standard output alone, and the complaint still comes after all of it.
  Ran r = runScript(
      "echo 'warning: first' >&2\necho '{\"a\":1}'\necho 'warning: second' >&2\n"
      "head -c 200000 /dev/zero | tr '\\0' 'x'\necho\necho 'error: last' >&2\nexit 1",
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.outcome.exitCode, 1);
  EXPECT_EQ(r.out, "{\"a\":1}\n" + std::string(200000, 'x') + "\n");
  EXPECT_EQ(r.err, "warning: first\nwarning: second\nerror: last\n");
  EXPECT_TRUE(r.output.ends_with(std::string(1000, 'x') + "\n2>error: last\n"))
      << r.output.substr(r.output.size() - 80);
}

TEST(RunChildTest, RefusalsAndStartFailures) {
  auto sink = [](ChildStream, const char*, size_t) {};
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
