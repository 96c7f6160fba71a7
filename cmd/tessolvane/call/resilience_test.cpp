/*
 * Checks the rules that callTool and prepareCall build on: the key format, the order of rate-limit
 * settings, the sorting of errors, and the schema and new-work tests. One test drives a real
 * client against a local server, to show that the messages libcurl really gives are recognised.
 * The others call the functions with values built in the test.
 */
#include "cmd/tessolvane/call/resilience.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>
#include <string>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/testing/raw_server.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;

TEST(IdempotencyKey, FreshKeysAreRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string key = newIdempotencyKey();
    EXPECT_TRUE(RE2::FullMatch(key, "cli-[0-9a-f]{24}")) << key;
    // insert reports false for a value already in the set, so a repeated key among the 50 fails
    // here.
    EXPECT_TRUE(seen.insert(key).second);
  }
  EXPECT_EQ(fallbackIdempotencyKey(0x1234abcd),
            "cli-0000000000000000"
            "1234abcd");
}

// Runs a table of environment values first, then a value that must be refused, and last the flags
// on top of that same bad value.
TEST(RateLimitPolicy, Settings) {
  struct Case {
    std::string envValue;
    bool tty;
    bool wait;
    base::Duration budget;
  } cases[] = {
      {"", false, false, 60s},  {"", true, true, 60s},      {"OFF", true, false, 0s},
      {"0", true, false, 0s},   {"2m", false, true, 120s},  {"0s", true, false, 0s},
      {"-5s", true, false, 0s}, {" on ", false, true, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envValue);
    env e;
    e.stdoutTTY = c.tty;
    // The variable's name is ignored, so whatever is looked up gets this row's value. The row is
    // captured by reference, which holds because e lives only for one turn of the loop.
    e.getenv = [&](std::string_view) { return c.envValue; };
    invocation inv;
    inv.env = &e;
    auto p = rateLimitPolicy(inv);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->wait, c.wait);
    // The budget is compared only when waiting is on, so the 60s in the first row is not checked.
    if (c.wait) {
      EXPECT_EQ(p->budget, c.budget);
    }
  }

  env e;
  // An upper-case unit is refused, although the word "OFF" is accepted in upper case. This value
  // stays in place below, so the flag checks also show that a flag keeps the variable from being
  // read.
  e.getenv = [](std::string_view) { return std::string("2M"); };
  invocation inv;
  inv.env = &e;
  auto bad = rateLimitPolicy(inv);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(classify(bad.error()).Exit, 2);
  EXPECT_EQ(bad.error().message().rfind("$TESSOLVANE_WAIT_RATE_LIMIT: ", 0), 0u);

  // The flags come first.
  inv.globals.noWaitRateLimit = true;
  EXPECT_FALSE(rateLimitPolicy(inv)->wait);
  inv.globals.noWaitRateLimit = false;
  // The flag given without a value: the set marker is true, the text is empty, and the result is
  // waiting with the default budget.
  inv.globals.waitRateLimitSet = true;
  inv.globals.waitRateLimit = "";
  EXPECT_TRUE(rateLimitPolicy(inv)->wait);
  EXPECT_EQ(rateLimitPolicy(inv)->budget, base::Duration(60s));
}

