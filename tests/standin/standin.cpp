/*
 * Runs an HTTP server on a background thread and answers each request from queued scripts, falling
 * back to built-in MCP replies or a 404. A request is matched to an answer, recorded, and only
 * then delayed, dropped or sent in the form the answer asks for. Test threads and request threads
 * share the scripts, catalogue and request log under one mutex, and a condition variable lets a
 * stop cut waits short. The end of the code supplies the fixed demo catalogue and its usage route.
 */
#include "tests/standin/standin.hpp"

#include <httplib.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "packages/json/json.hpp"
#include "packages/sys/socket.hpp"
#include "tests/standin/open_sockets.hpp"

// The HTTP library comes prebuilt, without ThreadSanitizer, so the synchronisation inside it is
// invisible to the tool: its table of request methods, for one, is a function-local static that
// the first request builds and later requests read behind a guard the tool cannot see, so a
// request read on one thread while the first is still being answered on another is reported as
// a race. Only accesses made inside the library are left out; the stand-in's own code that the
// library calls is instrumented and still checked.
#if defined(__SANITIZE_THREAD__)
#define STANDIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC announces the sanitizer with a macro and Clang through __has_feature, whose test stays
// nested because a compiler without it could not parse the call.
#define STANDIN_TSAN 1
#endif
#endif
#ifdef STANDIN_TSAN
// The sanitizer runtime looks this function up by its unmangled name, hence extern "C", and reads
// one "type:pattern" suppression per line.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif

namespace standin {
namespace {

constexpr std::string_view defaultServerInfo =
    R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
    R"("serverInfo":{"name":"tessolvane-standin","version":"0.1.0"}})";

// Header names compare without regard to case. The casts matter because std::tolower is undefined
// for negative char values.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Shuts the connection of this request down, so the client gets no answer at all. The server
// library does not hand out the socket, so it is found among the open handles by its ports.
void shutdownConnection(const httplib::Request& req) {
  // The port pair singles out the server's end even when the client lives in this process. With
  // the server on 8080 and the client on 50000, the accepted socket has local 8080 and peer 50000,
  // while the client's own socket has them the other way round. Handles without both endpoints,
  // such as the listening socket, are passed over.
  visitOpenHandles([&](sys::Socket s) {
    const auto local = sys::localEndpoint(s);
    const auto peer = sys::peerEndpoint(s);
    if (!local || !peer || local->port != req.local_port || peer->port != req.remote_port) {
      return true;
    }
    // Shut down rather than closed: the library still owns the descriptor and closes it itself,
    // and a second close could hit an unrelated handle that has reused the number.
    sys::shutdownSocket(s, sys::ShutdownHow::both);
    return false;
  });
}

}  // namespace

Answer Answer::result(std::string resultJSON) {
  Answer a;
  a.body = std::move(resultJSON);
  a.wrap = Wrap::Result;
  return a;
}

// Builds only the error object; the envelope with the request's id is added when the answer is
// sent. The data text goes in unparsed, so it must already be valid JSON.
Answer Answer::rpcError(int64_t code, std::string message, std::string dataJSON) {
  json::Value err = json::Value::object();
  err.set("code", static_cast<long long>(code));
  err.set("message", std::move(message));
  if (!dataJSON.empty()) err.set("data", json::Value::raw(std::move(dataJSON)));
  Answer a;
  a.body = json::write(err);
  a.wrap = Wrap::Error;
  return a;
}

Answer Answer::toolText(std::string_view text) {
  return result(R"({"content":[{"type":"text","text":)" + json::quote(text) + "}]}");
}

// The document goes in twice, once quoted as a string and once verbatim, so text that is not valid
// JSON would break the whole reply.
Answer Answer::toolJSON(std::string_view doc) {
  return result(R"({"content":[{"type":"text","text":)" + json::quote(doc) +
                R"(}],"structuredContent":)" + std::string(doc) + "}");
}

Answer Answer::eventStream(std::string events) {
  Answer a;
  a.body = std::move(events);
  a.headers = {{"Content-Type", "text/event-stream"}};
  a.wrap = Wrap::Stream;
  return a;
}

// Leaves wrap at None, so even at /mcp the body goes out without an envelope or the request's id.
Answer Answer::http(int status, std::string body, Headers headers) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

Answer Answer::dropConnection() {
  Answer a;
  a.drop = true;
  return a;
}

std::string Recorded::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

// mu guards stopping, the scripts, the catalogue, serverInfo and the request log. port needs no
// lock, as it is settled before the listening thread starts.
struct Server::Impl {
  httplib::Server http;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  using AnswerPtr = std::shared_ptr<const Answer>;
  std::map<std::string, std::deque<AnswerPtr>>
      scripts;  // "rpc <method>", "tool <name>", "<M> <path>"
  std::vector<CatalogueTool> catalogue;
  std::string serverInfo{defaultServerInfo};
  std::vector<Recorded> requests;

