/*
 * Runs `init` from its command line to its results and checks the exit code, both output streams,
 * the files under the home folder and the requests the server received. The fixture gives the
 * server two tools, which is where the count of 2 in the expected reports comes from. Most
 * scenarios differ in three inputs: the credential at hand, whether stdin is a terminal, and what
 * the home folder already holds. Where a test runs the command twice, the second run depends on
 * the files left by the first.
 */
#include "cmd/tessolvane/agents/init.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/agents/setup_skills.hpp"
#include "cmd/tessolvane/testing/fake_agents.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;
using testing::FakeAgentsTest;

// Checks the wording alone, without a server. The rows with counts 0 and unset show that 0 is
// printed while a missing count drops the phrase.
TEST(DescribeAuth, EachOutcome) {
  struct Case {
    initAuth auth;
    std::string want;
  };
  const Case cases[] = {
      {{"logged_in", "api_key", "saved", std::nullopt, ""}, "Signed in."},
      {{"signed_in", "api_key", "env", 12, ""},
       "Signed in (TESSOLVANE_API_KEY, 12 tools available)."},
      {{"signed_in", "api_key", "flag", 0, ""}, "Signed in (--api-key, 0 tools available)."},
      {{"signed_in", "api_key", "saved", std::nullopt, ""}, "Signed in (saved API key)."},
      {{"signed_in", "oauth", "saved", 3, ""}, "Signed in (saved sign-in, 3 tools available)."},
      {{"not_signed_in", "", "", std::nullopt, "x"},
       "Not signed in: run `tessolvane login` in a terminal, or export TESSOLVANE_API_KEY."},
      {{"skipped", "", "", std::nullopt, "--no-login: not signed in"},
       "Sign-in skipped (--no-login)."},
      {{"failed", "api_key", "env", std::nullopt, "boom"}, "Sign-in failed: boom"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeAuth(c.auth), c.want);
}

class InitTest : public FakeAgentsTest {
 protected:
  // The base setup has to run first, as it prepares the `server` used here. Each test may then
  // override the answer to `tools/list`.
  void SetUp() override {
    FakeAgentsTest::SetUp();
    server.setCatalogue({{"google_serp_scrape", "Google results.", "{}", Answer::toolText("x")},
                         {"web_search", "Search the web.", "{}", Answer::toolText("x")}});
  }
  std::string sharedSkill() const { return path(home, ".agents/skills/tessolvane-cli/SKILL.md"); }
  // The skill's shared file as the report shows it under the home folder.
  static std::string sharedSkillShown() {
    return path("~", ".agents/skills/tessolvane-cli/SKILL.md");
  }
  // The closing text is split in two because the sign-in hint is printed between `tail` and
  // `restart` when the user is not signed in.
  static const std::string& tail() {
    static const std::string text =
        "\nTry it:\n  tessolvane serp \"best running shoes\" --country GB --json\n";
    return text;
  }
  static const std::string& restart() {
    static const std::string text =
        "Restart any agent that is already running, then ask it for \"the top Google results "
        "for best running shoes in the UK\".\n";
    return text;
  }
};

TEST_F(InitTest, NoCredentialWithoutATerminalStillInstallsTheSkill) {
  Outcome o = go({"init"});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.out,
            "Not signed in: run `tessolvane login` in a terminal, or export TESSOLVANE_API_KEY.\n"
            "Tessolvane skill (tessolvane-cli):\n"
            "  created    " +
                sharedSkillShown() + "  (other agents (~/.agents/skills))\n");
  // The failure goes to standard error, and the "Try it" text is missing from standard output
  // because a failed run returns before printing it.
  EXPECT_EQ(o.err,
            "error: not signed in to Tessolvane (the skills were installed)\nhint: Run "
            "`tessolvane login` in a terminal, or set TESSOLVANE_API_KEY, then re-run "
            "`tessolvane init`.\n");
  EXPECT_EQ(read(sharedSkill()), renderSkill());
  // With no credential and no terminal, neither the credential check nor a sign-in contacts the
  // server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(InitTest, WorkingKeyFromTheEnvironmentRegistersWithTheKeyReference) {
  vars["TESSOLVANE_API_KEY"] = "tsk_env_key";
  // The folders alone make the two agents detectable; no `--agent` is passed.
  std::filesystem::create_directories(home + "/.codex");
  std::filesystem::create_directories(home + "/.cursor");
  Outcome o = go({"init", "--mcp", "--json"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  // The source `env` comes from the variable, and the 2 is the size of the fixture's catalogue.
  EXPECT_EQ(json::write(*doc->get("auth")),
            R"({"status":"signed_in","method":"api_key","source":"env","tools_available":2})");
  EXPECT_EQ(doc->get("ok")->boolean(), true);
  EXPECT_EQ(doc->get("try")->text(), "tessolvane serp \"best running shoes\" --country GB --json");
  EXPECT_FALSE(doc->has("error"));

  // Codex and Cursor were detected: one shared skill copy, two MCP entries.
  ASSERT_EQ(doc->get("skills")->size(), 1u);
  EXPECT_EQ(json::write(*doc->get("skills")->items()[0].get("agents")), R"(["codex","cursor"])");
  const auto& mcp = doc->get("mcp")->items();
  ASSERT_EQ(mcp.size(), 2u);
  EXPECT_EQ(mcp[0].get("auth")->text(), "api_key_env");
  EXPECT_EQ(read(home + "/.codex/config.toml"), codexBlock("", mcpURL(), true));
  EXPECT_NE(read(home + "/.cursor/mcp.json").find("${env:TESSOLVANE_API_KEY}"), std::string::npos);
  // The files must refer to the variable and not contain its value, so the key is searched for in
  // both.
  EXPECT_EQ(read(home + "/.codex/config.toml").find("tsk_env_key"), std::string::npos);
  EXPECT_EQ(read(home + "/.cursor/mcp.json").find("tsk_env_key"), std::string::npos);

  // The text lines went to standard error.
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')),
            "Signed in (TESSOLVANE_API_KEY, 2 tools available).");
  EXPECT_NE(o.err.find("Tessolvane MCP server: " + mcpURL() + "\n"), std::string::npos);
  // The progress output is set to quiet, which drops the closing note that the setup report would
  // otherwise add.
  EXPECT_EQ(o.err.find("restart any agent"), std::string::npos);

  // With --quiet they do not appear at all.
  o = go({"init", "--json", "--quiet"});
  EXPECT_EQ(o.code, 0);
  // Quiet JSON mode sends the progress to the discarding stream, leaving the document on standard
  // output as the sole output.
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(json::parse(o.out).ok());
}

TEST_F(InitTest, RefusedKeyFromTheEnvironmentIsNotReplaced) {
  vars["TESSOLVANE_API_KEY"] = "bad";
  // A 401 is classified as exit code 3, the one case that could lead to a new sign-in. The source
  // `env` is what stops it.
  server.onMethod("tools/list", Answer::http(401, R"({"error":"unauthorized"})"));
  bool browserOpened = false;
  // The run has a terminal and no `-y`, so a browser sign-in would be allowed; the replaced
  // `openBrowser` records whether it was tried.
  Outcome o = go({"init", "--json"}, "", true, [&](env& e) {
    e.openBrowser = [&](const std::string&) {
      browserOpened = true;
      return base::Error{};
    };
  });
  EXPECT_EQ(o.code, 3);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  const json::Value* auth = doc->get("auth");
  EXPECT_EQ(auth->get("status")->text(), "failed");
  EXPECT_EQ(auth->get("method")->text(), "api_key");
  EXPECT_EQ(auth->get("source")->text(), "env");
  // Both messages come from the same failure, so they have to match exactly.
  EXPECT_EQ(auth->get("message")->text(), doc->get("error")->get("message")->text());
  EXPECT_EQ(doc->get("exit_code")->text(), "3");
  // A failed sign-in does not stop the skill from being installed.
  EXPECT_EQ(doc->get("skills")->items().at(0).get("status")->text(), "created");
  EXPECT_FALSE(browserOpened);
  // Requests to other paths would mean that a sign-in had begun.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/mcp");
}

TEST_F(InitTest, RefusedSavedSignInStartsTheBrowserSignInAgain) {
  // The saved key names this server's URL. Being neither from the environment nor from a flag, it
  // may be replaced once refused.
  writeCredentials(R"({"version":1,"auth_type":"api_key","base_url":")" + server.url() +
                   R"(","api_key":"old","saved_at":"2026-01-01T00:00:00Z"})");
  server.onMethod("tools/list", Answer::http(401, R"({"error":"unauthorized"})"));
  Outcome o = go({"init", "--json"}, "", true);
  // The stand-in offers no sign-in here, so the new sign-in fails after it started.
  EXPECT_NE(o.code, 0);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("auth")->get("status")->text(), "failed");
  bool discovery = false;
  for (const auto& r : server.requests()) {
    // A request for a discovery document is the sign that the browser sign-in was started, even
    // though it cannot finish.
    if (r.path.starts_with("/.well-known/")) discovery = true;
  }
  EXPECT_TRUE(discovery);

  // Without a terminal it is not started.
  server.clearRequests();
  o = go({"init", "--json"});
  EXPECT_EQ(o.code, 3);
  // The same refused key now ends as `not_signed_in` instead of `failed`, because the run has no
  // terminal.
  EXPECT_EQ(json::parse(o.out)->get("auth")->get("status")->text(), "not_signed_in");
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/mcp");
}

