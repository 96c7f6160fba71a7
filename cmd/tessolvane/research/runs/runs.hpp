// The saved-run commands: list a tool's kept runs, show one, delete a finished one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/tessolvane/call/tool_call.hpp"
#include "packages/base/error.hpp"

namespace tessolvane {

struct invocation;
struct savedRun;

// Whether the word is a run id: "run_" and exactly 32 lower-case hexadecimal digits.
bool validRunID(std::string_view word);

// The renderer of a kept run by its tool, under the run's tool name or the MCP tool name;
// empty when the tool has none.
renderer runRenderer(std::string_view tool);

// The text sent as "tool" for a --tool value of runs list (command names whose runs carry
// another tool name); any other value is returned unchanged.
std::string runToolAlias(std::string_view value);

bool renderRunsList(const output& out, std::string_view data);
bool renderRunDeleted(const output& out, std::string_view data);

// "Saved runs kept: K of L." with a warning when the room is full or nearly full.
std::string savedRunsRoomLine(int64_t kept, int64_t limit, bool full);

// Prints a kept run read by runs view (JSON envelope, or text with the read's credit line).
base::Error presentRetained(invocation& inv, const std::string& tool, const savedRun& run,
                            const renderer& render);

}  // namespace tessolvane
