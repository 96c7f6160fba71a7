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
TESSOLVANE_PENDING(runCredits, "credits")
TESSOLVANE_PENDING(runRunsList, "runs list")
TESSOLVANE_PENDING(runRunsView, "runs view")
TESSOLVANE_PENDING(runRunsDelete, "runs delete")
TESSOLVANE_PENDING(runCrawl, "crawl")
TESSOLVANE_PENDING(runGap, "gap")
TESSOLVANE_PENDING(runBacklinks, "backlinks")
TESSOLVANE_PENDING(runDomain, "domain")
TESSOLVANE_PENDING(runKeywords, "keywords")

#undef TESSOLVANE_PENDING

runFunc shortcut(std::string, bool, std::string tool) {
  return pendingEntry(std::move(tool));
}

runFunc etsyRun(std::string tool, std::string) {
  return pendingEntry(std::move(tool));
}

runFunc projectRun(std::string tool, std::string, std::vector<std::string>) {
  return pendingEntry(std::move(tool));
}

}  // namespace tessolvane
