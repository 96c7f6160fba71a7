// Agent tools run as real child processes: shell scripts with POSIX's executable bits,
// signals and process groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cmd/tessolvane/agents/agents.hpp"
#include "cmd/tessolvane/testing/agents_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::AgentsTest;
using ::testing::ElementsAre;

TEST_F(AgentsTest, LookPathOnThisSystem) {
  const std::string bin = dir + "/bin";
  write(bin + "/codex", "#!/bin/sh\n", 0755);
  write(bin + "/claude", "not executable", 0644);
  probe.vars["PATH"] = "/nonexistent:" + bin;
  EXPECT_EQ(lookPath(probe.e, "codex").value_or(""), bin + "/codex");
  EXPECT_FALSE(lookPath(probe.e, "claude").has_value());
}

class RunExternalTest : public AgentsTest {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir + "/bin/" + name;
    write(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  }
  externalRun runIt(const std::string& path, std::vector<std::string> args = {},
                    bool interactive = false,
                    const base::Context& ctx = base::Context::background()) {
    return runExternal(ctx, probe.e, interactive, path, args);
  }
};

TEST_F(RunExternalTest, SuccessCapturesBothStreams) {
  probe.vars["CODEX_HOME"] = "/the/codex/home";
  const std::string path =
      script("tool.sh", "echo \"out $1\"\necho \"home $CODEX_HOME\"\ncat\necho err >&2");
  externalRun r = runIt(path, {"a", "b"});
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.result.command, ElementsAre("tool.sh", "a", "b"));
  EXPECT_EQ(r.result.exitCode, 0);
  EXPECT_EQ(r.result.output, "out a\nhome /the/codex/home\nerr");
  EXPECT_EQ(r.standardOutput, "out a\nhome /the/codex/home\n");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(
      json::write(externalResultJSON(r.result)),
      R"({"command":["tool.sh","a","b"],"exit_code":0,"output":"out a\nhome /the/codex/home\nerr"})");
}

TEST_F(RunExternalTest, FailuresNameTheStatusAndLastLine) {
  struct Case {
    std::string body;
    int code;
    std::string output, error;
  } cases[] = {
      {"echo first\necho '  last  ' >&2\nexit 3", 3, "first\n  last",
       "tool.sh x exited with status 3:   last"},
      {"printf '  \\n\\t \\n'\nexit 1", 1, "", "tool.sh x exited with status 1: no output"},
      {"kill -9 $$", -1, "", "tool.sh x exited with status -1: no output"},
  };
  for (const Case& c : cases) {
    externalRun r = runIt(script("tool.sh", c.body), {"x"});
    EXPECT_EQ(r.result.exitCode, c.code) << c.body;
    EXPECT_EQ(r.result.output, c.output) << c.body;
    EXPECT_EQ(r.err.message(), c.error) << c.body;
  }
  externalRun quiet = runIt(script("tool.sh", "exit 1"));
  EXPECT_EQ(json::write(externalResultJSON(quiet.result)),
            R"({"command":["tool.sh"],"exit_code":1})");
}

TEST_F(RunExternalTest, LongOutputIsCut) {
  externalRun r = runIt(script("chatty.sh", "head -c 5000 /dev/zero | tr '\\0' 'x'"));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.result.output, std::string(4000, 'x') + " ...");

  externalRun exact = runIt(script("chatty.sh", "head -c 4000 /dev/zero | tr '\\0' 'x'; echo"));
  EXPECT_EQ(exact.result.output, std::string(4000, 'x'));
}

TEST_F(RunExternalTest, StartFailure) {
  const std::string missing = dir + "/bin/nope";
  externalRun r = runIt(missing, {"mcp"});
  EXPECT_EQ(r.result.exitCode, -1);
  EXPECT_THAT(r.result.command, ElementsAre("nope", "mcp"));
  EXPECT_EQ(r.err.message(), "run nope: fork/exec " + missing + ": no such file or directory");
}

TEST_F(RunExternalTest, DeadlineEndsTheChildAndWhatItStarted) {
  const std::string path = script("slow.sh", "echo started\nsleep 20\necho never");
  const base::Context ctx = base::Context::background().withTimeout(std::chrono::milliseconds(200));
  const auto begin = std::chrono::steady_clock::now();
  externalRun r = runIt(path, {}, false, ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(r.result.exitCode, -1);
  EXPECT_EQ(r.result.output, "started");
  // The caller's deadline ended it, not the tool's own limit of 1m30s.
  EXPECT_EQ(r.err.message(), "slow.sh: context deadline exceeded");
  EXPECT_TRUE(r.err.is(base::errDeadlineExceeded()));

  // A tool that finishes cleanly when it is told to end was still ended, not successful.
  const std::string polite =
      script("polite.sh", "trap 'echo bye; exit 0' TERM\necho started\nsleep 20 &\nwait");
  externalRun ended = runIt(
      polite, {}, false, base::Context::background().withTimeout(std::chrono::milliseconds(200)));
  EXPECT_EQ(ended.result.exitCode, 0);
  EXPECT_EQ(ended.result.output, "started\nbye");
  EXPECT_EQ(ended.err.message(), "polite.sh: context deadline exceeded");

  // An interrupt while the child runs is a cancellation.
  const base::Context interrupted = base::Context::background().withCancel();
  std::thread interrupt([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupted.cancel();
  });
  externalRun stopped = runIt(path, {}, false, interrupted);
  interrupt.join();
  EXPECT_EQ(stopped.err.message(), "slow.sh: context canceled");
  EXPECT_TRUE(stopped.err.is(base::errCanceled()));

  base::Context cancelled = base::Context::background().withCancel();
  cancelled.cancel();
  externalRun early = runIt(path, {}, true, cancelled);
  EXPECT_EQ(early.result.exitCode, -1);
  EXPECT_EQ(early.err.message(), "run slow.sh: context canceled");
}

TEST_F(RunExternalTest, AChildThatLeavesSomethingRunningStillReturns) {
  // The background sleep keeps the output pipe open after the script has exited.
  externalRun r = runIt(script("daemon.sh", "sleep 3 &\necho ok"));
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.result.output, "ok");
}

TEST_F(RunExternalTest, InteractiveShowsOutputOnStandardError) {
  externalRun r =
      runIt(script("login.sh", "echo 'Successfully logged in'\necho note >&2"), {}, true);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.result.output, "Successfully logged in\nnote");
  EXPECT_EQ(err(), "Successfully logged in\nnote\n");
}

}  // namespace
}  // namespace tessolvane
