#include "packages/mcpclient/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "packages/base/testing/os.hpp"
#include "packages/mcpclient/testing/raw_server.hpp"
#include "tests/standin/standin.hpp"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using standin::Answer;

Answer redirect(int status, std::string location) {
  return Answer::http(status, "", {{"Location", std::move(location)}});
}

Request post(std::string url, std::string body = R"({"q":1})") {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"},
               {"Authorization", "Bearer secret"},
               {"X-API-Key", "key"}};
  return r;
}

TEST(HTTPClientTest, FollowsRedirectsByStatus) {
  struct Case {
    int status;
    std::string wantMethod;
    bool wantBody;
  } cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false},
      {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : cases) {
    standin::Server server;
    server.on("POST", "/start", redirect(c.status, "/next?x=1"));
    server.on(c.wantMethod, "/next", Answer::http(200, "done"));
    HTTPClient client;
    auto got = client.send(base::Context::background(), post(server.url() + "/start"));
    ASSERT_TRUE(got.ok()) << c.status << ": " << got.error().message();
    EXPECT_EQ(got->status, 200) << c.status;
    EXPECT_EQ(got->body, "done") << c.status;
    EXPECT_EQ(got->url, server.url() + "/next?x=1") << c.status;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u) << c.status;
    EXPECT_EQ(reqs[1].method, c.wantMethod) << c.status;
    EXPECT_EQ(reqs[1].query, "x=1") << c.status;
    EXPECT_EQ(reqs[1].body, c.wantBody ? R"({"q":1})" : "") << c.status;
    EXPECT_EQ(reqs[1].header("Content-Type").empty(), !c.wantBody) << c.status;
    // Same origin: the credentials go along.
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer secret") << c.status;
    EXPECT_EQ(reqs[1].header("X-API-Key"), "key") << c.status;
  }
}

TEST(HTTPClientTest, CredentialsNeverReachAnotherOrigin) {
  standin::Server first, other;
  first.on("POST", "/start", redirect(307, other.url() + "/elsewhere"));
  // Back to the first origin: still without credentials.
  other.on("POST", "/elsewhere", redirect(308, first.url() + "/back"));
  first.on("POST", "/back", Answer::http(200, "ok"));
  HTTPClient client;
  auto got = client.send(base::Context::background(), post(first.url() + "/start"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->body, "ok");

  auto elsewhere = other.requests();
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0].header("Authorization"), "");
  EXPECT_EQ(elsewhere[0].header("X-API-Key"), "");
  EXPECT_EQ(elsewhere[0].body, R"({"q":1})");
  auto back = first.requests();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].header("Authorization"), "");
  EXPECT_EQ(back[1].header("X-API-Key"), "");
}

TEST(HTTPClientTest, RedirectLimitsAndSwitch) {
  standin::Server server;
  server.on("GET", "/loop", redirect(302, "/loop"));
  Request get;
  get.url = server.url() + "/loop";
  HTTPClient client;
  auto got = client.send(base::Context::background(), get);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Get \"" + get.url + "\": stopped after 10 redirects");
  EXPECT_NE(got.error().as<NetworkError>(), nullptr);
  EXPECT_EQ(server.requests().size(), 11u);

  server.clearRequests();
  client.setFollowRedirects(false);
  got = client.send(base::Context::background(), get);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(got->header("location"), "/loop");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HTTPClientTest, BodyCapAfterDecompression) {
  const std::string big(100000, 'a');  // sent gzip-compressed by the server
  standin::Server server;
  server.on("GET", "/big", Answer::http(200, big));
  HTTPClient client;
  Request req;
  req.url = server.url() + "/big";
  struct Case {
    size_t cap;
    size_t want;
  } cases[] = {{0, big.size()}, {10, 11}, {99999, 100000}, {100000, 100000}, {200000, 100000}};
  for (const auto& c : cases) {
    req.maxBody = c.cap;
    auto got = client.send(base::Context::background(), req);
    ASSERT_TRUE(got.ok()) << c.cap << ": " << got.error().message();
    EXPECT_EQ(got->body.size(), c.want) << c.cap;
    EXPECT_EQ(got->body, big.substr(0, c.want)) << c.cap;
  }
  EXPECT_NE(server.requests().at(0).header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST(HTTPClientTest, OnlyTheCallersHeadersGoOut) {
  standin::Server server;
  HTTPClient client;
  Request req = post(server.url() + "/x", "");
  req.headers = {};
  ASSERT_TRUE(client.send(base::Context::background(), req).ok());
  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("Expect"), "");
  EXPECT_EQ(r.header("Accept"), "");
  EXPECT_EQ(r.header("Content-Type"), "");
  EXPECT_EQ(r.header("User-Agent"), "");
  EXPECT_EQ(r.header("Content-Length"), "0");

  // A big body still goes in one piece, without waiting for "100 Continue".
  req.body = std::string(2 << 20, 'b');
  ASSERT_TRUE(client.send(base::Context::background(), req).ok());
  EXPECT_EQ(server.requests().at(1).body.size(), req.body.size());
  EXPECT_EQ(server.requests().at(1).header("Expect"), "");
}

TEST(HTTPClientTest, RefusesLineBreaksInHeadersBeforeSending) {
  standin::Server server;
  HTTPClient client;
  for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
    Request req;
    req.url = server.url() + "/x";
    req.headers = {{"X-API-Key", value}};
    auto got = client.send(base::Context::background(), req);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("invalid header field value for \"X-API-Key\""),
              std::string::npos)
        << got.error().message();
  }
  Request badName;
  badName.url = server.url() + "/x";
  badName.headers = {{"Bad Name", "v"}};
  EXPECT_FALSE(client.send(base::Context::background(), badName).ok());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPClientTest, LoopbackBypassesProxies) {
  standin::Server server;
  server.on("GET", "/x", Answer::http(200, "direct"));
  // A proxy that does not exist: reaching the server at all shows it was not used.
  base::testing::setEnv("http_proxy", "http://127.0.0.1:9");
  base::testing::setEnv("HTTP_PROXY", "http://127.0.0.1:9");
  HTTPClient client;
  Request req;
  req.url = server.url() + "/x";
  auto got = client.send(base::Context::background(), req);
  req.url = "http://localhost:" + std::to_string(server.port()) + "/x";
  auto viaName = client.send(base::Context::background(), req);
  base::testing::unsetEnv("http_proxy");
  base::testing::unsetEnv("HTTP_PROXY");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->body, "direct");
  ASSERT_TRUE(viaName.ok()) << viaName.error().message();
}

