/*
 * Sends JSON-RPC requests as HTTP POSTs and turns the answers into results or typed errors.
 * Initialize, ListTools and CallTool build the params and go through Call, which numbers the
 * request and hands it to post. There the credential and session headers are added, and the JSON
 * text of the answer comes back for Call to cut down to the raw result. An answer may be plain
 * JSON or an event stream, which StreamWatch follows while it arrives. A session, when one is set,
 * carries the server's session id from an answer to later requests, and copies of a client share
 * it.
 */
#include "packages/mcpclient/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/mcpclient/eventstream.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/rawjson.hpp"

namespace mcpclient {
namespace {

// Cap for the numeric form in parseRetryAfter; equal to the 24 hours that cap the date form.
constexpr int64_t maxRetryAfterSeconds = 86400;

// Used by post when a Client has no HTTPClient of its own. Built on first use, once even with
// concurrent callers.
const std::shared_ptr<HTTPClient>& sharedHTTPClient() {
  static const auto client =
      std::make_shared<HTTPClient>(curlTransport(), std::chrono::seconds(120));
  return client;
}

base::Error invalidJSON() {
  return base::newError("Tessolvane MCP endpoint returned invalid JSON");
}

// An absent or null member gives nothing and leaves the reader as it was. A member that cannot be
// read as a number also gives nothing but leaves the reader failed, so the caller must still check
// r.ok() to tell the two apart.
std::optional<double> optNumber(json::Reader& r, const json::Value& obj, std::string_view key) {
  const json::Value* m = obj.isObject() ? obj.get(key) : nullptr;
  if (m == nullptr || m->isNull()) return std::nullopt;
  double d = 0;
  r.number(key, d);
  if (!r.ok()) return std::nullopt;
  return d;
}

// Reads the text twice: the parsed value gives code and message, the raw scan gives "data" exactly
// as the server wrote it. Nothing comes back when either pass fails.
std::optional<RPCError> decodeRPCError(std::string_view raw) {
  auto v = json::parse(raw);
  if (!v || !v->isObject()) return std::nullopt;
  auto members = rawjson::scanObject(raw);
  if (!members) return std::nullopt;
  RPCError e;
  json::Reader r(*v);
  r.int64("code", e.Code).str("message", e.Message);
  if (!r.ok()) return std::nullopt;
  if (const std::string_view* data = members->find("data")) e.Data = std::string(*data);
  return e;
}

// The JSON-RPC answer: "result" kept raw, "error" an RPCError or null.
struct Envelope {
  // Tells a missing result from a null one: with a target given, Call reports the first as an
  // error and takes the second as success.
  bool hasResult = false;
  std::string_view result;  // within the body decoded
  std::optional<RPCError> error;
};

// Nothing when the body does not decode cleanly into that shape.
std::optional<Envelope> decodeEnvelope(std::string_view body) {
  auto obj = rawjson::scanObject(body);
  if (!obj) return std::nullopt;
  Envelope env;
  if (const std::string_view* result = obj->find("result")) {
    env.hasResult = true;
    env.result = *result;
  }
  // A null error counts as none. One that is present but malformed rejects the whole envelope, so
  // it cannot pass for a success.
  if (const std::string_view* err = obj->find("error"); err && !rawjson::isNull(*err)) {
    env.error = decodeRPCError(*err);
    if (!env.error) return std::nullopt;
  }
  return env;
}

// The HTTPError of a non-2xx answer that carries no JSON-RPC error.
HTTPError httpErrorOf(const Response& resp) {
  HTTPError h;
  h.StatusCode = resp.status;
  // The body's fields count together: if one of them cannot be read, message, code and delay are
  // all dropped and the status text below stands in for the message. A body that is not JSON ends
  // the same way.
  if (auto v = json::parse(resp.body)) {
    std::string message, code;
    json::Reader r(*v);
    r.str("error", message).str("code", code);
    auto retry = optNumber(r, *v, "retry_after_seconds");
    if (r.ok()) {
      h.Message = std::move(message);
      h.Code = std::move(code);
      if (auto whole = wholeSeconds(retry)) h.RetryAfter = std::chrono::seconds(*whole);
    }
  }
  auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  base::Duration header = parseRetryAfter(resp.header("Retry-After"), base::Time(now));
  // A positive header delay replaces the one from the body. Zero, which also stands for an absent,
  // unreadable or past value, leaves the body's in place.
  if (header > base::Duration(0)) h.RetryAfter = header;
  if (h.Message.empty()) h.Message = std::string(base::statusText(resp.status));
  return h;
}

// Watches an event-stream answer as it arrives, for the response to one request.
class StreamWatch {
 public:
  explicit StreamWatch(int64_t id)
      : reader_([this, id](std::string_view data, size_t end) {
          // Returning false lets the reader go on, so events that do not answer this id are passed
          // over; true stops it. The data is copied because post reads it after this callback has
          // returned.
          if (!isResponseTo(data, id)) return false;
          answer_ = StreamedResponse{std::string(data), end};
          return true;
        }) {}
  StreamWatch(const StreamWatch&) = delete;  // the reader points back at this watch
  StreamWatch& operator=(const StreamWatch&) = delete;

