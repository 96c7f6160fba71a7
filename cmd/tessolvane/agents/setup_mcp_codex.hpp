// `setup mcp` for Codex: through its `codex mcp` commands, else an entry appended to config.toml.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/agents/codex_toml.hpp"
#include "cmd/tessolvane/agents/setup_mcp.hpp"

namespace tessolvane {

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
// The comment line that opens the block appended to config.toml.
inline constexpr std::string_view codexBlockComment = "# Added by `tessolvane setup mcp`";
// The block appended to config.toml after `content`.
std::string codexBlock(std::string_view content, std::string_view url, bool apiKeyEnv);

fileOutcome appendCodexConfig(const base::Context& ctx, const std::string& path,
                              const std::string& url, const mcpOptions& opts);
mcpTarget setupCodexMCP(const base::Context& ctx, const env& e, const std::string& home,
                        const std::string& url, const mcpOptions& opts);

}  // namespace tessolvane