TEST(HTTPClientTest, CancellationAndTimeOutsEndTheExchangeAtOnce) {
  standin::Server server;
  Answer stalled = Answer::http(200, "late");
  stalled.delay = 60s;
  server.on("GET", "/stall", stalled);
  Request req;
  req.url = server.url() + "/stall";

  // Cancelled from another thread once the request is waiting.
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(2ms);
    ctx.cancel();
  });
  HTTPClient client;
  auto start = std::chrono::steady_clock::now();
  auto got = client.send(ctx, req);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_FALSE(got.error().is(base::errDeadlineExceeded()));
  EXPECT_NE(got.error().as<NetworkError>(), nullptr);
  EXPECT_EQ(got.error().message(), "Get \"" + req.url + "\": context canceled");

  // The client's time-out covers the whole exchange.
  HTTPClient timed(curlTransport(), 150ms);
  start = std::chrono::steady_clock::now();
  got = timed.send(base::Context::background(), req);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errDeadlineExceeded()));
  EXPECT_NE(got.error().as<NetworkError>(), nullptr);

  // A context that has already ended sends nothing.
  server.clearRequests();
  auto done = base::Context::background().withCancel();
  done.cancel();
  got = client.send(done, req);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPClientTest, NoAnswerIsANetworkError) {
  std::string closed;
  {
    standin::Server gone;
    closed = gone.url() + "/x";
  }
  standin::Server server;
  server.on("GET", "/drop", Answer::dropConnection());
  Answer cut = Answer::http(200, std::string(1000, 'c'));
  cut.cut = true;
  server.on("GET", "/cut", cut);
  HTTPClient client;
  struct Case {
    std::string url;
    bool readError;
  } cases[] = {
      {closed, false},
      {server.url() + "/drop", false},
      {server.url() + "/cut", true},
      {"ftp://127.0.0.1/file", false},
      {"127.0.0.1/no-scheme", false},
  };
  for (const auto& c : cases) {
    Request req;
    req.url = c.url;
    auto got = client.send(base::Context::background(), req);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_NE(got.error().as<NetworkError>(), nullptr) << c.url;
    EXPECT_EQ(got.error().as<ReadError>() != nullptr, c.readError) << c.url;
    EXPECT_TRUE(got.error().message().starts_with("Get \"" + c.url + "\": "))
        << got.error().message();
    EXPECT_FALSE(got.error().is(base::errCanceled())) << c.url;
  }
}

TEST(HTTPClientTest, ErrorTextsHideURLPasswords) {
  HTTPClient client;
  Request req;
  req.url = "ftp://user:hunter2@127.0.0.1/x";
  auto got = client.send(base::Context::background(), req);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos) << got.error().message();
  EXPECT_NE(got.error().message().find("user:xxxxx@"), std::string::npos);
}

// A server that answers each path from its own list of replies, the last one repeating.
testing::RawServer scripted(std::map<std::string, std::vector<testing::RawReply>> replies) {
  auto queues = std::make_shared<testing::ReplyQueues>();
  for (auto& [path, list] : replies) queues->set(path, std::move(list));
  return testing::RawServer([queues](const testing::RawRequest& r) {
    return queues->next(r.target).value_or(testing::RawReply::json("{}", 404));
  });
}