  // Feeds the part of the body not seen yet; true once the response event has ended.
  bool enough(int status, const Headers& headers, std::string_view body) {
    // Other answers never end early: an error body, for instance, is needed in full for decoding.
    if (status < 200 || status > 299 || !isEventStream(headerValue(headers, "Content-Type"))) {
      return false;
    }
    // The body passed in is all that has arrived so far and must only grow between calls. Calls
    // with 100 and then 250 bytes feed 100 and then 150; a repeat with the same body feeds
    // nothing.
    reader_.feed(body.substr(seen_));
    seen_ = body.size();
    return reader_.stopped();
  }

  // The data of the response event and where it ended, once found.
  std::optional<StreamedResponse>& answer() { return answer_; }

 private:
  EventStreamReader reader_;
  size_t seen_ = 0;
  std::optional<StreamedResponse> answer_;
};

// A session id is one or more visible ASCII characters.
bool validSessionID(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    // Spaces, control characters and bytes above ASCII are refused. A line break in an id would
    // otherwise end up in the header that post sends back.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

// Returns a copy made under the lock, so a set on another thread cannot change the text while the
// caller uses it.
std::string MCPSession::id() const {
  std::lock_guard<std::mutex> lock(mu_);
  return id_;
}

void MCPSession::set(std::string id) {
  std::lock_guard<std::mutex> lock(mu_);
  id_ = std::move(id);
}

// Surrounding whitespace is trimmed, so " abc " gives "Bearer abc".
Credential BearerCredential(std::string_view token) {
  return Credential{"Authorization", "Bearer " + std::string(base::trimSpace(token))};
}

Credential APIKeyCredential(std::string_view key) {
  return Credential{"X-API-Key", std::string(base::trimSpace(key))};
}

std::string HTTPError::Error() const {
  std::string text = fmt::format("Tessolvane MCP endpoint returned HTTP {}", StatusCode);
  if (!Message.empty()) text += ": " + Message;
  return text;
}

std::string RPCError::Error() const {
  return fmt::format("MCP error {}: {}", Code, Message);
}

// The hint is optional extra text: absent data, invalid JSON or a hint of the wrong type all give
// an empty string, not an error.
std::string RPCError::Hint() const {
  if (Data.empty()) return {};
  auto v = json::parse(Data);
  if (!v) return {};
  std::string hint;
  json::Reader r(*v);
  r.str("hint", hint);
  if (!r.ok()) return {};
  return std::string(base::trimSpace(hint));
}

json::Value toJSON(const RPCError& err) {
  json::Value v = json::Value::object();
  v.set("code", static_cast<long long>(err.Code));
  v.set("message", err.Message);
  // Data is already JSON text, so it goes in raw; set as a string it would be quoted and escaped.
  if (!err.Data.empty()) v.set("data", json::Value::raw(err.Data));
  return v;
}

json::Value toJSON(const Tool& tool) {
  json::Value v = json::Value::object();
  v.set("name", tool.Name);
  v.set("description", tool.Description);
  if (!tool.InputSchema.empty()) v.set("inputSchema", json::Value::raw(tool.InputSchema));
  if (!tool.Annotations.empty()) v.set("annotations", json::Value::raw(tool.Annotations));
  return v;
}

// Takes both forms of the header, a count of seconds or an HTTP date measured from now. "120"
// gives 120 seconds, "-5" gives zero, and a date 90 seconds after now gives 90 seconds. Zero means
// there is no usable delay.
base::Duration parseRetryAfter(std::string_view value, base::Time now) {
  std::string_view v = base::trimSpace(value);
  if (v.empty()) return base::Duration(0);
  if (auto n = base::parseInt(v)) {
    if (*n <= 0) return base::Duration(0);
    // Capped while still a plain count, so a huge number cannot overflow when converted to a
    // Duration: 100000 becomes 86400.
    return std::chrono::seconds(std::min<int64_t>(*n, maxRetryAfterSeconds));
  }
  if (auto t = base::parseHTTPDate(v)) {
    base::Duration d = base::between(now, *t);
    if (d <= base::Duration(0)) return base::Duration(0);
    return std::min<base::Duration>(d, std::chrono::hours(24));
  }
  return base::Duration(0);
}

// Written by hand because the atomic nextID cannot be copied. A new member must be added both here
// and in the assignment below. The copy numbers its requests onward from the source's current
// value.
Client::Client(const Client& other)
    : Endpoint(other.Endpoint),
      HTTPClient(other.HTTPClient),
      UserAgent(other.UserAgent),
      MaxResponseBytes(other.MaxResponseBytes),
      Credential(other.Credential),
      OnUnauthorized(other.OnUnauthorized),
      Session(other.Session),
      nextID(other.nextID.load()) {}

// The members are assigned without a lock, so no other thread may be using this client meanwhile.
Client& Client::operator=(const Client& other) {
  if (this == &other) return *this;
  Endpoint = other.Endpoint;
  HTTPClient = other.HTTPClient;
  UserAgent = other.UserAgent;
  MaxResponseBytes = other.MaxResponseBytes;
  Credential = other.Credential;
  OnUnauthorized = other.OnUnauthorized;
  Session = other.Session;
  nextID.store(other.nextID.load());
  return *this;
}

// Returns the trimmed, valid JSON of a 2xx answer; every other outcome is an error. The id must be
// the one written in body, since a streamed answer is recognised by it. mayRepeat allows one
// resend after a 401.
base::Result<std::string> Client::post(const base::Context& ctx, const std::string& body,
                                       int64_t id, bool mayRepeat) {
  if (!Credential) return base::newError("no Tessolvane credential configured");
  // Asked for on each post, so the resend after a 401 picks up a renewed credential.
  auto cred = Credential(ctx);
  if (!cred) return cred.error();

  // The parse is only a check made before anything is sent; the request carries the endpoint as
  // written.
  if (auto u = base::parseURL(Endpoint); !u) return base::wrap("create MCP request", u.error());
  // A limit below 1 means the default. The same cap goes to the transport and is checked again on
  // the answer.
  const int64_t cap = MaxResponseBytes < 1 ? defaultMaxResponseBytes : MaxResponseBytes;
  Request req;
  req.method = "POST";
  req.url = Endpoint;
  req.body = body;
  req.maxBody = static_cast<size_t>(cap);
  setHeader(req.headers, "Content-Type", "application/json");
  setHeader(req.headers, "Accept", "application/json, text/event-stream");
  setHeader(req.headers, "MCP-Protocol-Version", std::string(protocolVersion));
  if (std::string session = Session ? Session->id() : std::string(); !session.empty()) {
    setHeader(req.headers, "Mcp-Session-Id", std::move(session));
  }
  if (!UserAgent.empty()) setHeader(req.headers, "User-Agent", UserAgent);
  setHeader(req.headers, cred->Header, cred->Value);
  // A server may keep an event stream open after it has answered: reading stops at the answer.
  auto watch = std::make_shared<StreamWatch>(id);
  // The watch is shared with this callback because the request is moved into send, while the
  // answer found is read afterwards.
  req.enough = [watch](int status, const Headers& headers, std::string_view got) {
    return watch->enough(status, headers, got);
  };

  const auto& client = HTTPClient ? HTTPClient : sharedHTTPClient();
  auto answer = client->send(ctx, std::move(req));
  if (!answer) {
    base::Error err = answer.error();
    if (err.as<ReadError>()) return base::wrap("read Tessolvane response", err);
    return base::wrap("contact Tessolvane", err);
  }
  const Response& resp = *answer;
  // Done before the status is looked at, so error answers can renew the id too and a resend
  // already carries it. An absent or malformed id leaves the stored one alone.
  if (std::string session = resp.header("Mcp-Session-Id"); validSessionID(session) && Session) {
    Session->set(std::move(session));
  }
  const auto exceeded = [cap] {
    return base::newError(fmt::format("Tessolvane response exceeded {} bytes", cap));
  };
  std::string streamed;
  const bool success = resp.status >= 200 && resp.status <= 299;
  const bool stream = success && isEventStream(resp.header("Content-Type"));
  if (stream) {
    // The answer is the response event to this request, when it ended within the cap. A
    // transport that never asked whether it had enough has its whole body read here.
    watch->enough(resp.status, resp.headers, resp.body);
    auto& found = watch->answer();
    // What counts is where the response event ended, not how much arrived. With a cap of 1000, a
    // body of 1500 bytes whose answer ended at 800 is accepted, and one whose answer ended at 1200
    // is reported as exceeded. A body of 900 bytes without an answer is invalid JSON.
    if (found && found->end <= static_cast<size_t>(cap)) {
      streamed = std::move(found->data);
    } else if (static_cast<int64_t>(resp.body.size()) > cap) {
      return exceeded();
    } else {
      return invalidJSON();
    }
  } else if (static_cast<int64_t>(resp.body.size()) > cap) {
    return exceeded();
  }

  // OnUnauthorized gets the credential that was refused and returns true when a new attempt is
  // worthwhile. The resend keeps body and id and passes false, so a second 401 falls through to
  // the HTTPError below.
  if (resp.status == 401 && mayRepeat && OnUnauthorized && OnUnauthorized(*cred)) {
    return post(ctx, body, id, false);
  }
  if (!success) {
    // A 401 stays an HTTPError even when its body holds a JSON-RPC error, so the caller still sees
    // the status.
    if (resp.status != 401) {
      if (auto env = decodeEnvelope(resp.body); env && env->error) {
        return base::make<RPCError>(std::move(*env->error));
      }
    }
    return base::make<HTTPError>(httpErrorOf(resp));
  }
  std::string& text = stream ? streamed : answer->body;
  std::string_view trimmed = base::trimSpace(text);
  // An empty 2xx body fails here as well, since empty text is not valid JSON.
  if (!json::valid(trimmed)) return invalidJSON();
  // trimmed is a view into text, so the string can be moved out whole only when nothing was
  // trimmed; otherwise the trimmed part is copied.
  if (trimmed.size() == text.size()) return std::move(text);
  return std::string(trimmed);
}

// On success target receives the raw JSON text of the result. It is left untouched on an error and
// on a null result, and may be null when only success or failure matters.
base::Error Client::Call(const base::Context& ctx, std::string_view method,
                         const json::Value& params, std::string* target) {
  // fetch_add returns the value before the addition, hence the 1. Being atomic, it gives
  // concurrent calls on one client different ids.
  const int64_t id = nextID.fetch_add(1) + 1;
  json::Value request = json::Value::object();
  request.set("id", static_cast<long long>(id));
  request.set("jsonrpc", "2.0");
  request.set("method", std::string(method));
  request.set("params", params);
  std::string body = json::write(request);
  // Parses the written text back, so params that do not come out as valid JSON fail here and not
  // at the server.
  if (auto check = json::parse(body); !check) {
    return base::wrap("encode MCP request", check.error());
  }

  auto answer = post(ctx, body, id, true);
  if (!answer) return answer.error();
  auto env = decodeEnvelope(*answer);
  if (!env) return invalidJSON();
  if (env->error) return base::make<RPCError>(std::move(*env->error));
  if (target == nullptr) return {};
  if (!env->hasResult) return base::newError("Tessolvane MCP endpoint returned no result");
  if (rawjson::isNull(env->result)) return {};
  // The result is cut out of the answer in place: a large answer is not held twice.
  const size_t start = static_cast<size_t>(env->result.data() - answer->data());
  const size_t size = env->result.size();
  std::string& bytes = *answer;
  // The tail goes first, while start still fits. In {"id":1,"result":{"a":2}} the result starts at
  // 17 and is 7 long: erasing from 24 and then the first 17 leaves {"a":2}. Both numbers are taken
  // beforehand because the erasures invalidate the view in env.
  bytes.erase(start + size);
  bytes.erase(0, start);
  *target = std::move(bytes);
  return {};
}

base::Result<ServerInfo> decodeServerInfo(std::string_view raw) {
  ServerInfo info;
  // Call leaves the text empty for a null result; that gives a default ServerInfo, not a parse
  // error.
  if (raw.empty()) return info;
  auto v = json::parse(raw);
  if (!v) return v.error();
  json::Reader r(*v);
  if (const json::Value* meta = r.object("_meta")) info.Meta = *meta;
  r.str("protocolVersion", info.ProtocolVersion);
  if (const json::Value* server = r.object("serverInfo")) {
    json::Reader sr(*server);
    sr.str("name", info.ServerInfo.Name).str("version", info.ServerInfo.Version);
    if (!sr.ok()) return base::newError(sr.firstError());
  }
  if (!r.ok()) return base::newError(r.firstError());
  return info;
}

// Walks the parsed list and the raw scan of the same array in step, so index i means the same tool
// in both. Name and description come from the parsed value, schema and annotations from the raw
// text, which keeps them as the server wrote them. An empty text or an absent list gives no tools.
base::Result<std::vector<Tool>> decodeTools(std::string_view raw) {
  std::vector<Tool> tools;
  if (raw.empty()) return tools;
  auto v = json::parse(raw);
  if (!v) return v.error();
  json::Reader r(*v);
  const json::Value* list = r.array("tools");
  if (!r.ok()) return base::newError(r.firstError());
  if (list == nullptr) return tools;
  auto obj = rawjson::scanObject(raw);
  if (!obj) return obj.error();
  auto items = rawjson::scanArray(*obj->find("tools"));
  if (!items) return items.error();
  for (size_t i = 0; i < list->items().size() && i < items->size(); ++i) {
    Tool t;
    json::Reader tr(list->items()[i]);
    tr.str("name", t.Name).str("description", t.Description);
    if (!tr.ok()) return base::newError(tr.firstError());
    // A null entry has no members to scan, so its schema and annotations stay empty.
    if (!list->items()[i].isNull()) {
      auto members = rawjson::scanObject((*items)[i]);
      if (!members) return members.error();
      if (auto* s = members->find("inputSchema")) t.InputSchema = std::string(*s);
      if (auto* a = members->find("annotations")) t.Annotations = std::string(*a);
    }
    tools.push_back(std::move(t));
  }
  return tools;
}

base::Result<ServerInfo> Client::Initialize(const base::Context& ctx, std::string_view name,
                                            std::string_view version) {
  json::Value clientInfo = json::Value::object();
  clientInfo.set("name", std::string(name));
  clientInfo.set("version", std::string(version));
  json::Value params = json::Value::object();
  params.set("capabilities", json::Value::object());
  params.set("clientInfo", std::move(clientInfo));
  params.set("protocolVersion", std::string(protocolVersion));
  std::string raw;
  if (base::Error err = Call(ctx, "initialize", params, &raw)) return err;
  return decodeServerInfo(raw);
}

// A null result leaves raw empty and so gives an empty list, not an error.
base::Result<std::vector<Tool>> Client::ListTools(const base::Context& ctx) {
  std::string raw;
  if (base::Error err = Call(ctx, "tools/list", json::Value::object(), &raw)) return err;
  return decodeTools(raw);
}

base::Result<ToolResult> Client::CallTool(const base::Context& ctx, std::string_view name,
                                          const json::Value& arguments) {
  json::Value params = json::Value::object();
  // Null arguments are replaced by an empty value, so the request does not carry a null there.
  params.set("arguments", arguments.isNull() ? json::Value::map() : arguments);
  params.set("name", std::string(name));
  std::string raw;
  if (base::Error err = Call(ctx, "tools/call", params, &raw)) return err;
  // A null result gives a default ToolResult; the decoder is not run on empty text.
  if (raw.empty()) return ToolResult{};
  return decodeToolResult(raw);
}

}  // namespace mcpclient
