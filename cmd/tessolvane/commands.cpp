// The command table: the areas' entries, concatenated in the order the root help lists them.
#include "cmd/tessolvane/commands.hpp"

#include <utility>
#include <vector>

#include "cmd/tessolvane/agents/doctor.hpp"
#include "cmd/tessolvane/agents/init.hpp"
#include "cmd/tessolvane/agents/mcp_config.hpp"
#include "cmd/tessolvane/agents/setup.hpp"
#include "cmd/tessolvane/agents/uninstall.hpp"
#include "cmd/tessolvane/auth/login.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/reference.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "cmd/tessolvane/research/backlinks/backlinks.hpp"
#include "cmd/tessolvane/research/crawl/crawl.hpp"
#include "cmd/tessolvane/research/domain/domain.hpp"
#include "cmd/tessolvane/research/engines/engines.hpp"
#include "cmd/tessolvane/research/keywords/keywords.hpp"
#include "cmd/tessolvane/research/runs/runs.hpp"
#include "cmd/tessolvane/research/serp/serp.hpp"
#include "cmd/tessolvane/research/shortcuts/etsy.hpp"
#include "cmd/tessolvane/research/shortcuts/project.hpp"
#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"
#include "cmd/tessolvane/research/web/page.hpp"
#include "cmd/tessolvane/research/web/search.hpp"

namespace tessolvane {

namespace {

// Calls the areas' entry functions and flattens their lists into one, so a command's index follows
// from the place of its list here and its place within that list.
commandList buildTable() {
  const std::vector<std::vector<command>> lists = {
      {initCommand()},
      loginCommands(),
      {marketsCommand(), enginesCommand(), doctorCommand(), creditsCommand(), toolsCommand(),
       callCommand()},
      serpCommands(),
      {crawlCommand(), searchCommand()},
      pageCommands(),
      shortcutCommands(),
      {gapCommand(), aiOverviewCommand(), readinessCommand(), aeoCommand(), linkSourcesCommand(),
       backlinksCommand(), domainCommand(), keywordsCommand()},
      etsyCommands(),
      runsCommands(),
      {mcpConfigCommand()},
      setupCommands(),
      {uninstallCommand(), referenceCommand(), versionCommand()},
      projectCommands(),
  };
  // Appending at the end keeps the order: the entry of initCommand takes index 0 and those of
  // loginCommands follow from index 1.
  commandList t;
  for (const std::vector<command>& list : lists) t.insert(t.end(), list.begin(), list.end());
  return t;
}

}  // namespace

// The first call builds the static local, and the language makes concurrent first calls wait for
// that one initialization. Later calls return the same object, so references and pointers to its
// entries stay valid until static objects are destroyed at exit. Callers get it const and cannot
// add to it or reorder it.
const commandList& commandTable() {
  static const commandList table = buildTable();
  return table;
}

}  // namespace tessolvane
