// The saved-run commands: list a tool's kept runs, show one, delete a finished one.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/renderers.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

struct invocation;
struct savedRun;

// Whether the word is a run id: "run_" and exactly 32 lower-case hexadecimal digits.
bool validRunID(std::string_view word);

// The text sent as "tool" for a --tool value of runs list (command names whose runs carry
// another tool name); any other value is returned unchanged.
std::string runToolAlias(std::string_view value);

// Prints a kept run read by runs view (JSON envelope, or text with the read's credit line). The
// run's result is moved out, not copied.
base::Error presentRetained(invocation& inv, const std::string& tool, savedRun&& run,
                            const renderer& render);

// The entries of the runs group and its subcommands, group first.
std::vector<command> runsCommands();

}  // namespace tessolvane