  // The caller must hold mu. A queue of A, B yields A, B, B and so on; null means nothing is
  // scripted for the key. The shared pointer keeps an answer alive while it is being sent, even
  // after it has left the queue.
  AnswerPtr take(const std::string& key) {
    auto it = scripts.find(key);
    if (it == scripts.end() || it->second.empty()) return nullptr;
    AnswerPtr a = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();  // the last one repeats
    return a;
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  AnswerPtr answerMCP(Recorded& rec, std::string& id);
  // Waits out the answer's delay; false when the server stopped meanwhile.
  bool waitDelay(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mu);
    // wait_for returns the predicate's value, so a timeout gives true here and a stop gives false.
    // A stop that came before the wait is noticed at once.
    return !cv.wait_for(lock, delay, [this] { return stopping; });
  }
};

// Fills rec and id as it parses, for the caller to record and to build the envelope. The caller
// must not hold mu, which is taken here. On a body that is not a JSON object, rpcMethod stays
// empty and id stays as passed in.
Server::Impl::AnswerPtr Server::Impl::answerMCP(Recorded& rec, std::string& id) {
  auto own = [](Answer a) { return std::make_shared<const Answer>(std::move(a)); };
  auto doc = json::parse(rec.body);
  if (!doc || !doc->isObject()) {
    return own(Answer::http(400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"
                                 R"("message":"parse error"}})"));
  }
  // Kept as JSON text, so a string id retains its quotes and a number stays a number when it is
  // put into the reply.
  if (const json::Value* v = doc->get("id")) id = json::write(*v);
  if (const json::Value* m = doc->get("method"); m && m->isString()) rec.rpcMethod = m->text();
  if (rec.rpcMethod == "tools/call") {
    if (const json::Value* p = doc->get("params"); p && p->isObject()) {
      if (const json::Value* n = p->get("name"); n && n->isString()) rec.tool = n->text();
    }
  }

  std::lock_guard<std::mutex> lock(mu);
  if (rec.rpcMethod == "tools/call") {
    // The most specific script wins: a call of serp_markets tries "tool serp_markets", then "rpc
    // tools/call", then the catalogue, and ends in the unknown-tool error.
    if (auto a = take("tool " + rec.tool)) return a;
  }
  if (auto a = take("rpc " + rec.rpcMethod)) return a;
  if (rec.rpcMethod == "initialize") return own(Answer::result(serverInfo));
  if (rec.rpcMethod == "tools/list") {
    json::Value tools = json::Value::array();
    for (const auto& t : catalogue) {
      json::Value entry = json::Value::object();
      entry.set("name", t.name);
      entry.set("description", t.description);
      entry.set("inputSchema",
                json::Value::raw(t.inputSchema.empty() ? R"({"type":"object"})" : t.inputSchema));
      tools.push(std::move(entry));
    }
    json::Value result = json::Value::object();
    result.set("tools", std::move(tools));
    return own(Answer::result(json::write(result)));
  }
  if (rec.rpcMethod == "tools/call") {
    for (const auto& t : catalogue) {
      // Copies the answer, so a later setCatalogue cannot pull it away while it is being sent.
      if (t.name == rec.tool) return own(t.answer);
    }
    return own(Answer::rpcError(-32602, "unknown tool: " + rec.tool));
  }
  return own(Answer::rpcError(-32601, "method not found: " + rec.rpcMethod));
}

// Runs on the library's request threads, so several calls may overlap. mu is held only for lookup
// and recording, never while the hook runs.
void Server::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  Recorded rec;
  rec.method = req.method;
  rec.path = req.path;
  // The path carries no query, so it is cut from the raw target: "/a?x=1" gives "x=1".
  if (size_t q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    // The library adds the peer's address as a header of its own.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;

  std::string id = "null";
  AnswerPtr answer;
  if (req.method == "POST" && req.path == "/mcp") {
    answer = answerMCP(rec, id);
  } else {
    std::lock_guard<std::mutex> lock(mu);
    answer = take(req.method + " " + req.path);
    if (!answer) {
      answer = std::make_shared<const Answer>(
          Answer::http(404, R"({"error":"not found","code":"NOT_FOUND"})"));
    }
  }
  {
    // Recorded before anything is sent, so a client that has its answer will find its request in
    // the log. rec is moved from and must not be read below.
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(std::move(rec));
  }
  // Called without mu, so the hook may itself use methods that lock it, such as requests() or
  // onMethod().
  if (answer->onArrival) answer->onArrival();

  bool drop = answer->drop;
  if (answer->delay.count() > 0 && !waitDelay(answer->delay)) drop = true;
  if (drop) {
    shutdownConnection(req);
    return;
  }

  // The bytes to send: the scripted body itself (shared, not copied) or its JSON-RPC envelope.
  auto body = std::shared_ptr<const std::string>(answer, &answer->body);
  if (answer->wrap == Answer::Wrap::Stream) {
    std::string events = answer->body;
    // Moving past the inserted id keeps an id that itself contains "@ID@" from being replaced
    // again without end.
    for (size_t at = 0; (at = events.find("@ID@", at)) != std::string::npos; at += id.size()) {
      events.replace(at, 4, id);
    }
    body = std::make_shared<const std::string>(std::move(events));
  } else if (answer->wrap != Answer::Wrap::None) {
    // With id 7 and the result body {}, this gives {"jsonrpc":"2.0","id":7,"result":{}}.
    const char* member = answer->wrap == Answer::Wrap::Result ? "result" : "error";
    body = std::make_shared<const std::string>(R"({"jsonrpc":"2.0","id":)" + id + R"(,")" + member +
                                               R"(":)" + answer->body + "}");
  }
  // Kept apart from the other headers because the content providers below set the type themselves;
  // adding it here as well would send it twice.
  std::string contentType = "application/json";
  res.status = answer->status;
  for (const auto& [k, v] : answer->headers) {
    if (equalFoldASCII(k, "Content-Type")) {
      contentType = v;
    } else {
      res.set_header(k, v);
    }
  }
  // The first matching form wins, so hold takes precedence over cut.
  if (answer->hold) {
    // Chunked, as no length may be announced for a body that seems unfinished. The provider runs
    // after this function has returned, so it holds its own reference to the body. Waiting
    // releases mu; a stop or 30 seconds ends it, and returning false closes without the final
    // chunk.
    res.set_chunked_content_provider(contentType, [this, body](size_t, httplib::DataSink& sink) {
      sink.write(body->data(), body->size());
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [this] { return stopping; });
      return false;
    });
    return;
  }
  if (answer->cut) {
    // Announces the full length but sends half: a body of 100 bytes promises 100 and delivers 50,
    // so the client can tell that it was cut off.
    res.set_content_provider(body->size(), contentType,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0 && body->size() > 1) {
                                 sink.write(body->data(), body->size() / 2);
                               }
                               return false;
                             });
    return;
  }
  if (body->size() > (1 << 20)) {
    // Large bodies are streamed from the script rather than copied.
    res.set_content_provider(body->size(), contentType,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
    return;
  }
  res.set_header("Content-Type", contentType);
  res.body = *body;
}

