/*
 * Tests the two pure parts of the Codex setup: the text of the appended block and the rule that
 * decides whether config.toml already holds the requested entry. Neither needs a codex program or
 * a file on disk. The rule is tested from raw text through readCodexToml, so the cases cover the
 * parser and the comparison together.
 */
#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessolvane {
namespace {

// Whether config.toml's content holds the requested entry (content that is not valid TOML holds
// none).
bool codexFileEntryMatches(std::string_view content, std::string_view wantURL,
                           const mcpOptions& opts) {
  // The parse result is tested first, so invalid content gives false and the entry is not
  // dereferenced.
  auto entry = readCodexToml(content);
  return entry.ok() && codexEntryMatches(*entry, wantURL, opts);
}

TEST(CodexBlock, StartsOnItsOwnLineAfterAnEmptyLine) {
  const std::string body =
      "# Added by `tessolvane setup mcp`\n[mcp_servers.tessolvane]\nurl = "
      "\"https://x.test/mcp?a=1\\u0026b=\\u003c\"\ntool_timeout_sec = 120\n";
  EXPECT_EQ(codexBlock("", "https://x.test/mcp?a=1&b=<", false), body);
  // One line feed ends the unfinished line and the second makes the empty line; the next case
  // already ends its line and needs just one.
  EXPECT_EQ(codexBlock("model = \"o3\"", "https://x.test/mcp?a=1&b=<", false), "\n\n" + body);
  EXPECT_EQ(codexBlock("model = \"o3\"\n", "https://x.test/mcp?a=1&b=<", false), "\n" + body);
  EXPECT_EQ(codexBlock("", "https://x.test/mcp", true),
            "# Added by `tessolvane setup mcp`\n[mcp_servers.tessolvane]\nurl = "
            "\"https://x.test/mcp\"\nbearer_token_env_var = \"TESSOLVANE_API_KEY\"\n"
            "tool_timeout_sec = 120\n");
}

// Each row gives the file's content, whether the key option is set, and the expected answer. The
// first two rows share their content and differ only in the option, so an entry without a key
// reference fits one request and not the other. They also show that a trailing slash is ignored,
// while a later row shows that X.test and x.test are not treated as equal.
TEST(CodexFileEntry, MatchRule) {
  const std::string url = "https://x.test/mcp";
  struct Case {
    std::string content;
    bool apiKeyEnv;
    bool want;
  };
  const Case cases[] = {
      {"[mcp_servers.\"tessolvane\"]\nurl = \"https://x.test/mcp/\"\n", false, true},
      {"[mcp_servers.\"tessolvane\"]\nurl = \"https://x.test/mcp/\"\n", true, false},
      {" [ mcp_servers . 'tessolvane' ] # mine\r\nurl = 'https://x.test/mcp' # c\r\n"
       "bearer_token_env_var = \"TESSOLVANE_API_KEY\"\r\n",
       true, true},
      // A bearer line with an empty value counts as none.
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\nbearer_token_env_var = ''\n", false,
       true},
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\nbearer_token_env_var = \"OTHER\"\n",
       true, false},
      // The next table ends the entry.
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\n[other]\nurl = "
       "\"https://y.test\"\n",
       false, true},
      {"[mcp_servers.tessolvane]\nurl = \"https://X.test/mcp\"\n", false, false},
      {"[mcp_servers.tessolvane]\nenabled = true\n", false, false},
      // Every spelling of the entry is read as TOML reads it.
      {"mcp_servers.tessolvane.url = \"https://x.test/mcp\"\n", false, true},
      {"[mcp_servers]\ntessolvane = { url = 'https://x.test/mcp' }\n", false, true},
      {"mcp_servers = { tessolvane = { url = \"https://x.test/mcp\" } }\n", false, true},
      {"[mcp_servers.tessolvane]\nurl = \"\"\"\nhttps://x.test/mcp\"\"\"\n", false, true},
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/\\u006dcp\"\n", false, true},
      // A sub-table (env, http_headers) makes the entry more than a URL and a key reference.
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\n[mcp_servers.tessolvane.env]\n"
       "A = \"b\"\n",
       false, false},
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\nmcp_servers.tessolvane.x = 1\n",
       false, false},
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\nbearer_token_env_var = 1\n", false,
       false},
      // Not valid TOML: nothing can be verified.
      {"[mcp_servers.tessolvane]\nurl = \"https://old.test/mcp\"\nurl = \"https://x.test/mcp\"\n",
       false, false},
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/mcp\"\n[mcp_servers.tessolvane]\n", false,
       false},
      {"[mcp_servers.tessolvane]\nurl = \"https://x.test/\\q\"\n", false, false},
  };
  for (const Case& c : cases) {
    // The options are filled by position, so a change in the field order of mcpOptions would alter
    // these cases without a compile error. The two fields set to false play no part in the match
    // rule. A failing row prints its content, as the rows have no names.
    EXPECT_EQ(codexFileEntryMatches(c.content, url, mcpOptions{c.apiKeyEnv, false, false}), c.want)
        << c.content;
  }
}

}  // namespace
}  // namespace tessolvane
