// Whole-program tests of requests whose connection ends after the service read them and before
// it answered (a proxy cutting a long request, a server restarting): each attempt the program
// decides on reaches the service once, and only the program decides on a repeat. The service
// here keeps connections open between requests, as a real one does, so every such cut lands on
// a reused connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/testing/raw_server.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;
using mcpclient::testing::RawReply;
using mcpclient::testing::RawRequest;
using mcpclient::testing::RawServer;

// account_info has no idempotency_key property, which makes it the tool for the cases without a
// key. The other two tools offer one.
constexpr std::string_view catalogueResult = R"({"tools":[
  {"name":"google_index_check","description":"Check whether URLs are indexed.",
   "inputSchema":{"type":"object","properties":{"urls":{"type":"array","items":{"type":"string"}},
   "idempotency_key":{"type":"string"}}}},
  {"name":"account_info","description":"Your account. Free.",
   "inputSchema":{"type":"object","properties":{}}},
  {"name":"project_site_audit_schedule","description":"Schedule an audit.",
   "inputSchema":{"type":"object","properties":{"project_id":{"type":"string"},
   "action":{"type":"string"},"idempotency_key":{"type":"string"}}}}]})";

constexpr std::string_view serverInfo =
    R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"s","version":"1"}})";

// Compared as a whole, newline included, and counted, so a note printed twice would fail the test
// as surely as a missing one.
const std::string lostNote =
    "connection lost; retrying once with the same idempotency key (no credit is charged twice)\n";

// The script is written before the request exists, so @ID@ stays in the text until answer() passes
// the reply to withID with that request's id.
RawReply result(std::string_view resultJSON) {
  return RawReply::json(R"({"jsonrpc":"2.0","id":@ID@,"result":)" + std::string(resultJSON) + "}");
}

// Unlike RawReply::close(), the client gets its full answer first. What it is left with is an idle
// connection that has already ended, and the next request must not rely on it.
RawReply closeWithAnswer(RawReply reply) {
  reply.closeAfter = true;
  return reply;
}

