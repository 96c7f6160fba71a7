/*
 * Drives a Client over HTTP against a standin::Server and checks both ends of the exchange: the
 * requests the server recorded, and the values or errors the caller got back. A typical test
 * queues answers for a method or tool, builds its client with clientFor, makes the calls and then
 * compares. Answers queued for the same method are served in the order they were added, so the
 * order of the setup lines matters. Ids start at 1 in a fresh client and grow with each call, so
 * expected bodies depend on the calls made before them.
 */
#include "packages/mcpclient/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "packages/base/timefmt.hpp"
#include "packages/mcpclient/http.hpp"
#include "tests/standin/standin.hpp"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using standin::Answer;

// The key is wrapped in a space and a line feed so that the "key-123" expected by SendsTheHeaders
// also proves the trimming. OnUnauthorized stays unset, so a 401 is final unless a test adds the
// hook.
Client clientFor(const standin::Server& server) {
  Client c;
  c.Endpoint = server.mcpURL();
  c.UserAgent = "tessolvane/test (linux; amd64)";
  c.Credential = [](const base::Context&) -> base::Result<Credential> {
    return APIKeyCredential(" key-123\n");
  };
  return c;
}

// Waits (briefly) until the server has seen n requests.
void awaitRequests(const standin::Server& server, size_t n) {
  // Gives up after 500 naps of 2 ms, about a second, and returns without reporting it, so callers
  // must not take the return as proof that the requests arrived.
  for (int i = 0; i < 500 && server.requests().size() < n; ++i) {
    std::this_thread::sleep_for(2ms);
  }
}

TEST(ClientTest, SendsTheThreeRequestsExactly) {
  standin::Server server;
  server.setCatalogue(standin::demoCatalogue());
  Client client = clientFor(server);
  auto ctx = base::Context::background();

  ASSERT_TRUE(client.Initialize(ctx, "tessolvane-cli", "1.2.3").ok());
  ASSERT_TRUE(client.ListTools(ctx).ok());
  json::Value args = json::Value::map();
  // The number is given as text so that its trailing zero must survive into the body as 1.50.
  // "limit" is set before "keyword", yet the expected body has them the other way round: keys are
  // written in sorted order.
  args.set("limit", json::Value::number("1.50"));
  args.set("keyword", "running shoes");
  ASSERT_TRUE(client.CallTool(ctx, "google_serp_scrape", args).ok());
  // Leaving the arguments out passes a null value, which has to go out as an empty object and not
  // as null.
  ASSERT_TRUE(client.CallTool(ctx, "account_info").ok());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Whole bodies are compared as text, so key order, spacing and number spelling are all part of
  // what is checked, as are the consecutive ids 1 to 4.
  EXPECT_EQ(reqs[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"tessolvane-cli","version":"1.2.3"},)"
            R"("protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(reqs[1].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(reqs[2].body,
            R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)"
            R"({"keyword":"running shoes","limit":1.50},"name":"google_serp_scrape"}})");
  EXPECT_EQ(reqs[3].body,
            R"({"id":4,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},)"
            R"("name":"account_info"}})");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/mcp");
  }
}

