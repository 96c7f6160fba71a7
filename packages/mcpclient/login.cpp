#include "packages/mcpclient/login.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/mcpclient/callback_server.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/inet.hpp"
#include "packages/sys/process.hpp"

namespace mcpclient {
namespace {

constexpr std::string_view kSuccessPage =
    "<!doctype html><title>Tessolvane connected</title><p>Tessolvane is connected. You can close "
    "this tab.</p>";
constexpr std::string_view kFailurePage =
    "<!doctype html><title>Tessolvane sign-in failed</title><p>Sign-in was not completed. You "
    "can close this tab.</p>";
constexpr size_t kMaxPastedLine = 64 << 10;  // a pasted line and its line feed

struct CallbackResult {
  std::string code;
  std::string err;
};

// The first delivery wins; later ones are dropped and nobody ever waits to deliver.
struct Delivery {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  CallbackResult result;

  void deliver(CallbackResult r) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    result = std::move(r);
    cv.notify_all();
  }
};

std::string firstValue(const base::FormValues& q, std::string_view key) {
  for (const auto& [k, v] : q) {
    if (k == key) return v;
  }
  return {};
}

// The state check shared by the callback and the paste reader: nothing unless the address
// carries the expected state.
std::optional<CallbackResult> checkState(std::string_view rawQuery, const std::string& state) {
  base::FormValues q = base::parseQuery(rawQuery);
  if (state.empty() || firstValue(q, "state") != state) return std::nullopt;
  CallbackResult r{firstValue(q, "code"), firstValue(q, "error")};
  std::string description = firstValue(q, "error_description");
  if (!r.err.empty() && !description.empty()) r.err += ": " + description;
  return r;
}

struct ListenAddr {
  std::string host;  // without brackets
  int port = 0;
};

base::Result<ListenAddr> parseListenAddr(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    return base::newError(fmt::format("address {}: missing port in address", addr));
  }
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto n = base::parseInt(port);
  if (port.empty() || !n || *n < 0 || *n > 65535 || port[0] == '+' || port[0] == '-') {
    return base::newError(fmt::format("address {}: invalid port", addr));
  }
  // The callback carries the authorization code: never listen beyond this machine.
  if (!IsLoopbackHost(host)) {
    return base::newError(fmt::format("address {}: not a loopback address", addr));
  }
  if (base::equalFold(host, "localhost")) host = "127.0.0.1";
  return ListenAddr{host, static_cast<int>(*n)};
}

// Whether a callback may come from the connection: from a process of this user or of root (a
// port forward, a relay), or from anyone where the system does not tell who is at the other end.
// The state alone proves little: it is on the command line that opened the browser, which any
// local user can read. A client gone before it could be looked up is nobody's.
bool fromThisUser(const CallbackRequest& req) {
  if (!req.local || !req.peer) return true;
  const sys::TCPPeerOwner owner = sys::tcpPeerOwner(*req.local, *req.peer);
  switch (owner.kind) {
    case sys::TCPPeerOwner::Kind::unknown:
      return true;
    case sys::TCPPeerOwner::Kind::gone:
      return false;
    case sys::TCPPeerOwner::Kind::user:
      return sys::isThisUserOrRoot(owner.uid);
  }
  return false;
}

// Answers the loopback redirect: the callback path with the expected state, sent by this user,
// delivers the code.
class CallbackHandler {
 public:
  explicit CallbackHandler(std::shared_ptr<Delivery> delivery) : delivery_(std::move(delivery)) {}

  void setState(std::string state) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = std::move(state);
  }

  CallbackResponse operator()(const CallbackRequest& req) {
    if (req.method != "GET" || req.path != "/callback") {
      return {
          404,
          {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
          "404 page not found\n"};
    }
    std::string state;
    {
      std::lock_guard<std::mutex> lock(mu_);
      state = state_;
    }
    size_t q = req.target.find('?');
    std::string_view rawQuery;
    if (q != std::string::npos) rawQuery = std::string_view(req.target).substr(q + 1);
    std::optional<CallbackResult> got = checkState(rawQuery, state);
    // Another user's answer changes nothing: it gets the page of any other stray request.
    if (got && !fromThisUser(req)) got.reset();
    CallbackResponse res{
        200, {{"Cache-Control", "no-store"}, {"Content-Type", "text/html; charset=utf-8"}}, {}};
    if (got && got->err.empty() && !got->code.empty()) {
      delivery_->deliver(std::move(*got));
      res.body = kSuccessPage;
      return res;
    }
    if (got) delivery_->deliver(std::move(*got));
    res.body = kFailurePage;
    return res;
  }

 private:
  std::shared_ptr<Delivery> delivery_;
  std::mutex mu_;
  std::string state_;
};

// Reads pasted addresses from a descriptor until one carries the state, the input ends, or it
// is told to stop. It reads one byte at a time, waiting only while it is not stopped, so it never
// blocks past a stop request and never takes input beyond the line it acted on.
class PasteReader {
 public:
  PasteReader(int fd, std::string state, std::shared_ptr<Delivery> delivery)
      : fd_(fd), state_(std::move(state)), delivery_(std::move(delivery)) {
    thread_ = std::thread([this] { run(); });
  }

  ~PasteReader() {
    stop_.cancel();
    thread_.join();
  }

 private:
  void run() {
    std::string line;
    for (;;) {
      char c;
      auto n = sys::readSome(stop_, fd_, &c, 1, "standard input");
      if (!n.ok()) return;
      if (*n == 0) {
        if (!line.empty()) take(line);
        return;
      }
      if (c == '\n') {
        if (take(line)) return;
        line.clear();
        continue;
      }
      if (line.size() + 1 >= kMaxPastedLine) return;  // the line and its LF would not fit
      line += c;
    }
  }