class LostConnectionTest : public testing::ServiceTest {
 protected:
  // The base fixture is set up first, then the program is pointed at this fixture's server. The
  // API key keeps the saved credentials out of play until a test erases it.
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_BASE_URL"] = service.url();
    vars["TESSOLVANE_API_KEY"] = "test-key";
  }

  // The next replies to "tools/call" of a tool, to another JSON-RPC method ("rpc tools/list"),
  // or to a path ("POST /token"); the last one repeats.
  void script(const std::string& key, std::vector<RawReply> replies) {
    scripts.set(key, std::move(replies));
  }

  // Turns a request into a script key and takes the next reply queued under it. A tools/call of
  // account_info looks up "tool account_info", a tools/list looks up "rpc tools/list", and a
  // request outside /mcp uses its method and path, such as "POST /token". Without a script, the
  // three methods named below get a working default; everything else gets the 404.
  RawReply answer(const RawRequest& r) {
    std::string key = r.method + " " + r.target;
    const mcpclient::testing::RPCRequest rpc = mcpclient::testing::rpcRequestOf(r);
    RawReply fallback = RawReply::json(R"({"error":"not found"})", 404);
    if (r.method == "POST" && r.target == "/mcp") {
      const std::string& method = rpc.method;
      key = "rpc " + method;
      if (method == "tools/call") {
        key = "tool " + rpc.tool;
        fallback = result(R"({"content":[],"structuredContent":{"ok":1}})");
      } else if (method == "tools/list") {
        fallback = result(catalogueResult);
      } else if (method == "initialize") {
        fallback = result(serverInfo);
      }
    }
    return mcpclient::testing::withID(scripts.next(key).value_or(fallback), rpc.id);
  }

  // The requests that reached the service, as "tools/call", "tools/list", "POST /token", ...
  std::vector<RawRequest> arrived(const std::string& what) const {
    std::vector<RawRequest> out;
    // The server's record grows over the whole test, so tests that loop over cases take a count
    // before each run and compare with that.
    for (const auto& r : service.requests()) {
      std::string name = r.method + " " + r.target;
      if (r.target == "/mcp") {
        auto doc = json::parse(r.body);
        // A body that is not JSON, or has no text as its method, is named "?" and so matches none
        // of the names the tests ask for.
        const json::Value* m = doc.ok() ? doc->get("method") : nullptr;
        name = m && m->isString() ? m->text() : "?";
      }
      if (name == what) out.push_back(r);
    }
    return out;
  }

  static std::string sentKey(const RawRequest& r) {
    return mcpclient::testing::rpcRequestOf(r).idempotencyKey;
  }

  // Runs with standard output piped (JSON), recording waits instead of sleeping.
  Outcome call(const std::vector<std::string>& words) {
    return run(words, "", false, [this](env& e) {
      // The wait is recorded before duringWait runs, so a test can change the service in the
      // middle of a wait. Returning ctx.err() still ends the run if its context was cancelled.
      e.sleep = [this](const base::Context& ctx, base::Duration d) {
        waits.push_back(d);
        if (duringWait) duringWait();
        return ctx.err();
      };
      // Zero jitter makes the recorded waits exact, which lets a test compare them with 2s.
      e.jitter = [] { return base::Duration(0); };
    });
  }

  // The failure document's error member.
  static json::Value failureOf(const Outcome& o) {
    auto doc = json::parse(o.out);
    // Output that does not parse or has no error member gives an empty value. Callers assert
    // isObject() before they read members, since get() would have nothing to return.
    if (!doc.ok() || doc->get("error") == nullptr) return {};
    return *doc->get("error");
  }

  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Declared before `service` because the server's handler reads it: members are destroyed in
  // reverse order, so the server goes first and cannot call answer() on a queue that no longer
  // exists.
  mcpclient::testing::ReplyQueues scripts;
  RawServer service{[this](const RawRequest& r) { return answer(r); }};
  std::vector<base::Duration> waits;
  // Left empty by tests that need nothing to happen during a wait; the sleep hook checks for that.
  std::function<void()> duringWait;
};