TEST(ClientTest, SendsTheHeaders) {
  standin::Server server;
  Client client = clientFor(server);
  auto ctx = base::Context::background();
  // No answer is queued here; the test relies on the server's own reply to tools/list being a
  // success.
  ASSERT_TRUE(client.Call(ctx, "tools/list", json::Value::object()).ok());

  // The same client is changed between two calls, which shows that the user agent and the
  // credential are read anew for each request and that nothing of the first credential lingers.
  client.UserAgent.clear();
  client.Credential = [](const base::Context&) -> base::Result<Credential> {
    return BearerCredential("\ttok-9 ");
  };
  ASSERT_TRUE(client.Call(ctx, "tools/list", json::Value::object()).ok());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto& first = reqs[0];
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_EQ(first.header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(first.header("MCP-Protocol-Version"), "2025-06-18");
  EXPECT_EQ(first.header("User-Agent"), "tessolvane/test (linux; amd64)");
  EXPECT_EQ(first.header("X-API-Key"), "key-123");
  EXPECT_EQ(first.header("Authorization"), "");
  EXPECT_EQ(first.header("Expect"), "");
  EXPECT_NE(first.header("Accept-Encoding").find("gzip"), std::string::npos);
  // This is the first request of the session, sent before any answer could have assigned an id.
  EXPECT_EQ(first.header("Mcp-Session-Id"), "");

  const auto& second = reqs[1];
  EXPECT_EQ(second.header("Authorization"), "Bearer tok-9");
  EXPECT_EQ(second.header("X-API-Key"), "");
  EXPECT_EQ(second.header("User-Agent"), "");
}

TEST(ClientTest, DecodesAnswersKeepingNumbersAndRawBytes) {
  standin::Server server;
  // The server answers with an older protocol version than the one the client sends, and the
  // client reports it instead of failing. The 5.0 in "_meta" must keep its decimal when it is
  // written out again.
  server.onMethod("initialize",
                  Answer::result(R"({"_meta":{"tessolvane/credit_schedule":{"serp":5.0}},)"
                                 R"("protocolVersion":"2025-03-26",)"
                                 R"("serverInfo":{"name":"svc","version":"9.1"}})"));
  server.onMethod("tools/list",
                  Answer::result(R"({"tools":[{"name":"a_b","description":"d",)"
                                 R"("inputSchema":{ "type" : "object", "x":"\u003c" }},)"
                                 R"({"name":"c_d"}]})"));
  server.onTool("t", Answer::result(R"({"content":[{"type":"text","text":"hi"},{"type":"image"}],)"
                                    R"("structuredContent":{"n": 1.50},"isError":true,)"
                                    R"("_meta":{"k":1e3}})"));
  Client client = clientFor(server);
  auto ctx = base::Context::background();

  auto info = client.Initialize(ctx, "tessolvane-cli", "1");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->ProtocolVersion, "2025-03-26");
  EXPECT_EQ(info->ServerInfo.Name, "svc");
  EXPECT_EQ(info->ServerInfo.Version, "9.1");
  const json::Value* schedule = info->Meta.get("tessolvane/credit_schedule");
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(json::write(*schedule), R"({"serp":5.0})");

  auto tools = client.ListTools(ctx);
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].Name, "a_b");
  EXPECT_EQ((*tools)[0].InputSchema, R"({ "type" : "object", "x":"\u003c" })");
  EXPECT_EQ((*tools)[1].InputSchema, "");

  auto result = client.CallTool(ctx, "t");
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result->Content.size(), 2u);
  EXPECT_EQ(result->Content[1].Type, "image");
  EXPECT_EQ(result->StructuredContent, R"({"n": 1.50})");
  EXPECT_TRUE(result->IsError);
  EXPECT_EQ(result->Meta, R"({"k":1e3})");
}

TEST(ClientTest, NullOrAbsentPiecesOfAnswers) {
  standin::Server server;
  // Two kinds of missing result: here the member is present but null, which ListTools takes as an
  // empty list; in the initialize answer it is absent, which is an error once a caller wants the
  // result.
  server.onMethod("tools/list", Answer::result("null"));
  server.onMethod("initialize", Answer::http(200, R"({"jsonrpc":"2.0","id":1})"));
  Client client = clientFor(server);
  auto ctx = base::Context::background();

  auto tools = client.ListTools(ctx);
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  EXPECT_TRUE(tools->empty());
  // Without a target the missing result is no failure; with one it is.
  EXPECT_TRUE(client.Call(ctx, "initialize", json::Value()).ok());
  // ListTools took id 1, so this request carries 2, while the fixed answer says 1 and is accepted
  // all the same: a plain JSON answer is not matched by its id. Null params are sent as null,
  // unlike the null arguments of CallTool.
  EXPECT_EQ(server.requests().back().body,
            R"({"id":2,"jsonrpc":"2.0","method":"initialize","params":null})");
  EXPECT_EQ(client.Initialize(ctx, "x", "y").error().message(),
            "Tessolvane MCP endpoint returned no result");
}

// One answer to tools/list and the complete error text ListTools must give for it; the name only
// labels a failed check.
struct FailureCase {
  const char* name;
  Answer answer;
  std::string want;
};

