// uninstall run as a user runs it, at a terminal: the files it removes are the files as they are
// when the question has been answered, not as they were when the plan was made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/fake_agents.hpp"
#include "cmd/tessolvane/testing/terminal.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;

void appendFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << text;
}

class UninstallAtATerminal : public testing::FakeAgentsTest {
 protected:
  void SetUp() override {
    FakeAgentsTest::SetUp();
    // No codex, no claude on PATH.
    environment = {"HOME=" + home, "PATH=" + bin, "TESSOLVANE_CONFIG_DIR=" + configDir,
                   "TESSOLVANE_BASE_URL=" + server.url()};
  }

  // Runs the program at a terminal to its end; what the terminal showed, and the exit code
  // (-1 when it did not end by itself).
  std::pair<std::string, int> runToEnd(const std::vector<std::string>& words) {
    int terminal = -1;
    const pid_t pid = testing::startOnTerminal(TESSOLVANE_EXE, words, environment, &terminal);
    if (pid <= 0) return {"could not start", -1};
    std::string out;
    const std::optional<int> status = testing::finish(pid, terminal, out, 20s);
    ::close(terminal);
    if (!status || !WIFEXITED(*status)) return {out, -1};
    return {out, WEXITSTATUS(*status)};
  }

  std::vector<std::string> environment;
};

TEST_F(UninstallAtATerminal, ChangesMadeWhileTheQuestionIsOpenAreKept) {
  const std::string config = home + "/.codex/config.toml";
  const std::string skill = home + "/.agents/skills/tessolvane-cli/SKILL.md";
  std::filesystem::create_directories(home + "/.codex");
  const std::string mine = "model = \"o3\"\n";
  appendFile(config, mine);
  // The set-up as a user makes it: the skill, and the server entry appended to config.toml.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"setup", "skills", "--agent", "codex"},
        std::vector<std::string>{"setup", "mcp", "--agent", "codex"}}) {
    const auto [out, code] = runToEnd(words);
    ASSERT_EQ(code, 0) << out;
  }
  ASSERT_NE(read(config), mine);
  const std::string installedSkill = read(skill);
  ASSERT_NE(installedSkill, "");

  int terminal = -1;
  const pid_t pid = testing::startOnTerminal(
      TESSOLVANE_EXE, {"uninstall", "--mcp", "--keep-binary"}, environment, &terminal);
  ASSERT_GT(pid, 0);
  std::string out;
  ASSERT_TRUE(testing::awaitPrompt(pid, terminal, out, "Continue? [y/N] ", 10s)) << out;
  EXPECT_NE(out.find("  mcp  ~/.codex/config.toml\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  skill  ~/.agents/skills/tessolvane-cli/SKILL.md\r\n"), std::string::npos)
      << out;

  // While the question is open: Codex adds a server, and the user edits the skill.
  const std::string other = "\n[mcp_servers.other]\nurl = \"https://other.test/mcp\"\n";
  appendFile(config, other);
  appendFile(skill, "Prefer the stored answers.\n");
  ASSERT_EQ(::write(terminal, "y\n", 2), 2);

  const std::optional<int> status = testing::finish(pid, terminal, out, 20s);
  ::close(terminal);
  ASSERT_TRUE(status.has_value()) << "the program did not end: " << out;
  ASSERT_TRUE(WIFEXITED(*status)) << out;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << out;

  // The new server is there and our block is gone.
  EXPECT_EQ(read(config), mine + other);
  EXPECT_NE(out.find("  mcp          removed   ~/.codex/config.toml\r\n"), std::string::npos)
      << out;
  // The edited skill stays, with its note.
  EXPECT_EQ(read(skill), installedSkill + "Prefer the stored answers.\n");
  EXPECT_NE(out.find("  skill        kept      ~/.agents/skills/tessolvane-cli/SKILL.md\r\n"
                     "               this file was edited; left as is (--force removes it)\r\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tessolvane