// Covers both reasons for not repeating: the user forbids it with --no-retry, or the call carries
// no key that would make a repeat recognisable.
TEST_F(LostConnectionTest, CallThatIsNotRepeatedReachesTheServiceOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
  } cases[] = {
      {"keyed, --no-retry", {"call", "google_index_check", "urls=u", "--no-retry", "--json"}},
      {"keyed by the user, --no-retry",
       {"call", "google_index_check", "urls=u", "--idempotency-key", "k-1", "--no-retry",
        "--json"}},
      {"without a key, --no-retry", {"call", "account_info", "--no-retry", "--json"}},
      {"without a key", {"call", "account_info", "--json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply after the cut is a success on purpose. If any layer below the program sent the
    // request again, the run would end with 0 instead of 1, and the count of arrivals would be one
    // too high. Both queues are filled anew for each case because the case before has used up its
    // close.
    script("tool google_index_check", {RawReply::close(), result("{}")});
    script("tool account_info", {RawReply::close(), result("{}")});
    const size_t before = arrived("tools/call").size();
    Outcome o = call(c.words);
    EXPECT_EQ(o.code, 1) << o.out;
    auto calls = arrived("tools/call");
    ASSERT_EQ(calls.size(), before + 1);
    // The call went out on the connection that the catalogue read had opened.
    EXPECT_EQ(calls.back().connection, arrived("tools/list").back().connection);
    json::Value err = failureOf(o);
    ASSERT_TRUE(err.isObject()) << o.out;
    EXPECT_EQ(err.get("type")->text(), "network_error");
    EXPECT_TRUE(err.get("message")->text().ends_with("/mcp\": Empty reply from server"))
        << err.get("message")->text();
    EXPECT_EQ(o.err.find("retrying"), std::string::npos) << o.err;
    EXPECT_TRUE(waits.empty());
  }
}

// With a key, a lost connection leads to one more attempt and no further ones, whether or not that
// attempt succeeds.
TEST_F(LostConnectionTest, KeyedCallIsRepeatedOnceByTheProgram) {
  struct Case {
    std::string name;
    std::vector<RawReply> replies;
    int exit;
  } cases[] = {
      {"cut the first time",
       {RawReply::close(), result(R"({"content":[],"structuredContent":{}})")},
       0},
      {"cut every time", {RawReply::close()}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case queues a single close, and the last reply of a queue repeats, so both
    // attempts are cut and the run ends with exit code 1.
    script("tool google_index_check", c.replies);
    waits.clear();
    const size_t before = arrived("tools/call").size();
    Outcome o = call({"call", "google_index_check", "urls=u", "--json"});
    EXPECT_EQ(o.code, c.exit) << o.out;
    auto calls = arrived("tools/call");
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(sentKey(calls[before]).size(), 28u);
    // The command gives no key, so the program makes one. Both attempts must carry the same one,
    // as the note's promise of a single charge rests on it.
    EXPECT_EQ(sentKey(calls[before]), sentKey(calls[before + 1]));
    EXPECT_EQ(count(o.err, lostNote), 1u) << o.err;
    EXPECT_EQ(waits, std::vector<base::Duration>{2s});
    if (c.exit != 0) {
      json::Value err = failureOf(o);
      ASSERT_TRUE(err.isObject()) << o.out;
      EXPECT_EQ(err.get("type")->text(), "network_error");
      EXPECT_TRUE(err.get("message")->text().ends_with("Empty reply from server"));
    }
  }
}

// This tool's schema offers an idempotency key, yet the action "now" must not be repeated. The
// queued second reply would turn a hidden repeat into a success, so exit code 1 and a single
// arrival together show that there was none.
TEST_F(LostConnectionTest, AuditStartedNowIsSentOnceWithItsNote) {
  script("tool project_site_audit_schedule", {RawReply::close(), result("{}")});
  Outcome o = call({"project", "audit", "prj_1", "--json"});
  EXPECT_EQ(o.code, 1) << o.out;
  auto calls = arrived("tools/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].body.find(R"("action":"now")"), std::string::npos) << calls[0].body;
  EXPECT_EQ(count(o.err,
                  "not retried: each call of project_site_audit_schedule action now starts, and "
                  "charges for, a new audit, and the first one may have started; check the "
                  "project's audits (tessolvane project audits <project_id>) before starting "
                  "another\n"),
            1u)
      << o.err;
  EXPECT_EQ(o.err.find("retrying"), std::string::npos) << o.err;
  EXPECT_TRUE(waits.empty());
}

TEST_F(LostConnectionTest, RefreshCutAfterItWasReadIsSentOnce) {
  const std::string base = service.url();
  // Builds a saved login whose token endpoint is this fixture's server, so that a refresh arrives
  // here as "POST /token". Only the expiry time differs between the cases.
  auto record = [&](const std::string& expiresAt) {
    return R"({"version":1,"auth_type":"oauth","base_url":")" + base + R"(","oauth":{"mcp_url":")" +
           base + R"(/mcp","client_id":"cid","token_endpoint":")" + base +
           R"(/token","access_token":"old-at","refresh_token":"old-rt","expires_at":")" +
           expiresAt + R"("},"saved_at":"2026-12-01T00:00:00Z"})" + "\n";
  };
  struct Case {
    std::string name;
    std::string expiresAt;
    bool refusedToken;  // the service refuses the saved access token (401), then it is refreshed
  } cases[] = {
      {"expired access token", "2020-01-01T00:00:00Z", false},
      {"access token refused by the service", "2030-01-01T00:00:00Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the API key gone, the run has to use the saved login written below.
    vars.erase("TESSOLVANE_API_KEY");
    // Had the refresh gone out twice, the rotated refresh token would be refused the second time.
    script("POST /token",
           {RawReply::close(),
            RawReply::json(R"({"error":"invalid_grant","error_description":"used"})", 400)});
    // A lone 401 repeats, so the old access token is refused however often the catalogue is asked
    // for.
    script("rpc tools/list", {c.refusedToken ? RawReply::json(R"({"error":"unauthorized"})", 401)
                                             : result(catalogueResult)});
    writeCredentials(record(c.expiresAt));
    // Kept to compare after the run: a refresh that got no answer must leave the saved tokens
    // unchanged.
    const std::string saved = readCredentials();
    int warm = 0;
    if (!c.refusedToken) {
      // An earlier exchange left a connection open, so the refresh goes out on a reused one.
      script("GET /warm", {RawReply::json("{}")});
      mcpclient::Request req;
      req.url = base + "/warm";
      // This client is a separate object from the one the program uses. The case therefore depends
      // on open connections being shared between clients in the process, and the check against
      // `warm` below would fail without that.
      ASSERT_TRUE(mcpclient::HTTPClient().send(base::Context::background(), req).ok());
      warm = service.requests().back().connection;
    }
    const size_t before = arrived("POST /token").size();
    Outcome o = call({"call", "account_info", "--json"});
    EXPECT_EQ(o.code, 1) << o.out;
    auto tokens = arrived("POST /token");
    ASSERT_EQ(tokens.size(), before + 1);
    EXPECT_NE(tokens.back().body.find("grant_type=refresh_token"), std::string::npos);
    // In the refused case the 401 came back on the connection that the refresh then reuses; in the
    // expired case it is the one opened by /warm.
    EXPECT_EQ(tokens.back().connection,
              c.refusedToken ? arrived("tools/list").back().connection : warm);
    EXPECT_EQ(readCredentials(), saved);
    json::Value err = failureOf(o);
    ASSERT_TRUE(err.isObject()) << o.out;
    EXPECT_TRUE(err.get("message")->text().ends_with("/token\": Empty reply from server"))
        << err.get("message")->text();
    // No earlier count is needed here, since neither case may get as far as calling the tool.
    EXPECT_TRUE(arrived("tools/call").empty());
  }
}