// In a non-2xx answer an "error" object becomes an RPCError, even one without code and message,
// which then count as 0 and "". A code that is text does not decode, so that answer falls back to
// an HTTPError. There the message is the text in "error", else the standard phrase for the status,
// else nothing, as for 599. A 401 stays an HTTPError even with a JSON-RPC body.
TEST(ClientTest, FailureTexts) {
  const std::string rpc500 =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"depth must be <= 100"}})";
  // The cases with status 200 separate two failures: a body that is not an object, or whose
  // "error" has the wrong shape, is invalid JSON, while a well-formed object with a null "error"
  // and no "result" is reported as having no result.
  const std::vector<FailureCase> cases = {
      {"html 502", Answer::http(502, "<html>oops</html>", {{"Content-Type", "text/html"}}),
       "Tessolvane MCP endpoint returned HTTP 502: Bad Gateway"},
      {"json 402", Answer::http(402, R"({"error":"out of credits","code":"INSUFFICIENT_CREDITS"})"),
       "Tessolvane MCP endpoint returned HTTP 402: out of credits"},
      {"empty 413", Answer::http(413, ""),
       "Tessolvane MCP endpoint returned HTTP 413: Request Entity Too Large"},
      {"unknown status", Answer::http(599, ""), "Tessolvane MCP endpoint returned HTTP 599"},
      {"error object of another shape", Answer::http(503, R"({"error":{"code":"E1"}})"),
       "Tessolvane MCP endpoint returned HTTP 503: Service Unavailable"},
      {"any error object in a non-2xx answer", Answer::http(503, R"({"error":{"why":1}})"),
       "MCP error 0: "},
      {"rpc error in 500", Answer::http(500, rpc500), "MCP error -32602: depth must be <= 100"},
      {"rpc error in 401", Answer::http(401, rpc500),
       "Tessolvane MCP endpoint returned HTTP 401: Unauthorized"},
      {"rpc error in 200", Answer::rpcError(-32000, "tool failed"),
       "MCP error -32000: tool failed"},
      {"not json", Answer::http(200, "<html>"), "Tessolvane MCP endpoint returned invalid JSON"},
      {"empty body", Answer::http(200, " \n"), "Tessolvane MCP endpoint returned invalid JSON"},
      {"array", Answer::http(200, "[1,2]"), "Tessolvane MCP endpoint returned invalid JSON"},
      {"error is text", Answer::http(200, R"({"error":"bad"})"),
       "Tessolvane MCP endpoint returned invalid JSON"},
      {"error code is text", Answer::http(200, R"({"error":{"code":"x","message":"m"}})"),
       "Tessolvane MCP endpoint returned invalid JSON"},
      {"no result", Answer::http(200, R"({"jsonrpc":"2.0","id":1,"error":null})"),
       "Tessolvane MCP endpoint returned no result"},
  };
  for (const auto& c : cases) {
    // A new server and client for each case keep queued answers and ids from leaking into the next
    // one.
    standin::Server server;
    server.onMethod("tools/list", c.answer);
    Client client = clientFor(server);
    auto got = client.ListTools(base::Context::background());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST(ClientTest, TypedErrors) {
  standin::Server server;
  server.onMethod("tools/list",
                  Answer::http(429, R"({"error":"slow down","code":"RATE_LIMITED"})"));
  server.onMethod("tools/call", Answer::rpcError(-32602, "bad", R"({"hint":"  use depth=10 \n"})"));
  Client client = clientFor(server);
  auto ctx = base::Context::background();

  base::Error err = client.ListTools(ctx).error();
  const HTTPError* h = err.as<HTTPError>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->StatusCode, 429);
  EXPECT_EQ(h->Code, "RATE_LIMITED");
  EXPECT_EQ(h->Message, "slow down");
  // Neither a Retry-After header nor a wait in the body was sent, so the wait is zero.
  EXPECT_EQ(h->RetryAfter, base::Duration(0));

  err = client.CallTool(ctx, "x").error();
  const RPCError* r = err.as<RPCError>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Code, -32602);
  // Data keeps the bytes of the answer, with the padding and the escaped line feed inside the
  // string; Hint decodes that string and trims it.
  EXPECT_EQ(r->Data, R"({"hint":"  use depth=10 \n"})");
  EXPECT_EQ(r->Hint(), "use depth=10");
}

