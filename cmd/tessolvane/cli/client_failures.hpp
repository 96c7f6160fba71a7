// How the MCP client's typed failures reach the user: the rows of the classification that
// read the token source's sign-in errors and the errors of an MCP exchange.
#pragma once

#include <cstdint>
#include <optional>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"

namespace tessolvane {

// A sign-in error of the token source (expired or missing sign-in), as its failure.
std::optional<failure> signInFailure(const base::Error& err);
// An HTTP or JSON-RPC failure of an MCP exchange, as its failure.
std::optional<failure> exchangeFailure(const base::Error& err);

// Whole seconds, rounded up; a positive wait below one second counts as one.
int64_t roundUpSeconds(base::Duration d);

}  // namespace tessolvane
