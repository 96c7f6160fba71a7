// The only file that includes the TOML parser: it is large, and only config.toml needs it.
#include "cmd/tessolvane/agents/codex_toml.hpp"

#include <fmt/core.h>
#include <toml++/toml.h>

namespace tessolvane {

// A missing or mistyped table or entry is no error: the result comes back with what was found up
// to there. Only text that does not parse fails.
base::Result<codexTomlEntry> readCodexToml(std::string_view content) {
  toml::table root;
  try {
    root = toml::parse(content, std::string_view("config.toml"));
  } catch (const toml::parse_error& e) {
    return base::newError(fmt::format("{} (line {}, column {})", e.description(),
                                      e.source().begin.line, e.source().begin.column));
  } catch (const std::exception& e) {
    // Turns other standard exceptions into an error result as well.
    return base::newError(e.what());
  }

  codexTomlEntry found;
  const toml::node* servers = root.get("mcp_servers");
  if (servers == nullptr) return found;
  const toml::table* serversTable = servers->as_table();
  // TOML does not let a later header such as [mcp_servers.x] extend an inline table or a value
  // that is no table.
  if (serversTable == nullptr || serversTable->is_inline()) found.serversClosed = true;
  if (serversTable == nullptr) return found;

  const toml::node* entry = serversTable->get("tessolvane");
  if (entry == nullptr) return found;
  found.exists = true;
  const toml::table* table = entry->as_table();
  if (table == nullptr) return found;
  found.plain = true;
  for (const auto& [key, value] : *table) {
    // One nested table, such as [mcp_servers.tessolvane.env], is enough to clear the flag.
    if (value.is_table() || value.is_array_of_tables()) found.plain = false;
  }
  if (const toml::node* url = table->get("url"); url != nullptr && url->is_string()) {
    found.url = url->as_string()->get();
  }
  if (const toml::node* bearer = table->get("bearer_token_env_var"); bearer != nullptr) {
    if (bearer->is_string()) {
      found.bearer = bearer->as_string()->get();
    } else {
      // Keeps a value of another type apart from a missing key.
      found.bearerOther = true;
    }
  }
  return found;
}

}  // namespace tessolvane
