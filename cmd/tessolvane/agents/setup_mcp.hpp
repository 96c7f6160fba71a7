// `setup mcp`: registering the service's MCP server with Codex, Claude Code and Cursor (one file
// per agent beside this one), and the pieces that `init --mcp` and `uninstall --mcp` share with it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/agents/agents.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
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
base::Result<std::string> mcpURL(const base::Context& ctx, const invocation& inv);

// One target per agent, in the given order; every problem is inside a target.
std::vector<mcpTarget> setupMCP(const base::Context& ctx, const env& e, const std::string& home,
                                const std::vector<std::string>& agents, const std::string& url,
                                const mcpOptions& opts);
// The failure of a set-up in which some agent failed.
std::optional<failure> mcpFailure(const std::vector<mcpTarget>& targets);
// The text report.
void printMCPTargets(const output& out, const std::string& home, const std::string& url,
                     const std::vector<mcpTarget>& targets, std::string_view goos);

// Whether two MCP URLs name the same server: equal once trailing slashes are removed.
bool sameMCPURL(std::string_view a, std::string_view b);

// What writing an agent's configuration file gave.
struct fileOutcome {
  std::string status;
  std::string message;
  base::Error err;
};

// "api_key_env" or "oauth", as the reports name the way of signing in.
std::string authName(bool apiKeyEnv);
// Reads a file; a missing one is empty.
base::Result<std::string> readOptional(const base::Context& ctx, const std::string& path);
// "<op> <path>: <err>", but for a file in use, whose error names the file and says why already,
// and for an interrupt, which reads "<op> <path>: canceled".
base::Error fileError(std::string_view op, const std::string& path, base::Error err);

// The entry of setup mcp.
command setupMCPCommand();

}  // namespace tessolvane
