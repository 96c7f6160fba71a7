// Short builders for the records of the command table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"

namespace tessolvane {

inline flagSpec boolFlag(std::string name, std::string help, std::string shortName = "") {
  flagSpec f;
  f.name = std::move(name);
  f.shortName = std::move(shortName);
  f.kind = flagKind::boolean;
  f.help = std::move(help);
  return f;
}

inline flagSpec valueFlag(std::string name, std::string arg, std::string help, std::string def = "",
                          flagKind kind = flagKind::string) {
  flagSpec f;
  f.name = std::move(name);
  f.kind = kind;
  f.arg = std::move(arg);
  f.help = std::move(help);
  f.def = std::move(def);
  return f;
}

inline command entry(std::string name, std::string summary, std::string usage, std::string help,
                     std::vector<flagSpec> flags, runFunc run) {
  command c;
  c.name = std::move(name);
  c.summary = std::move(summary);
  c.usage = std::move(usage);
  c.help = std::move(help);
  c.flags = std::move(flags);
  c.run = std::move(run);
  return c;
}

}  // namespace tessolvane
