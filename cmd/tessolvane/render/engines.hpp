// The AI engine inventory as the engines command reads it, and its text form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packages/base/error.hpp"

namespace tessolvane {

class output;

struct engineInventoryItem {
  std::string Engine;
  std::string Platform;
  std::string Label;
  std::string AccessMethod;
  std::string Summary;
  std::string Limits;
  std::optional<bool> Available;  // none: unknown (written as null)
  std::string UnavailableReason;
  std::string Detail;
  std::vector<std::string> Countries;
  std::map<std::string, std::vector<std::string>> Languages;  // country to language codes
};

// What the catalogue says about one AI-visibility tool.
struct engineDiscovery {
  std::string Tool;
  std::string ToolDescription;
  bool SchemaAvailable = false;
  std::string EngineDescription;
  std::string Default;
  std::vector<std::string> Enum;
};

struct engineInventory {
  int64_t Version = 0;
  std::string Source;
  bool Complete = false;
  std::vector<engineInventoryItem> Engines;
  std::optional<std::vector<engineDiscovery>> Discovery;  // none: null
  std::string Note;
};

// The inventory as text: each engine with its markets, or the partial discovery from the tool
// catalogue.
base::Error renderEngineInventory(const output& out, const engineInventory& inv);

}  // namespace tessolvane
