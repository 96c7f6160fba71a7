/*
 * Runs a read, change and replace loop on one file. Each round reads the file afresh, passes its
 * content to the caller's callback and writes the answer only if the file still holds what was
 * read. A file altered in between leads to the next round; a finished write, a callback that wants
 * none and other failures leave the loop at once.
 */
#include "cmd/tessolvane/agents/agent_file.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

base::Error editAgentFile(const base::Context& ctx, const std::string& path, unsigned mode,
                          const agentFileChange& change) {
  for (int round = 0; round < agentFileRounds; ++round) {
    std::optional<std::string> content;
    if (auto read = sys::readFile(ctx, path); read.ok()) {
      content = std::move(*read);
    } else if (!sys::isNotExist(read.error())) {
      return fileError("read", path, read.error());
    }
    auto changed = change(content);
    if (!changed.ok()) return changed.error();
    if (!*changed) return {};
    // A missing file reads as empty here, as writeFileAtomic looks at it.
    sys::AtomicOptions how;
    how.unchanged = content ? std::string_view(*content) : std::string_view();
    base::Error err = sys::writeFileAtomic(ctx, path, **changed, mode, how);
    if (!err) return {};
    // Only ChangedError falls through to another round; after the last round the error below is
    // returned.
    if (!err.as<sys::ChangedError>()) return fileError("write", path, err);
  }
  return base::newError(fmt::format(
      "{} was changed by another program each of the {} times it was about to be written; it "
      "was left as that program wrote it (run the command again once that program is done with "
      "it)",
      path, agentFileRounds));
}

}  // namespace tessolvane
