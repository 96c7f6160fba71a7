// The table entries of the research commands and the builders of their groups.
#pragma once

#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

// The complete entry (name, summary, usage, help, flags, run) of a research command that is
// written out in the table, e.g. "serp", "brief", "etsy", "credits". Unknown names abort.
command researchEntry(std::string_view name);

// The builders of the entries made outside the table's own construction.
command etsySubcommand(std::string_view name);  // one "etsy <name>" entry
std::vector<command> projectCommands();         // the project group first, then its subcommands
command keywordsCommand();
command domainCommand();
command backlinksCommand();

}  // namespace tessolvane
