// Whole-program tests that run the built executable and the programs it starts: an agent's
// command-line tool that is interrupted while it holds the terminal, and what the agents' tools
// and the browser opener inherit (descriptors and environment).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/testing/fake_agents.hpp"
#include "cmd/tessolvane/testing/sign_in.hpp"
#include "cmd/tessolvane/testing/terminal.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;

// A descriptor of the test that the program inherits: not close-on-exec, like libcurl's sockets
// and listeners. Nothing the program starts may hold it.
constexpr int kInheritedFd = 7;

using testing::readTerminal;
using testing::waitFor;

// The program with its standard input from /dev/null, its output into `outPath`, and the
// inherited descriptor open on `inherited`.
pid_t startProgram(const std::vector<std::string>& words, const std::vector<std::string>& vars,
                   const std::string& outPath, const std::string& inherited) {
  return testing::startProgram(TESSOLVANE_EXE, words, vars, outPath, -1, -1,
                               {kInheritedFd, inherited});
}

// The program on a new pseudo-terminal, its controlling terminal and its standard input, output
// and error; `*terminal` is the other side. The inherited descriptor is open too.
pid_t startOnTerminal(const std::vector<std::string>& words, const std::vector<std::string>& vars,
                      const std::string& inherited, int* terminal) {
  return testing::startOnTerminal(TESSOLVANE_EXE, words, vars, terminal, {kInheritedFd, inherited});
}

