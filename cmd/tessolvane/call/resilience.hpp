// Making tool calls safe to repeat and able to ride out short outages: idempotency keys, the
// answer's verbosity, rate-limit waits within a budget and the one keyed repeat after a lost
// connection or a server time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/json/json.hpp"

namespace mcpclient {
class Client;
struct ToolResult;
}  // namespace mcpclient

namespace tessolvane {

// Whether rate limits are waited out, and for how long at most within one call.
base::Result<waitRateLimit> rateLimitPolicy(const invocation& inv);

// "cli-" and 24 lower-case hexadecimal digits from the secure random source.
std::string newIdempotencyKey();
// The key made when the random source fails: the time in nanoseconds, zero-padded hexadecimal.
std::string fallbackIdempotencyKey(int64_t unixNanos);

// Whether an input schema (raw JSON) lists the property.
bool schemaHasProperty(std::string_view schema, std::string_view name);

// Whether the call starts, and charges for, new work that a repeat would start again.
bool startsNewWork(std::string_view tool, const json::Value& args);

struct preparedCall {
  json::Value args;          // what is sent
  std::string generatedKey;  // the key made for this call, or empty
  bool keyed = false;
  bool startsNewWork = false;
};

// Adds the idempotency key and the verbosity to a copy of the caller's arguments. May read the
// catalogue into the invocation; may fix the invocation's verbosity at "concise".
base::Result<preparedCall> prepareCall(const base::Context& ctx, invocation& inv,
                                       mcpclient::Client& client, const std::string& tool,
                                       const json::Value& args);

// The "code" of a tool answer marked as an error, or empty.
std::string toolErrorCode(const mcpclient::ToolResult& result);

// The retry delay in whole seconds (0 when none) when the error is a rate limit of the service.
std::optional<int64_t> rateLimitedError(const base::Error& err);

// Whether the connection broke before an answer (never a time-out or a cancellation).
bool connectionLost(const base::Context& ctx, const base::Error& err);

// Sends "tools/call", waiting out rate limits within the policy's budget and repeating a keyed
// call once after a lost connection or a server time-out.
base::Result<mcpclient::ToolResult> callTool(const base::Context& ctx, invocation& inv,
                                             mcpclient::Client& client, const std::string& tool,
                                             const json::Value& args, bool keyed,
                                             bool startsNewWork);

}  // namespace tessolvane
