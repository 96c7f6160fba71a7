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

// Takes the tessolvane server that points at `url` out of Cursor's mcp.json as it is now, keeping
// everything else in its order and the file in its encoding. Empty when it was taken out;
// otherwise why the file was left as it is (the entry is gone, or points elsewhere now).
base::Result<std::string> removeCursorEntry(const base::Context& ctx, const std::string& path,
                                            const std::string& url);

// The entry of uninstall.
command uninstallCommand();

}  // namespace tessolvane