// Binds before starting the thread, so the port is known once the constructor returns. On failure
// port() is 0 and no thread runs; callers must check this.
Server::Server(int port) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // One request per connection: a kept-alive connection would hold up stop().
  impl->http.set_keep_alive_max_count(1);
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  impl->http.Get(".*", handler);
  impl->http.Post(".*", handler);
  impl->http.Put(".*", handler);
  impl->http.Patch(".*", handler);
  impl->http.Delete(".*", handler);
  impl->http.Options(".*", handler);
  if (port == 0) {
    impl->port = impl->http.bind_to_any_port("127.0.0.1");
  } else if (impl->http.bind_to_port("127.0.0.1", port)) {
    impl->port = port;
  }
  if (impl->port <= 0) {
    impl->port = 0;
    return;
  }
  impl->thread = std::thread([impl] { impl->http.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!impl->http.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

Server::~Server() {
  stop();
}

// The flag is set under mu so that no waiter misses it between its check and its sleep. Waiters
// are woken before the join, which would otherwise sit out their delays. A repeated call finds no
// joinable thread, so the destructor may follow an explicit stop.
void Server::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const {
  return impl_->port;
}
std::string Server::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
std::string Server::mcpURL() const {
  return url() + "/mcp";
}

void Server::onMethod(std::string rpcMethod, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts["rpc " + rpcMethod].push_back(std::make_shared<const Answer>(std::move(answer)));
}

void Server::onTool(std::string tool, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts["tool " + tool].push_back(std::make_shared<const Answer>(std::move(answer)));
}

// The key must equal what handle() builds, so the path is given without a query. POST /mcp never
// looks here; it is scripted through onMethod and onTool.
void Server::on(std::string method, std::string path, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts[method + " " + path].push_back(std::make_shared<const Answer>(std::move(answer)));
}

void Server::setCatalogue(std::vector<CatalogueTool> tools) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->catalogue = std::move(tools);
}

void Server::setServerInfo(std::string resultJSON) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->serverInfo = std::move(resultJSON);
}

