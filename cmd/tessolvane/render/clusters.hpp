// Text renderings of keyword strategies (clusters) and of the workspace's credit statement.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {

// Renderers: the answer's data as raw JSON; false (nothing printed) when it does not decode.
bool renderClusters(const output& out, std::string_view data);
bool renderCreditHistory(const output& out, std::string_view data);

}  // namespace tessolvane
