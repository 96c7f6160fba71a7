// `uninstall`: removing the skill files, MCP entries, saved credentials and the program itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

// The block `setup mcp` appended to Codex's config.toml, when the content holds exactly one:
// the content with the block (and the blank line before it) cut out, and the block's URL.
// `changed` says why the block must stay even so: a key the user added after it (which the cut
// would hand to the table before it), or a remainder that is not valid TOML or still holds
// part of the entry.
struct codexBlockCut {
  std::string remaining;
  std::string url;
  std::string changed;
};
std::optional<codexBlockCut> cutCodexBlock(std::string_view content);

// Takes the tessolvane server out of Cursor's mcp.json, keeping everything else in its order and
// the file in its encoding.
base::Error removeCursorEntry(const base::Context& ctx, const std::string& path);

// The entry of uninstall.
command uninstallCommand();

}  // namespace tessolvane