std::vector<Recorded> Server::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// Works on the copy returned by requests(), so moving entries out leaves the log intact.
std::vector<Recorded> Server::calls(std::string_view rpcMethod) const {
  std::vector<Recorded> out;
  for (auto& r : requests()) {
    if (r.rpcMethod == rpcMethod) out.push_back(std::move(r));
  }
  return out;
}

// Empties the log only; script queues keep their position.
void Server::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

// ---- the demo ---------------------------------------------------------------------------------

namespace {

struct DemoTool {
  const char* name;
  const char* description;
  const char* inputSchema;
  const char* answer;  // structured content
};

// Replies ignore the call's arguments. The account_info credits and daily limits are repeated in
// addDemoRoutes, so change both together.
constexpr DemoTool demoTools[] = {
    {"account_info", "Show the account, plan and remaining credits. Free.",
     R"({"type":"object","properties":{}})",
     R"({"organization_id":"org_demo","organization_name":"Demo Organisation",)"
     R"("plans":["starter"],"trial_active":false,"credits_remaining":1250,)"
     R"("daily_live_pages":{"limit":100,"remaining":96}})"},
    {"google_serp_scrape", "Fetch Google organic results for one query.",
     R"({"type":"object","required":["keyword","country"],"properties":{)"
     R"("keyword":{"type":"string","description":"Search query"},)"
     R"("country":{"type":"string","description":"Two-letter country code"},)"
     R"("language":{"type":"string","default":"en"},)"
     R"("depth":{"type":"integer","default":10}}})",
     R"({"query":"running shoes","country":"GB","language":"en","cache_age_seconds":0,)"
     R"("items":[)"
     R"({"position":1,"url":"https://shoes.example/running","domain":"shoes.example",)"
     R"("title":"Running shoes for every distance"},)"
     R"({"position":2,"url":"https://runners.example/guide","domain":"runners.example",)"
     R"("title":"How to choose running shoes"}]})"},
    {"google_suggest_harvest", "Harvest Google autocomplete suggestions for a seed keyword.",
     R"({"type":"object","required":["seed"],"properties":{)"
     R"("seed":{"type":"string"},"country":{"type":"string","default":"GB"}}})",
     R"({"seed_keyword":"running shoes","suggestions":[{"keyword":"running shoes women"},)"
     R"({"keyword":"running shoes men"},{"keyword":"running shoes sale"}],)"
     R"("related_suggestions":[{"keyword":"trail running shoes"}]})"},
    {"serp_markets", "List the supported search markets. Free.",
     R"({"type":"object","properties":{}})",
     R"({"devices":["desktop","mobile"],"markets":[{"country":"DE","language":"de"},)"
     R"({"country":"GB","language":"en"},{"country":"US","language":"en"}]})"},
};

}  // namespace

std::vector<CatalogueTool> demoCatalogue() {
  std::vector<CatalogueTool> out;
  for (const auto& t : demoTools) {
    out.push_back(CatalogueTool{t.name, t.description, t.inputSchema, Answer::toolJSON(t.answer)});
  }
  return out;
}

void addDemoRoutes(Server& server) {
  server.on("GET", "/api/v1/auth/usage",
            Answer::http(200, R"({"data":{"credits_remaining":1250,"daily_live_limit":100,)"
                              R"("daily_live_remaining":96,"organization_id":"org_demo"}})"));
}

}  // namespace standin