// A request whose connection ended before its answer: how it went out, how the connection
// ended, and what came of it.
struct LostAnswerCase {
  std::string name;
  std::string method, body;
  bool reused;  // an earlier exchange left the connection open
  testing::RawReply cut;
  size_t arrivals;
  // After "<Method> \"<url>\": ", any of these; none: the second reply arrives.
  std::vector<std::string> errors;
};

void expectNeverSentAgain(const LostAnswerCase& c) {
  using testing::RawReply;
  SCOPED_TRACE(c.name);
  testing::RawServer server =
      scripted({{"/warm", {RawReply::json("{}")}}, {"/x", {c.cut, RawReply::json(R"({"ok":1})")}}});
  HTTPClient client;
  if (c.reused) {
    Request warm;
    warm.url = server.url() + "/warm";
    ASSERT_TRUE(client.send(base::Context::background(), warm).ok());
  }
  Request req = post(server.url() + "/x", c.body);
  req.method = c.method;
  auto got = client.send(base::Context::background(), req);
  size_t arrivals = 0;
  for (const auto& r : server.requests()) {
    if (r.target != "/x") continue;
    ++arrivals;
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(arrivals, c.arrivals);
  if (c.errors.empty()) {
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->body, R"({"ok":1})");
    return;
  }
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().as<NetworkError>(), nullptr);
  EXPECT_EQ(got.error().as<ReadError>(), nullptr);
  std::string method = c.method == "PUT" ? "Put" : "Post";
  std::vector<std::string> want;
  for (const std::string& e : c.errors) want.push_back(method + " \"" + req.url + "\": " + e);
  EXPECT_NE(std::find(want.begin(), want.end(), got.error().message()), want.end())
      << got.error().message();
}

TEST(HTTPClientTest, ARequestThatLeftIsNeverSentAgainByItself) {
  using testing::RawReply;
  const std::string body = R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})";
  const LostAnswerCase cases[] = {
      {"POST, reused connection closed",
       "POST",
       body,
       true,
       RawReply::close(),
       1,
       {"Empty reply from server"}},
      {"POST of 3 MiB, reused connection closed",
       "POST",
       std::string(3 << 20, 'b'),
       true,
       RawReply::close(),
       1,
       {"Empty reply from server"}},
      {"POST without a body, reused connection closed",
       "POST",
       "",
       true,
       RawReply::close(),
       1,
       {"Empty reply from server"}},
      {"PUT, reused connection closed",
       "PUT",
       body,
       true,
       RawReply::close(),
       1,
       {"Empty reply from server"}},
      {"POST, new connection closed",
       "POST",
       body,
       false,
       RawReply::close(),
       1,
       {"Empty reply from server"}},
      // Reading again is harmless, and libcurl still does it on a new connection.
      {"GET, reused connection closed", "GET", "", true, RawReply::close(), 2, {}},
  };
  for (const LostAnswerCase& c : cases) expectNeverSentAgain(c);
}

TEST(HTTPClientTest, ARequestWhoseConnectionWasResetIsNeverSentAgain) {
  if (base::testing::underWine()) {
    GTEST_SKIP() << "Wine's sockets read a reset connection as one ended in order";
  }
  // libcurl gives the system's words for the reset: Linux's, or Windows sockets'.
  expectNeverSentAgain(
      {"POST, reused connection reset",
       "POST",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
       true,
       testing::RawReply::reset(),
       1,
       {"Recv failure: Connection reset by peer", "Recv failure: Connection was reset"}});
}

TEST(HTTPClientTest, ConnectionsAreReusedUntilTheServerEndsThem) {
  using testing::RawReply;
  RawReply last = RawReply::json("{}");
  last.closeAfter = true;
  testing::RawServer server =
      scripted({{"/a", {RawReply::json("{}")}}, {"/b", {last}}, {"/c", {RawReply::json("{}")}}});
  HTTPClient client;
  auto send = [&](const std::string& path) {
    auto got = client.send(base::Context::background(), post(server.url() + path));
    EXPECT_TRUE(got.ok()) << path << ": " << got.error().message();
  };
  send("/a");
  send("/a");
  server.closeIdle();  // the service ends the idle connection while the client waits
  send("/b");          // on a new connection, which the service ends with its answer
  send("/c");
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& r : server.requests()) seen.emplace_back(r.target, r.connection);
  const std::vector<std::pair<std::string, int>> want = {
      {"/a", 1}, {"/a", 1}, {"/b", 2}, {"/c", 3}};
  EXPECT_EQ(seen, want);
}

TEST(HeadersTest, CaseInsensitiveAccess) {
  Headers h = {{"Content-Type", "a"}, {"X-Other", "b"}, {"content-type", "c"}};
  EXPECT_EQ(headerValue(h, "CONTENT-TYPE"), "a");
  setHeader(h, "Content-type", "d");
  EXPECT_EQ(h, (Headers{{"X-Other", "b"}, {"Content-type", "d"}}));
  removeHeader(h, "x-other");
  EXPECT_EQ(h, (Headers{{"Content-type", "d"}}));
  EXPECT_EQ(headerValue(h, "Missing"), "");
}

}  // namespace
}  // namespace mcpclient
