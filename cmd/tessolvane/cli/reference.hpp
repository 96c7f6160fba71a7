// The machine-readable reference document and the service tools each command names.
#pragma once

#include <string>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

struct referenceFlag {
  std::string name;
  std::string shortName;
  std::string type;
  std::string arg;
  std::string def;
  std::string description;
  json::Value toJSON() const;
};

struct referenceEntry {
  std::string name;
  std::string summary;
  std::string usage;
  bool group = false;
  std::vector<std::string> mcpTools;
  std::string help;
  std::vector<referenceFlag> flags;
  std::vector<std::string> examples;
  json::Value toJSON() const;
};

struct referenceEnv {
  std::string name;
  std::string description;
};

struct referenceExit {
  int code = 0;
  std::string name;
  std::string description;
};

struct referencePath {
  std::string command;
  std::string path;
  std::string note;
};

referenceFlag toReferenceFlag(const flagSpec& f);
const std::vector<referenceEnv>& referenceEnvironment();
const std::vector<referenceExit>& referenceExitCodes();
const std::vector<referencePath>& referenceInstallPaths();

// The service tools the entry names: a fixed list for gap, markets and whoami, otherwise the tool
// in the last parentheses of its summary; none for groups.
std::vector<std::string> mcpToolsOf(const command& c);

// The whole reference document of the table (a map: keys written in ascending order).
json::Value buildReference(const commandList& table);

// The entry of `reference`.
command referenceCommand();

}  // namespace tessolvane
