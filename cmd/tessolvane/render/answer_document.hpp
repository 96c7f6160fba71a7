// The parsed answer of a tool, as every renderer starts from it. Its members are read with
// json::Reader.
#pragma once

#include <optional>
#include <string_view>

#include "packages/json/json.hpp"

namespace tessolvane {

// The parsed answer, or nullopt when the bytes are not JSON.
std::optional<json::Value> answerDocument(std::string_view data);

}  // namespace tessolvane
