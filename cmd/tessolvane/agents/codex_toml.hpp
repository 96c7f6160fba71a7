// Reading Codex's config.toml as TOML: whether it defines the tessolvane server entry, in any
// spelling, and what that entry holds. The parser stays behind this one narrow interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace tessolvane {

// What config.toml says about mcp_servers.tessolvane.
struct codexTomlEntry {
  bool exists = false;  // defined, whatever the spelling (table, dotted or quoted keys, inline)
  // A table whose values are all plain values (no sub-table such as env or http_headers), so
  // that its url and key reference say all there is to compare.
  bool plain = false;
  std::optional<std::string> url;     // its url, when that is a string
  std::optional<std::string> bearer;  // its bearer_token_env_var, when that is a string
  bool bearerOther = false;           // bearer_token_env_var holds something else
  // mcp_servers is an inline table or not a table at all, so no [mcp_servers.*] table can be
  // added after it.
  bool serversClosed = false;
};

// Parses the content; a file that is not valid TOML gives the parser's message ("<what> (line
// L, column C)").
base::Result<codexTomlEntry> readCodexToml(std::string_view content);

}  // namespace tessolvane
