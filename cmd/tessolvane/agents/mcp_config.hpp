// `mcp-config`: ready-to-paste configurations that connect AI clients to the MCP server.
#pragma once

#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The entry of mcp-config.
command mcpConfigCommand();

}  // namespace tessolvane
