// Agent tools as POSIX runs them: executable bits and signals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cmd/tessolvane/agents/agents.hpp"
#include "cmd/tessolvane/testing/agents_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::AgentsTest;

TEST_F(AgentsTest, LookPathOnThisSystem) {
  const std::string bin = dir + "/bin";
  write(bin + "/codex", "#!/bin/sh\n", 0755);
  write(bin + "/claude", "not executable", 0644);
  // The first folder does not exist, so the search has to pass over it and go on to the second
  // entry.
  probe.vars["PATH"] = "/nonexistent:" + bin;
  EXPECT_EQ(lookPath(probe.e, "codex").value_or(""), bin + "/codex");
  // The file is there, but with mode 0644 it has no executable bit and does not count as a match.
  EXPECT_FALSE(lookPath(probe.e, "claude").has_value());
}

// A tool that handles SIGTERM: a batch file has no such handler.
class RunExternalSignalTest : public AgentsTest {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir + "/bin/" + name;
    write(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  }
};

TEST_F(RunExternalSignalTest, AToolThatFinishesCleanlyWhenToldToEndWasStillEnded) {
  // The script sits in wait because a shell runs a trap only once its foreground command ends, and
  // a signal breaks off wait at once.
  const std::string polite =
      script("polite.sh", "trap 'echo bye; exit 0' TERM\necho started\nsleep 20 &\nwait");
  externalRun ended =
      runExternal(base::Context::background().withTimeout(std::chrono::milliseconds(200)), probe.e,
                  false, polite, {});
  // The status is the script's own 0, yet the error is still the deadline.
  EXPECT_EQ(ended.result.exitCode, 0);
  EXPECT_EQ(ended.result.output, "started\nbye");
  EXPECT_EQ(ended.err.message(), "polite.sh: context deadline exceeded");
}

}  // namespace
}  // namespace tessolvane