// The wait can come from the Retry-After header or from "retry_after_seconds" in the body. A
// header that gives a positive wait wins; a header of 0 counts as none, so the body's 2.5 still
// applies and is rounded up to 3 s. The body value is capped at a day, 86400 s, and a negative or
// non-numeric one gives 0.
TEST(ClientTest, RetryAfterOfHTTPErrors) {
  auto body = [](const char* seconds) {
    return std::string(R"({"error":"slow","code":"RATE_LIMITED","retry_after_seconds":)") +
           seconds + "}";
  };
  // The date lies 3630 s ahead. HTTP dates hold whole seconds and the clock runs on until the
  // client reads the header, so the case accepts a range down to 3590 s, which leaves about 40 s
  // for a slow run.
  auto inOneHour =
      base::formatHTTPDate(base::Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now() + 1h + 30s)));
  struct Case {
    const char* name;
    Answer answer;
    base::Duration min, max;
  } cases[] = {
      {"body 2.5", Answer::http(429, body("2.5")), 3s, 3s},
      {"header 10 wins", Answer::http(429, body("2.5"), {{"Retry-After", "10"}}), 10s, 10s},
      {"header 0 keeps body", Answer::http(429, body("2.5"), {{"Retry-After", "0"}}), 3s, 3s},
      {"body capped", Answer::http(429, body("100000")), 86400s, 86400s},
      {"body negative", Answer::http(429, body("-1")), 0s, 0s},
      {"body not a number", Answer::http(429, body(R"("5")")), 0s, 0s},
      {"http date", Answer::http(503, "", {{"Retry-After", inOneHour}}), 3590s, 3630s},
  };
  for (const auto& c : cases) {
    standin::Server server;
    server.onMethod("tools/list", c.answer);
    Client client = clientFor(server);
    base::Error err = client.ListTools(base::Context::background()).error();
    const HTTPError* h = err.as<HTTPError>();
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_GE(h->RetryAfter, c.min) << c.name;
    EXPECT_LE(h->RetryAfter, c.max) << c.name;
  }
}

TEST(ClientTest, ParseRetryAfter) {
  // A fixed time makes the date cases exact: 08:49:37 is 49 min 37 s after it, in each of the
  // three date spellings HTTP allows.
  const base::Time now = *base::parseRFC3339("1994-11-06T08:00:00Z");
  // A number above a day is cut to 86400 s, but one too large for an integer is treated as
  // unreadable and gives 0, not the cap. Dates in the past give 0. The far dates matter because a
  // difference in 64-bit nanoseconds overflows beyond about 292 years, so the limits must hold
  // without it.
  struct Case {
    const char* value;
    base::Duration want;
  } cases[] = {
      {"", 0s},
      {"  7 ", 7s},
      {"+5", 5s},
      {"0", 0s},
      {"-3", 0s},
      {"100000", 86400s},
      {"99999999999999999999999", 0s},
      {"soon", 0s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 49min + 37s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 49min + 37s},
      {"Sun Nov  6 08:49:37 1994", 49min + 37s},
      {"Sun, 06 Nov 1994 07:00:00 GMT", 0s},
      {"Tue, 08 Nov 1994 08:00:00 GMT", 24h},
      // Dates further off than 292 years, either way.
      {"Fri, 31 Dec 9999 23:59:59 GMT", 24h},
      {"Mon, 01 Jan 0001 00:00:00 GMT", 0s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.value, now), c.want) << c.value;
  }
}

TEST(ClientTest, BodyCap) {
  // A valid answer padded to an exact size.
  auto answerOfSize = [](size_t size) {
    std::string head = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]},"pad":")";
    // The two bytes taken off are the closing quote and brace. The head is 53 bytes, so size 200
    // gets 145 letters: 53 + 145 + 2 = 200. A size below 55 would wrap the unsigned subtraction.
    std::string body = head + std::string(size - head.size() - 2, 'a') + "\"}";
    return body;
  };
  standin::Server server;
  // Served in this order to the three calls below. With a limit of 200, a body of exactly 200
  // bytes passes and 201 fails, so the limit is inclusive.
  server.onMethod("tools/list", Answer::http(200, answerOfSize(200)));
  server.onMethod("tools/list", Answer::http(200, answerOfSize(201)));
  server.onMethod("tools/list", Answer::http(500, answerOfSize(201)));
  Client client = clientFor(server);
  client.MaxResponseBytes = 200;
  auto ctx = base::Context::background();

  EXPECT_TRUE(client.ListTools(ctx).ok());
  EXPECT_EQ(client.ListTools(ctx).error().message(), "Tessolvane response exceeded 200 bytes");
  // The cap is checked before the status.
  EXPECT_EQ(client.ListTools(ctx).error().message(), "Tessolvane response exceeded 200 bytes");
}

