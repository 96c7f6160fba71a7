// `setup mcp`: registering the service's MCP server with Codex, Claude Code and Cursor, and the
// pieces that `init --mcp` and `uninstall --mcp` share with it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/agents/agents.hpp"
#include "cmd/tessolvane/agents/codex_toml.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace json {
class Value;
}

namespace tessolvane {

struct env;
struct invocation;

// The name of the entry in every agent's configuration.
inline constexpr std::string_view mcpServerName = "tessolvane";
// The variable the entries refer to; the key itself is never written.
inline constexpr std::string_view apiKeyVariable = "TESSOLVANE_API_KEY";

struct mcpOptions {
  bool apiKeyEnv = false;    // authenticate with $TESSOLVANE_API_KEY
  bool force = false;        // replace a different existing entry
  bool interactive = false;  // standard input is a terminal
};

// What happened for one agent.
struct mcpTarget {
  std::string agent;
  std::string status;  // added, unchanged, exists, failed, skipped
  std::string method;
  std::string auth;
  std::string path;
  std::optional<externalResult> command;
  std::string message;
  std::string warning;
  std::string nextStep;
};
json::Value mcpTargetJSON(const mcpTarget& t);

// The MCP URL: the base URL (flag, variable, saved record, default) followed by "/mcp".
base::Result<std::string> mcpURL(const invocation& inv);

// One target per agent, in the given order; every problem is inside a target.
std::vector<mcpTarget> setupMCP(const base::Context& ctx, const env& e, const std::string& home,
                                const std::vector<std::string>& agents, const std::string& url,
                                const mcpOptions& opts);
// The failure of a set-up in which some agent failed.
std::optional<failure> mcpFailure(const std::vector<mcpTarget>& targets);
// The text report.
void printMCPTargets(const output& out, const std::string& home, const std::string& url,
                     const std::vector<mcpTarget>& targets, std::string_view goos);

// The "error" object of the failure document, for commands that write their own report.
json::Value failureErrorJSON(const failure& f);

// Whether two MCP URLs name the same server: equal once trailing slashes are removed.
bool sameMCPURL(std::string_view a, std::string_view b);

// ---- Codex -----------------------------------------------------------------------------------

std::string codexConfigPath(const env& e, const std::string& home);

struct codexEntry {
  bool exists = false;
  std::string type;
  std::string url;
  std::optional<std::string> bearerVar;
  base::Error err;
};
// What `codex mcp get tessolvane --json` shows.
codexEntry codexExisting(const base::Context& ctx, const env& e, const std::string& codexPath);
bool codexMatches(const codexEntry& entry, std::string_view wantURL, const mcpOptions& opts);

// Whether config.toml's entry is the requested one: a table without sub-tables whose url and
// key reference follow the match rule.
bool codexEntryMatches(const codexTomlEntry& entry, std::string_view wantURL,
                       const mcpOptions& opts);
// The same, reading the content as TOML (a file that is not valid TOML matches nothing).
bool codexFileEntryMatches(std::string_view content, std::string_view wantURL,
                           const mcpOptions& opts);
// The block appended to config.toml after `content`.
std::string codexBlock(std::string_view content, std::string_view url, bool apiKeyEnv);

struct fileOutcome {
  std::string status;
  std::string message;
  base::Error err;
};
fileOutcome appendCodexConfig(const std::string& path, const std::string& url,
                              const mcpOptions& opts);
mcpTarget setupCodexMCP(const base::Context& ctx, const env& e, const std::string& home,
                        const std::string& url, const mcpOptions& opts);

// ---- Claude Code -----------------------------------------------------------------------------

// .claude.json in CLAUDE_CONFIG_DIR, else in the home folder.
std::string claudeUserConfig(const env& e, const std::string& home);
struct claudeEntry {
  std::string url;
  std::map<std::string, std::string> headers;
};
// The tessolvane server of that file; none when the file is missing or does not fit.
std::optional<claudeEntry> claudeExisting(const std::string& path);
bool claudeHeadersMatch(const std::map<std::string, std::string>& headers, bool apiKeyEnv);
mcpTarget setupClaudeMCP(const base::Context& ctx, const env& e, const std::string& home,
                         const std::string& url, const mcpOptions& opts);

// ---- Cursor ----------------------------------------------------------------------------------

std::string cursorConfigPath(const env& e, const std::string& home);

// A JSON object held as its keys in first-seen order and each key's value as raw JSON text.
class orderedObject {
 public:
  // A repeated key keeps its first place and its last value.
  static base::Result<orderedObject> parse(std::string_view text);
  const std::string* get(std::string_view key) const;
  // A new key is appended; an existing one keeps its place.
  void set(const std::string& key, std::string raw);
  void remove(std::string_view key);
  const std::vector<std::string>& keys() const { return keys_; }
  // Compact: no white space between members, each value exactly as held.
  std::string marshal() const;

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::string, std::less<>> values_;
};

// The entry written for Cursor, compact.
std::string cursorEntry(std::string_view url);
fileOutcome mergeCursorConfig(const std::string& path, const std::string& url, bool force);
mcpTarget setupCursorMCP(const env& e, const std::string& home, const std::string& url,
                         const mcpOptions& opts);

}  // namespace tessolvane