TEST_F(LostConnectionTest, ConnectionTheServiceClosedWhileIdleIsNotUsed) {
  struct Case {
    std::string name;
    bool rateLimited;  // the service ends the idle connection during a rate-limit wait
  } cases[] = {
      {"closed right behind the answer to initialize", false},
      {"closed during a rate-limit wait", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    // The first case ends the connection together with the initialize answer. The other leaves it
    // open here and has it closed later, in the middle of the wait.
    script("rpc initialize",
           {c.rateLimited ? result(serverInfo) : closeWithAnswer(result(serverInfo))});
    std::vector<RawReply> replies = {result(R"({"content":[],"structuredContent":{"ok":1}})")};
    if (c.rateLimited) {
      // The refusal goes in front of the success, so the first attempt gets the 429 and the second
      // one the result.
      replies.insert(replies.begin(),
                     RawReply::json(R"({"error":"slow down",)"
                                    R"("code":"RATE_LIMITED","retry_after_seconds":3})",
                                    429));
    }
    script("tool google_index_check", replies);
    // Set in both cases, but it runs only from the sleep hook, so it has no effect when the
    // program does not wait.
    duringWait = [this] { service.closeIdle(); };
    const size_t before = arrived("tools/call").size();
    Outcome o = call({"call", "google_index_check", "urls=u", "--json", "--wait-rate-limit"});
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    auto calls = arrived("tools/call");
    // The rate-limited case makes two attempts with one wait between them; the other makes one
    // attempt and no wait, hence attempts - 1 below.
    const size_t attempts = c.rateLimited ? 2 : 1;
    ASSERT_EQ(calls.size(), before + attempts);
    const int initConnection = arrived("initialize").back().connection;
    // After the pause the call goes out once, on a new connection.
    EXPECT_NE(calls.back().connection, c.rateLimited ? calls[before].connection : initConnection);
    EXPECT_EQ(waits.size(), attempts - 1);
    // Going by the missing note, the new connection was not reached by losing a request and
    // repeating it.
    EXPECT_EQ(o.err.find("connection lost"), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace tessolvane
