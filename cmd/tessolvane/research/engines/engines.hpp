// The command `engines`: which AI answer engines the AI-visibility tools can check, read from the
// service's inventory path (API keys) or pieced together from the tool catalogue (browser
// sign-ins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/engines.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace json {
class Value;
}
namespace mcpclient {
class Client;
}

namespace tessolvane {

class output;

inline constexpr size_t maxEngineInventoryBytes = 1 << 20;

// Reads the body of the inventory path: the checked inventory (complete unless the service says
// otherwise), or one of the three inventory errors.
base::Result<engineInventory> decodeEngineInventory(std::string_view body);

// The partial inventory built from the input schemas of the two AI-visibility tools.
base::Result<engineInventory> engineInventoryFromMCP(const base::Context& ctx,
                                                     mcpclient::Client& client);

// The inventory as the JSON document of the command (keys in ascending order).
json::Value engineInventoryJSON(const engineInventory& inv);
base::Error emitEngineInventory(const output& out, const engineInventory& inv);

// The entry of engines.
command enginesCommand();

}  // namespace tessolvane
