// The thin fronts of one tool each: the shortcut commands, the etsy and project subcommands and
// the credit statement all hand their words to `call`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

// Whether every word is a key=value tool argument.
bool allKeyValues(const std::vector<std::string>& words);

// Runs `call` with the tool followed by the invocation's words as given.
runFunc passThrough(std::string tool);
// A shortcut sends its positional words as the tool argument argName (a list when many).
runFunc shortcut(std::string argName, bool many, std::string tool);

// The entry of credits.
command creditsCommand();
// The entries of brief, topics, clusters, index-check and volatility, in table order.
std::vector<command> shortcutCommands();
// The entries of ai-overview, aeo and link-sources.
command aiOverviewCommand();
command aeoCommand();
command linkSourcesCommand();

}  // namespace tessolvane
