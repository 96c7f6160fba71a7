// The run functions named by the command table.
#pragma once

#include <string>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

// Access and set-up.
base::Error runInit(const base::Context& ctx, invocation& inv);
base::Error runLogin(const base::Context& ctx, invocation& inv);
base::Error runLogout(const base::Context& ctx, invocation& inv);
base::Error runWhoami(const base::Context& ctx, invocation& inv);
base::Error runDoctor(const base::Context& ctx, invocation& inv);
base::Error runMCPConfig(const base::Context& ctx, invocation& inv);
base::Error runSetupSkills(const base::Context& ctx, invocation& inv);
base::Error runSetupMCP(const base::Context& ctx, invocation& inv);
base::Error runUninstall(const base::Context& ctx, invocation& inv);

// Tools, calls and saved runs.
base::Error runTools(const base::Context& ctx, invocation& inv);
base::Error runCall(const base::Context& ctx, invocation& inv);
base::Error runCredits(const base::Context& ctx, invocation& inv);
base::Error runRunsList(const base::Context& ctx, invocation& inv);
base::Error runRunsView(const base::Context& ctx, invocation& inv);
base::Error runRunsDelete(const base::Context& ctx, invocation& inv);

// Research.
base::Error runMarkets(const base::Context& ctx, invocation& inv);
base::Error runEngines(const base::Context& ctx, invocation& inv);
base::Error runSERP(const base::Context& ctx, invocation& inv);
base::Error runSuggest(const base::Context& ctx, invocation& inv);
base::Error runCrawl(const base::Context& ctx, invocation& inv);
base::Error runSearch(const base::Context& ctx, invocation& inv);
base::Error runScrape(const base::Context& ctx, invocation& inv);
base::Error runPage(const base::Context& ctx, invocation& inv);
base::Error runFetch(const base::Context& ctx, invocation& inv);
base::Error runProbe(const base::Context& ctx, invocation& inv);
base::Error runExtract(const base::Context& ctx, invocation& inv);
base::Error runReadiness(const base::Context& ctx, invocation& inv);
base::Error runGap(const base::Context& ctx, invocation& inv);
base::Error runBacklinks(const base::Context& ctx, invocation& inv);
base::Error runDomain(const base::Context& ctx, invocation& inv);
base::Error runKeywords(const base::Context& ctx, invocation& inv);

// Run-function makers: one run function per entry.
// A shortcut sends its positional words as the tool argument argName (a list when many).
runFunc shortcut(std::string argName, bool many, std::string tool);
// An "etsy" subcommand's run function; argName is empty for the subcommands without one.
runFunc etsyRun(std::string tool, std::string argName);
// A "project" subcommand's run function; defaults are key=value words added when absent.
runFunc projectRun(std::string tool, std::string argName, std::vector<std::string> defaults);

}  // namespace tessolvane
