// Child processes as every system runs them: arguments, environment, status and the two output
// streams. The child is a shell script on POSIX systems and a batch file run by cmd.exe on
// Windows.
#include "packages/sys/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "packages/base/testing/temp_dir.hpp"

namespace sys {
namespace {

constexpr bool kWindows = SYS_TEST_WINDOWS;
// The line ending of the child's `echo`.
const std::string nl = kWindows ? "\r\n" : "\n";

// The command interpreter that runs batch files: %SystemRoot%\System32\cmd.exe.
std::string commandInterpreter() {
  for (const std::string& v : environment()) {
    const std::string name = v.substr(0, v.find('='));
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "SYSTEMROOT") return v.substr(name.size() + 1) + "\\System32\\cmd.exe";
  }
  return "C:\\Windows\\System32\\cmd.exe";
}

// A temporary folder with one child program in it, removed at the end.
struct ScriptDir {
  // Writes the child, `sh` on POSIX systems and `batch` on Windows, and says how to start it with
  // `args` (which need no escaping from cmd.exe).
  Launch script(const std::string& sh, const std::string& batch,
                const std::vector<std::string>& args) const {
    EXPECT_FALSE(temp.path().empty());
    const std::string file =
        (std::filesystem::path(temp.path()) / (kWindows ? "tool.cmd" : "tool.sh")).string();
    {
      std::ofstream f(file, std::ios::binary);
      if (kWindows) {
        for (char c : "@echo off\nsetlocal EnableDelayedExpansion\n" + batch + "\n") {
          if (c == '\n') f << '\r';
          f << c;
        }
      } else {
        f << "#!/bin/sh\n" << sh << "\n";
      }
    }
    std::filesystem::permissions(file, std::filesystem::perms(0755));
    if (!kWindows) return Launch{file, args, false, ""};
    const std::string shell = commandInterpreter();
    std::string line = "\"" + shell + "\" /d /s /c \"\"" + file + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    return Launch{shell, {}, true, line + "\""};
  }
  base::testing::TempDir temp{"tessolvane-sys-"};
};

// Runs a child and returns its outcome and output: both streams in the order they came, each
// marked "1>" or "2>" where the stream changes, and each stream alone.
struct Ran {
  ChildOutcome outcome;
  std::string output;
  std::string out, err;
};

Ran runScript(const std::string& sh, const std::string& batch,
              const std::vector<std::string>& env) {
  ScriptDir d;
  const Launch launch = d.script(sh, batch, {"one arg", "$two"});
  Ran r;
  std::optional<ChildStream> last;
  auto sink = [&](ChildStream stream, const char* p, size_t n) {
    const bool isOut = stream == ChildStream::standardOutput;
    if (stream != last) r.output += isOut ? "1>" : "2>";
    last = stream;
    r.output.append(p, n);
    (isOut ? r.out : r.err).append(p, n);
  };
  r.outcome = runChild(base::Context::background(), launch, env, false, sink);
  return r;
}

TEST(RunChildTest, ExactEnvironmentArgumentsAndStatus) {
  Ran r = runScript("echo \"[$1] [$2] [$GREETING] [${HOME-unset}]\"\necho err >&2\nexit 7",
                    "if defined HOME (set \"seen=%HOME%\") else (set seen=unset)\n"
                    "echo [%~1] [%~2] [%GREETING%] [!seen!]\n"
                    ">&2 echo err\n"
                    "exit /b 7",
                    {"GREETING=hi there", "PATH=/usr/bin:/bin"});
  EXPECT_FALSE(r.outcome.startErr) << r.outcome.startErr.message();
  EXPECT_EQ(r.outcome.exitCode, 7);
  EXPECT_FALSE(r.outcome.ended);
  EXPECT_EQ(r.output, "1>[one arg] [$two] [hi there] [unset]" + nl + "2>err" + nl);
}

TEST(RunChildTest, StandardOutputAndStandardErrorApart) {
  // A tool that warns around its answer, prints more than a pipe holds, and complains last: the
  // answer is standard output alone, and the complaint still comes after all of it.
  Ran r = runScript(
      "echo 'warning: first' >&2\necho '{\"a\":1}'\necho 'warning: second' >&2\n"
      "head -c 200000 /dev/zero | tr '\\0' 'x'\necho\necho 'error: last' >&2\nexit 1",
      ">&2 echo warning: first\n"
      "echo {\"a\":1}\n"
      ">&2 echo warning: second\n"
      "set x=xxxxxxxxxx\n"
      "set x=!x!!x!!x!!x!!x!!x!!x!!x!!x!!x!\n"
      "set x=!x!!x!!x!!x!!x!!x!!x!!x!!x!!x!\n"
      "for /l %%i in (1,1,200) do <nul set /p \"=!x!\"\n"
      "echo.\n"
      ">&2 echo error: last\n"
      "exit /b 1",
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.outcome.exitCode, 1);
  EXPECT_EQ(r.out, "{\"a\":1}" + nl + std::string(200000, 'x') + nl);
  EXPECT_EQ(r.err, "warning: first" + nl + "warning: second" + nl + "error: last" + nl);
  EXPECT_TRUE(r.output.ends_with(std::string(1000, 'x') + nl + "2>error: last" + nl))
      << r.output.substr(r.output.size() - 80);
}

TEST(RunChildTest, StartFailures) {
  auto sink = [](ChildStream, const char*, size_t) {};
  const std::string missingPath = kWindows ? "C:\\nonexistent\\tool.exe" : "/nonexistent/tool";
  ChildOutcome missing =
      runChild(base::Context::background(),
               Launch{missingPath, {}, false, "\"" + missingPath + "\""}, {}, false, sink);
  EXPECT_EQ(missing.exitCode, -1);
  EXPECT_FALSE(missing.ended);
  const base::Error detached = startDetached(
      Launch{"tessolvane-no-such-program", {"x"}, false, "tessolvane-no-such-program x"}, {});
  if (!kWindows) {
    EXPECT_EQ(missing.startErr.message(), "fork/exec /nonexistent/tool: no such file or directory");
    EXPECT_EQ(detached.message(), "exec: tessolvane-no-such-program: No such file or directory");
    return;
  }
  // Windows gives the reason in its own words, which differ between its versions.
  const std::string startPrefix = "fork/exec " + missingPath + ": ";
  EXPECT_TRUE(missing.startErr.message().starts_with(startPrefix)) << missing.startErr.message();
  EXPECT_GT(missing.startErr.message().size(), startPrefix.size());
  const std::string execPrefix = "exec: tessolvane-no-such-program: ";
  EXPECT_TRUE(detached.message().starts_with(execPrefix)) << detached.message();
  EXPECT_GT(detached.message().size(), execPrefix.size());
}

TEST(RunChildTest, AnEndedContextRunsNothing) {
  base::Context ctx = base::Context::background().withCancel();
  ctx.cancel();
  ScriptDir d;
  bool ran = false;
  const ChildOutcome oc = runChild(ctx, d.script("echo ran", "echo ran", {}), {}, false,
                                   [&](ChildStream, const char*, size_t) { ran = true; });
  EXPECT_EQ(oc.startErr.message(), "context canceled");
  EXPECT_EQ(oc.exitCode, -1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sys
