// A change that the program makes to an agent's file (Cursor's mcp.json, Codex's config.toml, a
// skill file): read, changed, and replaced only while the file still holds what was read.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

// How often a change is made again to a file that another program keeps writing before the file
// is left as that program wrote it.
inline constexpr int agentFileRounds = 3;

// What a change makes of the file's content (none: there is no file): the new content, none to
// leave the file as it is (the change records why itself), or an error, which leaves it as well.
using agentFileChange = std::function<base::Result<std::optional<std::string>>(
    const std::optional<std::string>& content)>;

// Reads the file at `path`, hands its content to `change`, and writes what that gives back with
// writeFileAtomic (`mode` for a new file). The file is replaced only while it still holds what
// `change` was given, looked at before every attempt (the ones after a wait for another program
// included): when another program wrote it in the meantime, the file is read again and `change`
// made again to what it holds now, so the other program's change is kept and the last call of
// `change` tells the outcome. A file that changes every round is left as the other program
// wrote it, with an error that names it. Read and write failures are "read <path>: ..." and
// "write <path>: ..." (fileError); an error of `change` is returned as it is.
base::Error editAgentFile(const base::Context& ctx, const std::string& path, unsigned mode,
                          const agentFileChange& change);

}  // namespace tessolvane
