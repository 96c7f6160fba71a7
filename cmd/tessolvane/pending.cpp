// Run functions whose implementation has not landed in this build yet.
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/run_functions.hpp"

namespace tessolvane {

namespace {

// The placeholder of a maker: it names the entry that runs it.
runFunc pendingEntry(std::string fallback) {
  return [fallback = std::move(fallback)](const base::Context& ctx, invocation& inv) {
    std::string name = inv.cmd != nullptr ? inv.cmd->name : fallback;
    return notAvailable(name)(ctx, inv);
  };
}

}  // namespace

#define TESSOLVANE_PENDING(fn, name)                          \
  base::Error fn(const base::Context& ctx, invocation& inv) { \
    return pendingEntry(name)(ctx, inv);                      \
  }

TESSOLVANE_PENDING(runInit, "init")
TESSOLVANE_PENDING(runSetupMCP, "setup mcp")
TESSOLVANE_PENDING(runUninstall, "uninstall")

#undef TESSOLVANE_PENDING

}  // namespace tessolvane