TEST(ClientTest, DefaultBodyCap) {
  standin::Server server;
  std::string big;
  big.reserve(33554432 + 16);
  // The letters alone fill the 32 MiB default (32 << 20 = 33554432) and the JSON around them adds
  // 13 bytes, so the body is just over the limit. The 16 spare bytes reserved above avoid a second
  // large allocation.
  big.append(R"({"result":")").append(33554432, 'x').append("\"}");
  // Sent as it is (the stand-in compresses JSON types), so the test stays quick.
  server.onMethod("tools/list", Answer::http(200, std::move(big),
                                             {{"Content-Type", "application/octet-stream"}}));
  Client client = clientFor(server);
  EXPECT_EQ(client.ListTools(base::Context::background()).error().message(),
            "Tessolvane response exceeded 33554432 bytes");
}

TEST(ClientTest, CredentialFailures) {
  standin::Server server;
  Client client = clientFor(server);
  client.Credential = nullptr;
  auto ctx = base::Context::background();
  EXPECT_EQ(client.ListTools(ctx).error().message(), "no Tessolvane credential configured");

  const base::Error signIn = base::newError("sign in with tessolvane login");
  client.Credential = [signIn](const base::Context&) -> base::Result<Credential> { return signIn; };
  // Compares the error itself and not just its text: what the credential function returns must
  // reach the caller unwrapped, so that it can still be recognised.
  EXPECT_TRUE(client.ListTools(ctx).error() == signIn);
  EXPECT_TRUE(server.requests().empty());

  // The failed requests still used their ids.
  client.Credential = [](const base::Context&) -> base::Result<Credential> {
    return APIKeyCredential("k");
  };
  ASSERT_TRUE(client.Call(ctx, "tools/list", json::Value::object()).ok());
  EXPECT_EQ(server.requests().at(0).body.substr(0, 7), R"({"id":3)");
}

TEST(ClientTest, RepeatsOnceAfter401WhenAskedTo) {
  struct Case {
    const char* name;
    bool hasHook;
    bool hookSays;
    std::vector<Answer> answers;
    size_t wantRequests;
    int wantStatus;  // 0: success
  };
  // The cases that must not repeat still have the good answer queued second, so a wrong repeat
  // would show up as a success and a second request.
  const Answer unauthorized = Answer::http(401, R"({"error":"token expired"})");
  const Answer ok = Answer::result(R"({"tools":[]})");
  const std::vector<Case> cases = {
      {"repeat succeeds", true, true, {unauthorized, ok}, 2, 0},
      {"second 401", true, true, {unauthorized, unauthorized}, 2, 401},
      {"hook says no", true, false, {unauthorized, ok}, 1, 401},
      {"no hook (api key)", false, false, {unauthorized, ok}, 1, 401},
  };
  for (const auto& c : cases) {
    standin::Server server;
    for (const auto& a : c.answers) server.onMethod("tools/list", a);
    Client client = clientFor(server);
    // The counter is shared because std::function copies the lambda. Each request for a credential
    // gives a new token, so "tok-2" in the second request proves that the credential was fetched
    // again and not reused.
    auto asked = std::make_shared<int>(0);
    client.Credential = [asked](const base::Context&) -> base::Result<Credential> {
      return BearerCredential("tok-" + std::to_string(++*asked));
    };
    auto seen = std::make_shared<std::vector<std::string>>();
    if (c.hasHook) {
      client.OnUnauthorized = [seen, says = c.hookSays](const Credential& used) {
        seen->push_back(used.Value);
        return says;
      };
    }
    auto got = client.ListTools(base::Context::background());
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), c.wantRequests) << c.name;
    if (c.wantStatus == 0) {
      EXPECT_TRUE(got.ok()) << c.name;
    } else {
      const HTTPError* h = got.error().as<HTTPError>();
      ASSERT_NE(h, nullptr) << c.name;
      EXPECT_EQ(h->StatusCode, c.wantStatus) << c.name;
      EXPECT_EQ(h->Message, "token expired") << c.name;
    }
    if (c.hasHook) {
      // Holds for the second 401 as well: the hook is asked once, with the credential that was
      // refused, and the repeated request does not ask again.
      ASSERT_EQ(seen->size(), 1u) << c.name;
      EXPECT_EQ((*seen)[0], "Bearer tok-1") << c.name;
    }
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1") << c.name;
    if (reqs.size() == 2) {
      EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-2") << c.name;
      // The repeat sends the same bytes, so it keeps the id of the first attempt and uses no new
      // one.
      EXPECT_EQ(reqs[1].body, reqs[0].body) << c.name;
    }
  }
}