TEST_F(InitTest, NoLogin) {
  Outcome o = go({"init", "--no-login", "--agent", "codex"});
  // A skipped sign-in is not a failure, so the run ends with 0 and prints the hint to sign in
  // first.
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Sign-in skipped (--no-login).\n"
            "Tessolvane skill (tessolvane-cli):\n"
            "  created    " +
                sharedSkillShown() + "  (Codex)\n" + tail() +
                "  (sign in first: tessolvane login, or export TESSOLVANE_API_KEY)\n" + restart());
  EXPECT_EQ(o.err, "");

  // A working credential is still checked and reported.
  vars["TESSOLVANE_API_KEY"] = "good";
  o = go({"init", "--no-login", "--agent", "codex"});
  EXPECT_EQ(o.code, 0);
  // The second run finds the file written by the first one, hence `unchanged`, and the sign-in
  // hint is gone because the key works.
  EXPECT_EQ(o.out,
            "Signed in (TESSOLVANE_API_KEY, 2 tools available).\n"
            "Tessolvane skill (tessolvane-cli):\n"
            "  unchanged  " +
                sharedSkillShown() + "  (Codex)\n" + tail() + restart());
}

TEST_F(InitTest, SavesAnAPIKey) {
  Outcome o = go({"init", "--api-key=tsk_new", "--agent", "claude-code", "--json"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  // There is no `tools_available` here: a new sign-in reports the saved method without counting
  // tools.
  EXPECT_EQ(json::write(*doc->get("auth")),
            R"({"status":"logged_in","method":"api_key","source":"saved"})");
  EXPECT_NE(readCredentials().find("\"tsk_new\""), std::string::npos);
  // The new key is sent to the server during the login itself, since `--api-key` skips the check
  // of existing credentials.
  EXPECT_EQ(server.calls("tools/list").at(0).header("X-API-Key"), "tsk_new");
  EXPECT_TRUE(exists(home + "/.claude/skills/tessolvane-cli/SKILL.md"));
  // The sign-in's own report went to the progress on standard error.
  EXPECT_NE(o.err.find("\"auth_method\": \"api_key\""), std::string::npos) << o.err;
}

TEST_F(InitTest, MCPWithOnlyTheSharedFolder) {
  // The shared folder is dropped from the MCP list, which leaves it empty, so the step prints a
  // note and the `mcp` field stays out of the document.
  Outcome o = go({"init", "--no-login", "--mcp", "--agent", "agents", "--json"});
  EXPECT_EQ(o.code, 0);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_FALSE(doc->has("mcp"));
  EXPECT_NE(o.err.find("MCP: no Codex, Claude Code or Cursor configuration found; skipped (see "
                       "`tessolvane setup mcp --help`).\n"),
            std::string::npos)
      << o.err;
}

TEST_F(InitTest, FailuresComeInOrder) {
  // A failed MCP registration (exit 1) comes before "not signed in" (exit 3).
  write(home + "/.cursor/mcp.json", "{,}");
  Outcome o = go({"init", "--mcp", "--agent", "cursor"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("  Cursor       failed    " + path("~", ".cursor/mcp.json") + "\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "error: could not register Tessolvane with cursor");

  // A skills error comes before both.
  std::filesystem::remove(sharedSkill());
  std::filesystem::create_directories(sharedSkill());
  o = go({"init", "--mcp", "--agent", "cursor", "--json"});
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("error")->get("type")->text(), "error");
  const json::Value& skill = doc->get("skills")->items().at(0);
  EXPECT_EQ(skill.get("status")->text(), "failed");
  // The target's note and the final error agree, which shows that the skill error was picked over
  // the MCP failure.
  EXPECT_EQ(skill.get("note")->text(), doc->get("error")->get("message")->text());
}

TEST_F(InitTest, UsageFailures) {
  struct Case {
    std::vector<std::string> words;
    bool stdinTTY;
    std::string err;
  };
  // The third case needs a terminal, because without one a key could come from stdin and the check
  // would not fire.
  const Case cases[] = {
      {{"init", "now"}, false, "error: init takes no arguments; choose agents with --agent"},
      {{"init", "--agent", "bogus"},
       false,
       "error: unknown agent \"bogus\"; choose from: codex, claude-code, cursor, agents, all"},
      {{"init", "-y", "--api-key"},
       true,
       "error: init -y --api-key needs the key without prompting: pass --api-key=KEY or set "
       "TESSOLVANE_API_KEY"},
  };
  for (const Case& c : cases) {
    Outcome o = go(c.words, "", c.stdinTTY);
    EXPECT_EQ(o.code, 2);
    // Compares just the start of standard error, so text after the message does not matter.
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
  }
  // Neither the skill folder nor a request exists after the three runs, so the arguments are
  // rejected before the first step with an effect.
  EXPECT_FALSE(exists(home + "/.agents"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessolvane
