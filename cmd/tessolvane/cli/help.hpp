// Help texts, the version and the reference document.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/context.hpp"

namespace tessolvane {

struct env;

void printRootHelp(std::ostream& out, const commandList& table);
void printCommandHelp(std::ostream& out, const command& cmd);
// "help [command words]": prints the entry's help, or fails like the dispatcher does.
int runHelp(const base::Context& ctx, const env& e, const commandList& table,
            const std::vector<std::string>& words);
// Whether the words give --json as true (for "help --json").
bool wantsJSONHelp(const std::vector<std::string>& rest);

}  // namespace tessolvane
