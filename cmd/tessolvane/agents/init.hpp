// `init`: sign in when needed, install the skill and optionally register the MCP server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cmd/tessolvane/cli/flags.hpp"

namespace json {
class Value;
}

namespace tessolvane {

// The outcome of the sign-in step.
struct initAuth {
  std::string status;  // signed_in, logged_in, not_signed_in, skipped, failed
  std::string method;  // api_key or oauth
  std::string source;  // flag, env or saved
  std::optional<int64_t> toolsAvailable;
  std::string message;
};
json::Value initAuthJSON(const initAuth& a);
// The one-line text of the outcome.
std::string describeAuth(const initAuth& a);

// The entry of init.
command initCommand();

}  // namespace tessolvane
