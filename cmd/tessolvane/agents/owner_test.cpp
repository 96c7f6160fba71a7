// Whole-program tests of the set-up commands run as root over a user's files (`sudo -E
// tessolvane ...`, or any run as root with the user's HOME): what they rewrite stays the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/testing/fake_agents.hpp"

namespace tessolvane {
namespace {

using testing::FakeAgentsTest;

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

std::pair<uid_t, gid_t> ownerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_uid, st.st_gid};
}

class OwnerTest : public FakeAgentsTest {};

TEST_F(OwnerTest, SetupMCPAsRootKeepsTheUsersCodexConfigTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a configuration file owned by another user";
  const std::string codexDir = home + "/.codex";
  const std::string config = codexDir + "/config.toml";
  write(config, "model = \"o3\"\n", 0640);
  ASSERT_EQ(::chown(codexDir.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown(config.c_str(), kUser, kGroup), 0);

  Outcome o = go({"setup", "mcp", "--agent", "codex"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(read(config), "model = \"o3\"\n" + codexBlock("model = \"o3\"\n", mcpURL(), false));
  EXPECT_EQ(ownerOf(config), std::make_pair(kUser, kGroup));
  EXPECT_EQ(modeOf(config), 0640u);
  // No temporary file of root's is left beside it.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(codexDir)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace tessolvane
