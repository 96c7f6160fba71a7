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

// The market flags' texts shared by the commands that need a country.
inline constexpr const char* requiredCountryHelp =
    "required: two-letter country code, e.g. GB, US, DE, or auto for the server's only market "
    "(results differ per country; list markets with: tessolvane markets)";
inline constexpr const char* resultLanguageHelp =
    "result language (Google hl), a code such as en, de or pt-BR; checked before the request";

// --input, as every command that hands its words to `call` takes it.
inline flagSpec inputFlag() {
  return valueFlag("input", "FILE", "JSON object of arguments from FILE, or \"-\" for stdin");
}

}  // namespace tessolvane
