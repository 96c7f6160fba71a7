// The one table from a tool to the renderer of its answers: which renderer `call` passes, which
// one shows a kept run, and whether it prints the call's credits itself.
#pragma once

#include <functional>
#include <string_view>

namespace tessolvane {

class output;

// Prints a text form of a tool's answer (raw JSON) and returns true, or returns false having
// printed nothing when it cannot read the answer (the caller then prints indented JSON).
using renderer = std::function<bool(const output& out, std::string_view data)>;

// The renderer `call` passes for a tool; empty for a tool without one (which gets the concise
// form or JSON).
renderer callRenderer(std::string_view tool);

// The renderer of a kept run by its tool, under the run's tool name or the MCP tool name; empty
// when the tool has none.
renderer runRenderer(std::string_view tool);

// Whether the renderer of the tool's answers prints the call's credits itself (through
// creditsUsed), so the caller prints no credit line of its own.
bool printsOwnCredits(std::string_view tool);

}  // namespace tessolvane
