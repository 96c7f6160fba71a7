// `setup mcp` for Claude Code: through its `claude mcp` commands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/agents/setup_mcp.hpp"

namespace tessolvane {

// .claude.json in CLAUDE_CONFIG_DIR, else in the home folder.
std::string claudeUserConfig(const env& e, const std::string& home);
struct claudeEntry {
  std::string url;
  std::map<std::string, std::string> headers;
};
// The tessolvane server of that file; none when the file is missing or does not fit.
std::optional<claudeEntry> claudeExisting(const base::Context& ctx, const std::string& path);
bool claudeHeadersMatch(const std::map<std::string, std::string>& headers, bool apiKeyEnv);
mcpTarget setupClaudeMCP(const base::Context& ctx, const env& e, const std::string& home,
                         const std::string& url, const mcpOptions& opts);

}  // namespace tessolvane
