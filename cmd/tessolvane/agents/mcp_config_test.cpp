/*
 * Runs the mcp-config command through the shared fixture and compares its exit code, standard
 * output and standard error with exact expected text. The first tests cover the full listing,
 * single clients and aliases, then come the usage errors. The last ones check where the base URL
 * comes from and how its characters are escaped. Several tests run the command more than once and
 * read out() and err() after each run, so those must hold the latest run's text alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/tessolvane/testing/agents_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::AgentsTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Ends without a line feed, as jsonSnippet does. The tests add the "\n" that printClientConfig
// prints after a snippet.
const std::string cursorSnippet = R"({
  "mcpServers": {
    "tessolvane": {
      "headers": {
        "X-API-Key": "${env:TESSOLVANE_API_KEY}"
      },
      "url": "https://tessolvane.com/mcp"
    }
  }
})";

using MCPConfigTest = AgentsTest;

// The opening match covers the URL line, the blank line and the first heading at once, so a change
// to the spacing between blocks fails here.
TEST_F(MCPConfigTest, AllClientsInText) {
  ASSERT_EQ(run({"mcp-config"}), 0) << err();
  const std::string text = out();
  EXPECT_THAT(text, StartsWith("Tessolvane MCP server: https://tessolvane.com/mcp\n\n== Claude "
                               "(claude.ai and Claude Desktop) (tessolvane mcp-config claude) "
                               "==\nOpen Customize > Connectors"));
  // A block begins with a blank line and "== ", so counting that separator counts the clients. The
  // search resumes at p + 1 to move past the match just found; starting again at p would loop
  // forever.
  size_t blocks = 0;
  for (size_t p = text.find("\n\n== "); p != std::string::npos; p = text.find("\n\n== ", p + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 6u);
  EXPECT_THAT(text, HasSubstr("== OpenAI Codex CLI (tessolvane mcp-config codex) ==\n"
                              "Append to ~/.codex/config.toml and export TESSOLVANE_API_KEY in the "
                              "shell that starts Codex.\n"
                              "[mcp_servers.tessolvane]\n"
                              "url = \"https://tessolvane.com/mcp\"\n"
                              "bearer_token_env_var = \"TESSOLVANE_API_KEY\"\n"
                              "tool_timeout_sec = 120\n"));
  // The line feeds on both sides show that the snippet starts on a line of its own and is followed
  // by a line end.
  EXPECT_THAT(text, HasSubstr("\n" + cursorSnippet + "\n"));
  EXPECT_EQ(err(), "");
}

// The blanks and the capital in " Cursor " check that the name is trimmed and lowered before the
// lookup.
TEST_F(MCPConfigTest, OneClientPrintsOnlyTheSnippet) {
  ASSERT_EQ(run({"mcp-config", " Cursor "}), 0);
  EXPECT_EQ(out(), cursorSnippet + "\n");
  EXPECT_EQ(err(),
            "# Add this entry to ~/.cursor/mcp.json and export TESSOLVANE_API_KEY in your shell. "
            "Cursor uses the API key; browser sign-in is not available there.\n");

  // --quiet removes the instructions from standard error but must leave the snippet untouched,
  // since that is the result of the command.
  ASSERT_EQ(run({"mcp-config", "cursor", "--quiet"}), 0);
  EXPECT_EQ(out(), cursorSnippet + "\n");
  EXPECT_EQ(err(), "");

  ASSERT_EQ(run({"mcp-config", "claude-code"}), 0);
  EXPECT_EQ(out(),
            "claude mcp add --transport http --scope user tessolvane https://tessolvane.com/mcp\n"
            "\n"
            "# Headless or CI (API key from the environment instead of browser sign-in):\n"
            "# (single quotes: Claude Code expands ${TESSOLVANE_API_KEY} when it connects, so the "
            "key is never written to its config)\n"
            "# claude mcp add --transport http --scope user tessolvane https://tessolvane.com/mcp "
            "--header "
            "'X-API-Key: ${TESSOLVANE_API_KEY}'\n");
}

TEST_F(MCPConfigTest, Aliases) {
  // Unlike cursorSnippet, this text includes the final line feed, so it can be compared with out()
  // directly.
  const std::string vscode = R"({
  "inputs": [
    {
      "description": "Tessolvane API key",
      "id": "tessolvane-api-key",
      "password": true,
      "type": "promptString"
    }
  ],
  "servers": {
    "tessolvane": {
      "headers": {
        "X-API-Key": "${input:tessolvane-api-key}"
      },
      "type": "http",
      "url": "https://tessolvane.com/mcp"
    }
  }
}
)";
  // An alias, a mixed-case alias and the id itself must all give the same output.
  for (std::string word : {"code", "VS-Code", "vscode"}) {
    ASSERT_EQ(run({"mcp-config", word}), 0) << word;
    EXPECT_EQ(out(), vscode) << word;
  }
  // The whole output for this client is the URL, because its snippet is nothing more than the URL.
  for (std::string word : {"claude.ai", "Claude-Desktop", "claude-ai"}) {
    ASSERT_EQ(run({"mcp-config", word}), 0) << word;
    EXPECT_EQ(out(), "https://tessolvane.com/mcp\n") << word;
  }
  ASSERT_EQ(run({"mcp-config", "openai", "--quiet"}), 0);
  EXPECT_THAT(out(), StartsWith("[mcp_servers.tessolvane]\n"));
}

TEST_F(MCPConfigTest, UsageFailures) {
  // The word count is checked before the base URL is formed.
  probe.vars["TESSOLVANE_BASE_URL"] = "ftp://nowhere";
  EXPECT_EQ(run({"mcp-config", "cursor", "claude"}), 2);
  EXPECT_THAT(err(), StartsWith("error: mcp-config takes at most one client name: claude, "
                                "claude-code, cursor, vscode, codex, chatgpt\n"));
  // The variable has to go before the next run: the base URL is formed before the client name is
  // looked up, so a bad one would hide the unknown-client error.
  probe.vars.erase("TESSOLVANE_BASE_URL");

  // With --json the error is a document on standard output, and the exit code is still 2.
  EXPECT_EQ(run({"mcp-config", "Vim", "--json"}), 2);
  auto doc = json::parse(out());
  ASSERT_TRUE(doc.ok()) << out();
  EXPECT_EQ(doc->get("error")->get("message")->text(),
            "unknown client \"Vim\"; choose one of: claude, claude-code, cursor, vscode, codex, "
            "chatgpt");
}

TEST_F(MCPConfigTest, BaseURLFromFlagOrSavedRecord) {
  // The slash at the end of the flag's value checks that it is not doubled before "mcp".
  ASSERT_EQ(run({"mcp-config", "--json", "--base-url", "https://example.com/base/"}), 0) << err();
  auto doc = json::parse(out());
  ASSERT_TRUE(doc.ok()) << out();
  const std::string url = "https://example.com/base/mcp";
  EXPECT_EQ(doc->get("mcp_url")->text(), url);
  EXPECT_TRUE(doc->get("ok")->boolean());
  const auto& clients = doc->get("clients")->items();
  ASSERT_EQ(clients.size(), 6u);
  const std::vector<std::string> ids = {"claude", "claude-code", "cursor",
                                        "vscode", "codex",       "chatgpt"};
  for (size_t i = 0; i < clients.size(); ++i) {
    const json::Value& c = clients[i];
    const std::string id = c.get("id")->text();
    EXPECT_EQ(id, ids[i]);
    EXPECT_THAT(c.get("snippet")->text(), HasSubstr(url)) << id;
    // The three conditions below tie the fields together: config goes with the json format, while
    // file is also present for codex, whose snippet is TOML.
    const bool isJSON = id == "cursor" || id == "vscode";
    EXPECT_EQ(c.has("config"), isJSON) << id;
    EXPECT_EQ(c.get("format")->text() == "json", isJSON) << id;
    EXPECT_EQ(c.has("file"), isJSON || id == "codex") << id;
    // The members are read in document order, which shows that id and name lead instead of the
    // keys being sorted; sorted, "config" or "format" would come first.
    std::vector<std::string> keys;
    for (const auto& m : c.members()) keys.push_back(m.first);
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys[1], "name");
  }
  // Index 2 is cursor. Its config is a nested value, not a string holding JSON, so a program can
  // merge it without parsing the snippet.
  EXPECT_EQ(
      json::write(*clients[2].get("config")),
      R"({"mcpServers":{"tessolvane":{"headers":{"X-API-Key":"${env:TESSOLVANE_API_KEY}"},"url":"https://example.com/base/mcp"}}})");

  // A saved record's base URL counts whenever there is one; an unreadable record is ignored.
  write(
      dir + "/config/credentials.json",
      R"({"version":1,"auth_type":"api_key","base_url":"https://saved.example","api_key":"k","saved_at":"2026-12-01T00:00:00Z"})",
      0600);
  // No flag is given, so the saved address must win over the default one.
  ASSERT_EQ(run({"mcp-config", "chatgpt", "--quiet"}), 0) << err();
  EXPECT_EQ(out(), "https://saved.example/mcp\n");
  if (kModes) {
    // Widening the mode to 0644 is enough for the record to be disregarded: the default address
    // returns and the run still succeeds.
    std::filesystem::permissions(dir + "/config/credentials.json", std::filesystem::perms(0644));
    ASSERT_EQ(run({"mcp-config", "chatgpt", "--quiet"}), 0) << err();
    EXPECT_EQ(out(), "https://tessolvane.com/mcp\n");
  }
}

TEST_F(MCPConfigTest, HTMLCharactersAreEscapedInJSONSnippetsOnly) {
  ASSERT_EQ(run({"mcp-config", "--json", "--base-url", "https://example.com/a&b"}), 0) << err();
  auto doc = json::parse(out());
  ASSERT_TRUE(doc.ok()) << out();
  const auto& clients = doc->get("clients")->items();
  EXPECT_THAT(clients[2].get("snippet")->text(),
              HasSubstr(R"("url": "https://example.com/a\u0026b/mcp")"));
  // Index 4 is codex, where the & must stay as it is.
  EXPECT_THAT(clients[4].get("snippet")->text(),
              HasSubstr("url = \"https://example.com/a&b/mcp\""));
}

}  // namespace
}  // namespace tessolvane