// Whether a line of `env` output sets the variable.
bool hasVariable(const std::string& envText, const std::string& name) {
  std::istringstream in(envText);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

// Records what a program started by the program holds: its open descriptors, listed by a fresh
// shell that holds nothing but what it inherited, and its environment, into <name>-fds and
// <name>-env beside the home folder.
std::string recordInheritance(const std::string& name) {
  return "sh -c 'ls /proc/$$/fd' > \"$HOME/../" + name + "-fds\"\nenv > \"$HOME/../" + name +
         "-env\"\n";
}

// Kills a process that this test may be left with when a check fails half-way, unless it was
// reaped.
struct KillUnlessReaped {
  ~KillUnlessReaped() {
    if (pid > 0 && !reaped) ::kill(pid, SIGKILL);
  }
  pid_t pid = -1;
  bool reaped = false;
};

class ChildProgramsTest : public testing::FakeAgentsTest {
 protected:
  void SetUp() override {
    FakeAgentsTest::SetUp();
    inherited = dir + "/inherited";
    write(inherited, "held by the program\n");
  }

  // Waits until the file has content.
  static bool waitForFile(const std::string& path, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (!read(path).empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<std::string> programEnv() const {
    return {"HOME=" + home,
            "PATH=" + bin + ":/usr/bin:/bin",
            "TESSOLVANE_CONFIG_DIR=" + configDir,
            "TESSOLVANE_BASE_URL=" + server.url(),
            "TESSOLVANE_API_KEY=sk_secret_1",
            "TERM=dumb"};
  }

  std::string inherited;
};

TEST_F(ChildProgramsTest, AnInteractiveToolIsEndedAsAShellEndsAJob) {
  // Orphans of the program become this test's children, so the grandchild's end is seen here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A codex whose sign-in waits: it handles SIGINT and SIGTERM, turns echo off and starts a
  // helper that ignores them (and a hang-up). With a file exit-now it leaves echo off and succeeds
  // at once.
  write(bin + "/codex",
        R"sh(#!/bin/sh
d="$HOME/.."
case "$1 $2" in
"mcp get") echo "Error: No MCP server named 'tessolvane' found." >&2; exit 1 ;;
"mcp add") ;;
*) exit 2 ;;
esac
)sh" + recordInheritance("codex") +
            R"sh(stty -echo
if [ -f "$d/exit-now" ]; then echo "Successfully logged in."; exit 0; fi
trap 'echo INT >> "$d/handled"; trap - INT; kill -INT $$' INT
trap 'echo TERM >> "$d/handled"; exit 143' TERM
sh -c 'trap "" INT TERM HUP; echo $$ > "$1/grandchild"; exec sleep 30' sh "$d" &
while [ ! -s "$d/grandchild" ]; do sleep 0.01; done
echo "Waiting for the sign-in in the browser"
wait
)sh",
        0755);

  struct Case {
    std::string name;
    int signal;        // sent to the program, when not 0
    std::string keys;  // typed at the terminal, one by one
    std::string handled;
  } cases[] = {
      {"termination request", SIGTERM, "", "TERM\n"},
      {"interrupt sent to the program", SIGINT, "", "TERM\n"},
      {"Ctrl-C typed at the terminal", 0, "\x03", "INT\n"},
      // The stop of a job without a shell to continue it: the tool goes on, Ctrl-C still ends it.
      {"Ctrl-Z, then Ctrl-C typed at the terminal", 0, "\x1a\x03", "INT\n"},
      {"the tool ends by itself", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"handled", "grandchild", "codex-fds", "codex-env", "exit-now"}) {
      std::filesystem::remove(dir + "/" + f);
    }
    const bool endsItself = c.signal == 0 && c.keys.empty();
    if (endsItself) write(dir + "/exit-now", "");

    int terminal = -1;
    const pid_t pid =
        startOnTerminal({"setup", "mcp", "--agent", "codex"}, programEnv(), inherited, &terminal);
    ASSERT_GT(pid, 0);
    std::string out;
    std::optional<int> status;
    KillUnlessReaped helper;
    if (!endsItself) {
      ASSERT_TRUE(testing::readUntil(terminal, out, "Waiting for the sign-in", 10s)) << out;
      helper.pid = std::stoi(read(dir + "/grandchild"));
      termios during{};
      ASSERT_EQ(::tcgetattr(terminal, &during), 0);
      EXPECT_EQ(during.c_lflag & ECHO, 0u) << "the tool did not turn echo off";
      if (c.signal != 0) {
        ASSERT_EQ(::kill(pid, c.signal), 0);
      }
      for (char key : c.keys) {
        // The terminal turns Ctrl-C into SIGINT and Ctrl-Z into SIGTSTP for its foreground.
        ASSERT_EQ(::write(terminal, &key, 1), 1);
        readTerminal(terminal, out, 200);
      }
    }
    // The program ends within the grace and a margin; the terminal is read meanwhile so the
    // program never waits to write.
    status = testing::finish(pid, terminal, out, 15s);
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is still off";
    ::close(terminal);
    ASSERT_TRUE(status.has_value()) << "the program did not end: " << out;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal: " << out;

    // The tool held only its standard streams, and had the program's environment.
    EXPECT_EQ(read(dir + "/codex-fds"), "0\n1\n2\n");
    EXPECT_TRUE(hasVariable(read(dir + "/codex-env"), "TESSOLVANE_API_KEY"));
    if (endsItself) {
      EXPECT_EQ(WEXITSTATUS(*status), 0) << out;
      EXPECT_NE(out.find("added"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(*status), 1) << out;
    EXPECT_NE(out.find("canceled"), std::string::npos) << out;
    // The tool's own handler ran, and nothing it started is left.
    EXPECT_EQ(read(dir + "/handled"), c.handled);
    const bool ended = waitFor(helper.pid, 5s).has_value();  // killed and reaped if not
    helper.reaped = true;
    EXPECT_TRUE(ended) << "the tool's helper is still running";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(ChildProgramsTest, ToolsAndTheBrowserOpenerGetOnlyTheStandardStreams) {
  const std::string outPath = dir + "/out.txt";

  // An agent tool run for its output (the API-key route never asks anything).
  write(bin + "/codex", "#!/bin/sh\n" + recordInheritance("codex") + R"sh(case "$1 $2" in
"mcp get") echo "Error: No MCP server named 'tessolvane' found." >&2; exit 1 ;;
"mcp add") echo "Added global MCP server 'tessolvane'."; exit 0 ;;
esac
exit 2
)sh",
        0755);
  pid_t pid = startProgram({"setup", "mcp", "--agent", "codex", "--api-key-env"}, programEnv(),
                           outPath, inherited);
  ASSERT_GT(pid, 0);
  std::optional<int> status = waitFor(pid, 15s);
  ASSERT_TRUE(status.has_value()) << read(outPath);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read(outPath);
  EXPECT_EQ(read(dir + "/codex-fds"), "0\n1\n2\n");
  // The agents' tools keep the program's environment, the key among it.
  EXPECT_TRUE(hasVariable(read(dir + "/codex-env"), "TESSOLVANE_API_KEY"));

  // The browser opener of a browser sign-in, while the program holds its connections to the
  // service and its callback listener.
  const std::string base = server.url();
  testing::answerSignInDiscovery(server);
  write(bin + "/xdg-open",
        "#!/bin/sh\n" + recordInheritance("opener") + "echo \"$1\" > \"$HOME/../opened\"\n", 0755);
  std::vector<std::string> vars = programEnv();
  vars.push_back("DISPLAY=:0");
  pid = startProgram({"login"}, vars, outPath, inherited);
  ASSERT_GT(pid, 0);
  const bool opened = waitForFile(dir + "/opened");
  ::kill(pid, SIGTERM);
  status = waitFor(pid, 10s);
  ASSERT_TRUE(opened) << read(outPath);
  EXPECT_EQ(read(dir + "/opened").rfind(base + "/authorize?", 0), 0u);
  EXPECT_EQ(read(dir + "/opener-fds"), "0\n1\n2\n");
  const std::string openerEnv = read(dir + "/opener-env");
  EXPECT_FALSE(hasVariable(openerEnv, "TESSOLVANE_API_KEY")) << openerEnv;
  EXPECT_TRUE(hasVariable(openerEnv, "DISPLAY")) << openerEnv;
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << read(outPath);
}

}  // namespace
}  // namespace tessolvane
