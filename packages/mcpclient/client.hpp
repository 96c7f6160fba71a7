// The MCP client: one JSON-RPC 2.0 request per HTTP POST, answered by one JSON document or by an
// event stream that carries it, with the typed failures of the exchange (HTTPError, RPCError).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/toolresult.hpp"

namespace mcpclient {

class HTTPClient;

inline constexpr std::string_view protocolVersion = "2025-06-18";
inline constexpr int64_t defaultMaxResponseBytes = 32 << 20;

// The header that carries a credential, e.g. "Authorization" / "Bearer <token>".
struct Credential {
  std::string Header;
  std::string Value;
};

// "Authorization: Bearer <token>" with the token trimmed.
Credential BearerCredential(std::string_view token);
// "X-API-Key: <key>" with the key trimmed.
Credential APIKeyCredential(std::string_view key);

// One entry of "tools/list". InputSchema and Annotations are raw JSON ("" when absent).
struct Tool {
  std::string Name;
  std::string Description;
  std::string InputSchema;
  std::string Annotations;
};
json::Value toJSON(const Tool& tool);

// The result of "initialize".
struct ServerInfo {
  json::Value Meta;  // "_meta": an object (null when absent)
  std::string ProtocolVersion;
  struct Implementation {
    std::string Name;
    std::string Version;
  };
  Implementation ServerInfo;  // "serverInfo"
};

// A non-2xx answer that is not a JSON-RPC error.
class HTTPError : public base::ErrorValue {
 public:
  int StatusCode = 0;
  std::string Code;
  std::string Message;
  base::Duration RetryAfter{0};

  // "Tessolvane MCP endpoint returned HTTP <status>[: <message>]".
  std::string Error() const;
  std::string message() const override { return Error(); }
};

// A JSON-RPC error object. Data is raw JSON ("" when absent).
class RPCError : public base::ErrorValue {
 public:
  int64_t Code = 0;
  std::string Message;
  std::string Data;

  // "MCP error <code>: <message>".
  std::string Error() const;
  std::string message() const override { return Error(); }
  // The trimmed text member "hint" of Data, or "".
  std::string Hint() const;
};
json::Value toJSON(const RPCError& err);

// The wait a "Retry-After" header asks for, 0 for none: whole seconds (at most a day) or an
// HTTP date (at most 24 hours ahead of now).
base::Duration parseRetryAfter(std::string_view value, base::Time now);

// The MCP session a server assigned with "Mcp-Session-Id", sent back on later requests.
class MCPSession {
 public:
  std::string id() const;
  void set(std::string id);

 private:
  mutable std::mutex mu_;
  std::string id_;
};

class Client {
 public:
  using CredentialFunc = std::function<base::Result<mcpclient::Credential>(const base::Context&)>;
  using UnauthorizedFunc = std::function<bool(const mcpclient::Credential&)>;

  std::string Endpoint;
  std::shared_ptr<mcpclient::HTTPClient> HTTPClient;  // null: a shared client, 120 s time-out
  std::string UserAgent;
  int64_t MaxResponseBytes = 0;  // below 1: 32 MiB
  CredentialFunc Credential;
  UnauthorizedFunc OnUnauthorized;
  // Shared by the copies of this client (and by any client given the same one).
  std::shared_ptr<MCPSession> Session = std::make_shared<MCPSession>();

  Client() = default;
  // Copies carry the counter's current value.
  Client(const Client& other);
  Client& operator=(const Client& other);

  // Sends one JSON-RPC request. When target is given, the raw bytes of the answer's "result"
  // are stored there (numbers keep their text); a "result" of null leaves it as it was.
  base::Error Call(const base::Context& ctx, std::string_view method, const json::Value& params,
                   std::string* target = nullptr);
  base::Result<ServerInfo> Initialize(const base::Context& ctx, std::string_view name,
                                      std::string_view version);
  base::Result<std::vector<Tool>> ListTools(const base::Context& ctx);
  // arguments: an object (a null value sends an empty object).
  base::Result<ToolResult> CallTool(const base::Context& ctx, std::string_view name,
                                    const json::Value& arguments = json::Value());

 private:
  base::Result<std::string> post(const base::Context& ctx, const std::string& body, int64_t id,
                                 bool mayRepeat);

  std::atomic<int64_t> nextID{0};
};

// Decoders of the three answers, shared with code that reads stored answers.
base::Result<ServerInfo> decodeServerInfo(std::string_view raw);
base::Result<std::vector<Tool>> decodeTools(std::string_view raw);

}  // namespace mcpclient