TEST(ConnectionLost, WhatCountsAsALostConnection) {
  const base::Context live = base::Context::background();
  auto http = [](int status, std::string code) {
    mcpclient::HTTPError h;
    h.StatusCode = status;
    h.Code = std::move(code);
    return base::make<mcpclient::HTTPError>(h);
  };
  // Add new rows after the second one: cases[1] is used again below the loop and must remain an
  // error that counts as lost.
  struct Case {
    std::string name;
    base::Error err;
    bool lost;
  } cases[] = {
      {"no error", {}, false},
      {"empty reply",
       base::wrap("contact Tessolvane", base::make<mcpclient::NetworkError>(
                                            "POST http://h/mcp: Empty reply from server")),
       true},
      {"reset", base::make<mcpclient::NetworkError>("Recv failure: Connection reset by peer"),
       true},
      {"broken pipe", base::newError("write: broken pipe"), true},
      // The same events in Windows sockets' words, over plain HTTP and over TLS.
      {"reset on Windows",
       base::make<mcpclient::NetworkError>("Recv failure: Connection was reset"), true},
      {"aborted on Windows",
       base::make<mcpclient::NetworkError>("Send failure: Connection was aborted"), true},
      {"reset under TLS on Windows",
       base::make<mcpclient::NetworkError>("OpenSSL SSL_read: Connection was reset, errno 10054"),
       true},
      {"cut body", base::make<mcpclient::ReadError>("transfer closed with 10 bytes remaining"),
       true},
      // How libcurl says it over HTTP/2 when the connection ends after the request was sent.
      {"HTTP/2 connection ended",
       base::make<mcpclient::NetworkError>(
           "HTTP/2 stream 3 was not closed cleanly before end of the underlying stream"),
       true},
      {"HTTP/2 stream reset by the service",
       base::make<mcpclient::NetworkError>(
           "HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR (err 2)"),
       false},
      {"transport time-out",
       base::make<mcpclient::NetworkError>("Operation timed out after 300000 milliseconds"), false},
      {"deadline", base::make<mcpclient::NetworkError>("POST", base::errDeadlineExceeded()), false},
      {"interrupt", base::make<mcpclient::NetworkError>("POST", base::errCanceled()), false},
      {"the service answered", http(502, ""), false},
      {"other error", base::newError("Tessolvane MCP endpoint returned invalid JSON"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectionLost(live, c.err), c.lost);
  }

  // The same error that counts as lost under a live context must not count once the context is
  // cancelled.
  base::Context ended = base::Context::background().withCancel();
  ended.cancel();
  EXPECT_FALSE(connectionLost(ended, cases[1].err));
}

TEST(ConnectionLost, ThroughTheClient) {
  using mcpclient::testing::RawReply;
  // The server ends with the inner block, which leaves a port number that was just in use and that
  // nothing should be listening on.
  int refusedPort = 0;
  {
    standin::Server gone;
    refusedPort = gone.port();
  }
  struct Case {
    std::string name;
    RawReply reply;  // to "tools/call"; the first request ("tools/list") is answered
    bool refused;    // nothing listens
  } cases[] = {
      {"connection refused", RawReply::close(), true},
      {"closed after the request was read", RawReply::close(), false},
      {"reset after the request was read", RawReply::reset(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The catalogue request gets a valid empty list and anything else gets the row's failure, so
    // one server can first succeed and then break.
    mcpclient::testing::RawServer server([&c](const mcpclient::testing::RawRequest& r) {
      if (r.body.find("tools/list") != std::string::npos) {
        return RawReply::json(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
      }
      return c.reply;
    });
    mcpclient::Client client;
    client.Endpoint = c.refused ? "http://127.0.0.1:" + std::to_string(refusedPort) + "/mcp"
                                : server.url() + "/mcp";
    client.HTTPClient = std::make_shared<mcpclient::HTTPClient>(mcpclient::curlTransport(), 5s);
    client.Credential = [](const base::Context&) -> base::Result<mcpclient::Credential> {
      return mcpclient::APIKeyCredential("k");
    };
    // Listing the tools first opens the connection, so the failure then hits a reused one. That is
    // where a transport might quietly send the request again, and the count of exactly two
    // requests below would show it.
    if (!c.refused) {
      ASSERT_TRUE(client.ListTools(base::Context::background()).ok());
    }
    auto result = client.CallTool(base::Context::background(), "t");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(connectionLost(base::Context::background(), result.error()))
        << result.error().message();
    if (!c.refused) {
      // The call went out once, on the connection the catalogue read opened.
      auto reqs = server.requests();
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].connection, reqs[0].connection);
    }
  }
}

TEST(RateLimitedError, StatusOrCode) {
  mcpclient::HTTPError h;
  // The status alone is enough here, with no code set, and 2500 ms rounds up to 3 seconds.
  h.StatusCode = 429;
  h.RetryAfter = 2500ms;
  EXPECT_EQ(rateLimitedError(base::make<mcpclient::HTTPError>(h)), 3);
  // Now the code alone decides, seen through a wrapped error. The expected 0 differs from the
  // empty result below: it is still a rate limit, only without a delay.
  h.StatusCode = 503;
  h.Code = "RATE_LIMITED";
  h.RetryAfter = 0s;
  EXPECT_EQ(rateLimitedError(base::wrap("x", base::make<mcpclient::HTTPError>(h))), 0);
  h.Code = "";
  EXPECT_EQ(rateLimitedError(base::make<mcpclient::HTTPError>(h)), std::nullopt);
}

TEST(StartsNewWork, OnlyAnAuditStartedNow) {
  // Takes a JSON value, not a string, so that a non-string action such as true can be tried too.
  auto args = [](json::Value action) {
    json::Value v = json::Value::map();
    v.set("action", std::move(action));
    return v;
  };
  EXPECT_TRUE(startsNewWork("project_site_audit_schedule", args(" NOW\t")));
  EXPECT_FALSE(startsNewWork("project_site_audit_schedule", args("weekly")));
  EXPECT_FALSE(startsNewWork("project_site_audit_schedule", args(json::Value(true))));
  EXPECT_FALSE(startsNewWork("project_site_audit_schedule", json::Value::map()));
  // The right action under another tool's name does not count.
  EXPECT_FALSE(startsNewWork("web_search", args("now")));
}

TEST(SchemaHasProperty, Reads) {
  EXPECT_TRUE(schemaHasProperty(R"({"properties":{"verbosity":{}}})", "verbosity"));
  EXPECT_FALSE(schemaHasProperty(R"({"properties":{"verbosity":{}}})", "idempotency_key"));
  // Blank text, an array at the top and an array under "properties" must each give false without
  // an error.
  EXPECT_FALSE(schemaHasProperty("", "x"));
  EXPECT_FALSE(schemaHasProperty("[1]", "x"));
  EXPECT_FALSE(schemaHasProperty(R"({"properties":[]})", "x"));
}

}  // namespace
}  // namespace tessolvane