TEST(ClientTest, TransportFailures) {
  // The server lives only inside the block below; once it is destroyed nothing listens at its
  // address, and a connection there is refused.
  std::string closedEndpoint;
  {
    standin::Server gone;
    closedEndpoint = gone.mcpURL();
  }
  standin::Server server;
  server.onMethod("tools/list", Answer::dropConnection());
  // Built in a lambda called on the spot because the cut flag is set after construction. The
  // answer starts and then breaks off, so the failure comes while reading and its text begins with
  // "read", not "contact".
  server.onMethod("tools/call", [] {
    Answer a = Answer::result(R"({"content":[]})");
    a.cut = true;
    return a;
  }());
  auto ctx = base::Context::background();

  Client refused = clientFor(server);
  refused.Endpoint = closedEndpoint;
  base::Error err = refused.ListTools(ctx).error();
  EXPECT_TRUE(err.message().starts_with("contact Tessolvane: Post \"" + closedEndpoint + "\": "))
      << err.message();
  EXPECT_NE(err.as<NetworkError>(), nullptr);

  Client client = clientFor(server);
  err = client.ListTools(ctx).error();
  EXPECT_TRUE(err.message().starts_with("contact Tessolvane: Post \"")) << err.message();
  EXPECT_NE(err.as<NetworkError>(), nullptr);

  err = client.CallTool(ctx, "x").error();
  EXPECT_TRUE(err.message().starts_with("read Tessolvane response: Post \"")) << err.message();
  EXPECT_NE(err.as<NetworkError>(), nullptr);

  Client badURL = clientFor(server);
  // The bracket of the IPv6 address is never closed, so the request cannot even be built and the
  // error has a prefix of its own.
  badURL.Endpoint = "http://[::1";
  err = badURL.ListTools(ctx).error();
  EXPECT_TRUE(err.message().starts_with("create MCP request: ")) << err.message();
}

TEST(ClientTest, CancellationAbandonsAStalledAnswerAtOnce) {
  standin::Server server;
  Answer stalled = Answer::result(R"({"tools":[]})");
  stalled.delay = 60s;
  server.onMethod("tools/list", stalled);
  Client client = clientFor(server);
  auto ctx = base::Context::background().withCancel();

  std::thread canceller([&] {
    // Cancelling only after the server has seen the request makes the cancel hit a client that is
    // waiting for its answer, not one that has yet to send.
    awaitRequests(server, 1);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  base::Error err = client.ListTools(ctx).error();
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();

  // The answer is held back for 60 s, so returning within 5 s can only come from the cancel.
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(err.is(base::errCanceled()));
  EXPECT_EQ(err.message(),
            "contact Tessolvane: Post \"" + server.mcpURL() + "\": context canceled");
}

TEST(ClientTest, ConcurrentCallsTakeDistinctIds) {
  standin::Server server;
  Client client = clientFor(server);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(
            client.Call(base::Context::background(), "tools/list", json::Value::object()).ok());
      }
    });
  }
  // The threads must be done before the recorded requests are read, or some of the twelve could be
  // missing.
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& r : server.requests()) {
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc.ok());
    ids.insert(doc->get("id")->text());
  }
  // Four threads make three calls each on one shared client. Twelve different ids with 1 and 12
  // among them mean that no id was handed out twice.
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_TRUE(ids.count("1") && ids.count("12"));
}

}  // namespace
}  // namespace mcpclient
