// A local stand-in of the service for tests and the demo: an HTTP server on 127.0.0.1 that
// answers the MCP methods at POST /mcp and any other path from a script, and records every
// request it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  enum class Wrap { None, Result, Error, Stream };

  int status = 200;
  Headers headers;  // Content-Type defaults to application/json
  std::string body;
  // Result: body is the JSON-RPC "result" and Error the "error" object; the server writes the
  // envelope with the request's id. Stream: body is sent as it stands, with "@ID@" replaced by
  // the request's id.
  Wrap wrap = Wrap::None;
  // Waited before answering; cut short (and the connection dropped) when the server stops.
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without an answer
  bool cut = false;   // send the status, the headers and half the body, then close
  bool hold = false;  // keep the connection open after the body, until the server stops
  // Run on the server's thread once the request is recorded, before the delay and the answer:
  // what the service does meanwhile (another window saving a sign-in, say).
  std::function<void()> onArrival;

  // A JSON-RPC answer with this result (a JSON document).
  static Answer result(std::string resultJSON);
  // A JSON-RPC error answer (HTTP 200 unless changed); data is raw JSON or empty.
  static Answer rpcError(int64_t code, std::string message, std::string dataJSON = "");
  // A tool answer with one text item.
  static Answer toolText(std::string_view text);
  // A tool answer with structured content (and the same JSON as a text item).
  static Answer toolJSON(std::string_view json);
  // An event-stream answer ("text/event-stream"): the events as given, "@ID@" standing for the
  // request's id.
  static Answer eventStream(std::string events);
  // An answer exactly as given.
  static Answer http(int status, std::string body, Headers headers = {});
  static Answer dropConnection();
};

// A request as the server received it.
struct Recorded {
  std::string method;
  std::string path;
  std::string query;  // without "?"
  Headers headers;
  std::string body;
  std::string rpcMethod;  // POST /mcp: the JSON-RPC method
  std::string tool;       // tools/call: the tool name
  // Case-insensitive; the first value or "".
  std::string header(std::string_view name) const;
};

// A tool of the catalogue: its "tools/list" entry and its answer to "tools/call".
struct CatalogueTool {
  std::string name;
  std::string description;
  std::string inputSchema;  // JSON
  Answer answer;
};

class Server {
 public:
  // Listens on 127.0.0.1 (port 0: an ephemeral port).
  explicit Server(int port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  std::string url() const;     // "http://127.0.0.1:<port>"
  std::string mcpURL() const;  // url() + "/mcp"

  // Scripts. Each key holds a queue: answers are served in order and the last one repeats.
  // A JSON-RPC method at POST /mcp ("initialize", "tools/list", "tools/call", ...).
  void onMethod(std::string rpcMethod, Answer answer);
  // "tools/call" of one tool (checked before onMethod("tools/call")).
  void onTool(std::string tool, Answer answer);
  // Any other request, by HTTP method and path ("GET", "/api/v1/auth/usage").
  void on(std::string method, std::string path, Answer answer);
  // Unscripted "tools/list" lists these; unscripted "tools/call" of one of them gets its answer.
  void setCatalogue(std::vector<CatalogueTool> tools);
  // Unscripted "initialize" answers with this result.
  void setServerInfo(std::string resultJSON);

  std::vector<Recorded> requests() const;
  // The requests to POST /mcp with this JSON-RPC method.
  std::vector<Recorded> calls(std::string_view rpcMethod) const;
  void clearRequests();

  // Stops serving; pending delays end at once. Called by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The fixed catalogue of the demo program: a few research tools and account_info with canned
// answers.
std::vector<CatalogueTool> demoCatalogue();
// Scripts the REST paths of the demo (usage figures) on the server.
void addDemoRoutes(Server& server);

}  // namespace standin