  // True when the line carried the state and was delivered.
  bool take(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto u = base::parseURL(base::trimSpace(line));
    if (!u || u->rawQuery.empty()) return false;
    std::optional<CallbackResult> got = checkState(u->rawQuery, state_);
    if (!got) return false;
    delivery_->deliver(std::move(*got));
    return true;
  }

  int fd_;
  std::string state_;
  std::shared_ptr<Delivery> delivery_;
  const base::Context stop_ = base::Context::background().withCancel();
  std::thread thread_;
};

// The authorization URL: the endpoint's own query kept, ours set, all sorted by name.
base::Result<std::string> authorizationURL(const std::string& endpoint,
                                           const base::FormValues& params) {
  auto u = base::parseURL(endpoint);
  if (!u) return base::newError("invalid authorization endpoint");
  base::FormValues q = base::parseQuery(u->rawQuery);
  for (const auto& param : params) {
    std::erase_if(q, [&param](const auto& kv) { return kv.first == param.first; });
    q.push_back(param);
  }
  u->rawQuery = base::formEncode(q);
  u->forceQuery = false;
  return u->string();
}

}  // namespace

base::Result<OAuthState> Login(const base::Context& ctx, const LoginConfig& cfg) {
  auto mcpURL = CanonicalMCPURL(cfg.MCPURL);
  if (!mcpURL) return mcpURL.error();
  const HTTPClient client =
      cfg.HTTPClient ? *cfg.HTTPClient : HTTPClient(curlTransport(), std::chrono::seconds(20));

  constexpr std::string_view kListen = "start local OAuth callback listener";
  const std::string listenAddr = cfg.ListenAddr.empty() ? "127.0.0.1:0" : cfg.ListenAddr;
  auto addr = parseListenAddr(listenAddr);
  if (!addr) return base::wrap(kListen, addr.error());
  auto delivery = std::make_shared<Delivery>();
  auto handler = std::make_shared<CallbackHandler>(delivery);
  CallbackServer server([handler](const CallbackRequest& req) { return (*handler)(req); });
  auto port = server.start(addr->host, addr->port, listenAddr);
  if (!port) return base::wrap(kListen, port.error());
  const std::string host =
      addr->host.find(':') != std::string::npos ? "[" + addr->host + "]" : addr->host;
  const std::string redirectURI = fmt::format("http://{}:{}/callback", host, *port);

  auto md = Discover(ctx, client, *mcpURL);
  if (!md) return md.error();
  auto clientID = RegisterClient(ctx, client, md->RegistrationEndpoint,
                                 cfg.ClientName.empty() ? "Tessolvane MCP client" : cfg.ClientName,
                                 redirectURI);
  if (!clientID) return clientID.error();
  auto verifier = RandomValue();
  if (!verifier) return verifier.error();
  auto state = RandomValue();
  if (!state) return state.error();

  auto authURL =
      authorizationURL(md->AuthorizationEndpoint, {{"response_type", "code"},
                                                   {"client_id", *clientID},
                                                   {"redirect_uri", redirectURI},
                                                   {"scope", "mcp"},
                                                   {"resource", *mcpURL},
                                                   {"state", *state},
                                                   {"code_challenge_method", "S256"},
                                                   {"code_challenge", PKCEChallenge(*verifier)}});
  if (!authURL) return authURL.error();

  handler->setState(*state);
  std::optional<PasteReader> reader;
  if (cfg.ManualInput >= 0) {
    reader.emplace(cfg.ManualInput, *state, delivery);
  }
  if (cfg.Present) cfg.Present(*authURL, redirectURI);

  base::Duration timeout = cfg.Timeout;
  if (timeout < base::Duration(1)) timeout = std::chrono::minutes(5);
  timeout = std::min<base::Duration>(timeout, std::chrono::hours(24 * 366));
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  CallbackResult got;
  {
    // Subscribed before taking the lock: the callback runs at once when the context has ended.
    auto sub = ctx.onDone([&delivery] {
      std::lock_guard<std::mutex> lock(delivery->mu);
      delivery->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(delivery->mu);
    while (!delivery->done && !ctx.done()) {
      if (delivery->cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    if (!delivery->done) {
      if (auto err = ctx.err()) return err;
      return base::newError(fmt::format("sign-in timed out; run {} again",
                                        cfg.LoginCommand.empty() ? "login" : cfg.LoginCommand));
    }
    got = delivery->result;
  }
  // The paste reader stops here: later input belongs to whoever reads it next.
  reader.reset();

  if (!got.err.empty() || base::trimSpace(got.code).empty()) {
    return base::newError(fmt::format(
        "sign-in failed: {}", got.err.empty() ? "no authorization code returned" : got.err));
  }
  auto tokens = ExchangeCode(ctx, client, md->TokenEndpoint, got.code, *clientID, redirectURI,
                             *verifier, *mcpURL);
  if (!tokens) return tokens.error();

  OAuthState out;
  out.MCPURL = *mcpURL;
  out.ClientID = *clientID;
  out.TokenEndpoint = md->TokenEndpoint;
  out.RevocationEndpoint = md->RevocationEndpoint;
  out.AccessToken = tokens->AccessToken;
  out.RefreshToken = tokens->RefreshToken;
  out.ExpiresAt = expiryAfter(
      std::chrono::time_point_cast<base::Time::duration>(std::chrono::system_clock::now()),
      tokens->ExpiresIn);
  return out;
}

}  // namespace mcpclient
