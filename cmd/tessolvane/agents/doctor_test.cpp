// doctor through the whole program against the stand-in of the service, and its version rules.
#include "cmd/tessolvane/agents/doctor.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "cmd/tessolvane/testing/temp_folder.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;
using testing::ServiceTest;

// Runs the doctor command end to end against a scripted local service, then tests the version
// functions directly. SetUp provides an API key, three tools and a version file that matches this
// CLI, so an untouched run passes every check; a test then changes an answer or a variable and
// looks at the exit code, the output and the requests made. Where one test covers several cases,
// it queues all their answers first and each run uses up the next one, so the queueing loop and
// the checking loop must go through the cases in the same order.
const std::string latestPath = "/downloads/tessolvane-cli/latest.txt";
// Handed to the program through the env's locator, so the install line does not depend on where
// the test binary lies.
const std::string running = "/opt/tess/bin/tessolvane";

// The line of one check in the text report.
std::string line(const std::string& report, const std::string& name) {
  const std::string head = name + ":";
  // The name counts only at the start of the report or right after a newline, so the same word
  // inside another check's detail is not taken for its line.
  size_t at = report.rfind(head, 0) == 0 ? 0 : report.find("\n" + head);
  if (at == std::string::npos) return "";
  // The search found the newline before the name, which is not part of the line; a match at 0 has
  // none to skip.
  if (at > 0) ++at;
  // For a last line without a newline, find gives npos, and npos - at is still larger than what is
  // left, so the rest of the report is returned.
  return report.substr(at, report.find('\n', at) - at);
}

class DoctorTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    // google_serp_scrape is there to be counted among the available tools; doctor must not call
    // it.
    server.setCatalogue({
        {"account_info", "", "",
         Answer::toolJSON(R"({"organization_id":"org_1","plans":["Pro","Extra"],)"
                          R"("credits_remaining":1250,)"
                          R"("daily_live_pages":{"limit":100,"remaining":96}})")},
        {"serp_markets", "", "",
         Answer::toolJSON(R"({"markets":[{"country":"GB"},{"country":"US"}]})")},
        {"google_serp_scrape", "", "", Answer::toolText("unused")},
    });
    // The newline at the end makes the default answer depend on the trimming in latestCLI.
    server.on("GET", latestPath,
              Answer::http(200, "2026.12.03\n", {{"Content-Type", "text/plain"}}));
  }

  // Puts the command name before the given words, so a test passes only what follows "doctor".
  Outcome doctor(std::vector<std::string> words = {}) {
    words.insert(words.begin(), "doctor");
    return run(words, "", true, [](env& e) { e.executable = [] { return running; }; });
  }
};

TEST_F(DoctorTest, AllChecksPassAsText) {
  Outcome o = doctor();
  ASSERT_EQ(o.code, 0) << o.err;
  // The whole report is compared, which fixes the order of the checks and the padding as well as
  // the wording.
  EXPECT_EQ(o.out,
            "server:   ok  tessolvane-standin 0.1.0 at " + server.mcpURL() +
                " (protocol 2025-06-18)\n"
                "tools:    ok  3 tools available\n"
                "token:    ok  API key credential (no expiry)\n"
                "account:  ok  org org_1, plan Pro, Extra, 1250 credits remaining, 96 of 100 "
                "live pages left today\n"
                "markets:  ok  2 markets listed\n"
                "install:  ok  no tessolvane on PATH; this one is " +
                running +
                "\n"
                "version:  ok  2026.12.03 (newest offered: 2026.12.03)\n");
  EXPECT_EQ(o.err, "");

  // Free tools only, each once, and the version file fetched without the key.
  std::vector<std::string> tools;
  for (const auto& c : server.calls("tools/call")) tools.push_back(c.tool);
  // Besides listing each call once, this fixes the order: the account is asked before the markets.
  EXPECT_EQ(tools, (std::vector<std::string>{"account_info", "serp_markets"}));
  for (const auto& r : server.requests()) {
    if (r.path == latestPath) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.header("X-API-Key"), "");
      EXPECT_EQ(r.header("Authorization"), "");
    }
  }
}

TEST_F(DoctorTest, JSONReport) {
  Outcome o = doctor({"--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  // Comparing the written text makes the member order part of the test: name, ok, detail within a
  // check. The raw strings use the delimiter x because details such as "(no expiry)" end in a
  // parenthesis and a quote, which would close a plain raw string.
  EXPECT_EQ(json::write(*doc),
            R"x({"base_url":")x" + server.url() + R"x(","checks":[)x" +
                R"x({"name":"server","ok":true,"detail":"tessolvane-standin 0.1.0 at )x" +
                server.mcpURL() + R"x( (protocol 2025-06-18)"},)x" +
                R"x({"name":"tools","ok":true,"detail":"3 tools available"},)x"
                R"x({"name":"token","ok":true,"detail":"API key credential (no expiry)"},)x"
                R"x({"name":"account","ok":true,"detail":"org org_1, plan Pro, Extra, 1250 )x"
                R"x(credits remaining, 96 of 100 live pages left today"},)x"
                R"x({"name":"markets","ok":true,"detail":"2 markets listed"},)x"
                R"x({"name":"install","ok":true,"detail":"no tessolvane on PATH; this one is )x" +
                running + R"x("},)x" +
                R"x({"name":"version","ok":true,"detail":"2026.12.03 (newest offered: )x"
                R"x(2026.12.03)"}],"ok":true})x");
}

TEST_F(DoctorTest, ExtraWordsAreRefusedBeforeAnyRequest) {
  Outcome o = doctor({"x"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err.rfind("error: doctor takes no arguments\n", 0), 0u) << o.err;
  // The arguments are refused before connect, so not even the version file is asked for.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DoctorTest, WithoutCredentialOnlyTheFailureEndsTheRun) {
  vars.erase("TESSOLVANE_API_KEY");
  Outcome text = doctor();
  EXPECT_EQ(text.code, 3);
  // In text mode there is no partial report; the error on stderr is all that is shown.
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err.rfind("error: ", 0), 0u) << text.err;

  Outcome o = doctor({"--json"});
  EXPECT_EQ(o.code, 3);
  // The output holds two JSON documents in a row, the checks and then the error, so the first is
  // parsed alone and the second from the place where it stopped.
  auto first = json::parseFirst(o.out);
  ASSERT_TRUE(first.ok()) << o.out;
  auto second = json::parse(std::string_view(o.out).substr(first->consumed));
  ASSERT_TRUE(second.ok()) << o.out;
  const std::string message = second->get("error")->get("message")->text();
  // Both documents must carry the same message. The members stand in key order here, detail before
  // name before ok.
  EXPECT_EQ(json::write(first->value), R"({"checks":[{"detail":)" + json::quote(message) +
                                           R"(,"name":"credential","ok":false}],"ok":false})");
  EXPECT_EQ(second->get("error")->get("type")->text(), "auth_required");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DoctorTest, FailedChecksStillExitZero) {
  // An empty catalogue: nothing to count, no account, no markets, and no tool call.
  server.setCatalogue({});
  Outcome o = doctor();
  // Three checks fail, yet the exit code stays 0 because the service did answer and refused
  // nothing.
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(line(o.out, "tools"), "tools:    FAIL  0 tools available");
  EXPECT_EQ(line(o.out, "account"),
            "account:  FAIL  account_info unavailable; balance unknown (see the dashboard)");
  EXPECT_EQ(line(o.out, "markets"), "markets:  FAIL  serp_markets not offered to this credential");
  EXPECT_TRUE(server.calls("tools/call").empty());
  // An empty catalogue is still an answer to a call that carried the key, hence the wording about
  // authentication.
  EXPECT_EQ(o.err,
            "Some checks failed; the credential itself authenticated, so calls may still work.\n");
}

TEST_F(DoctorTest, RefusedCredentialListsEveryCheckThenFails) {
  // Both calls are refused, so neither can mark the credential as authenticated.
  server.onMethod("initialize", Answer::http(401, "{}"));
  server.onMethod("tools/list", Answer::http(401, "{}"));
  Outcome o = doctor();
  EXPECT_EQ(o.code, 3);
  // Only the start is compared, so the message may go on after the status code.
  EXPECT_EQ(
      line(o.out, "server").rfind("server:   FAIL  Tessolvane MCP endpoint returned HTTP 401", 0),
      0u)
      << o.out;
  EXPECT_EQ(
      line(o.out, "tools").rfind("tools:    FAIL  Tessolvane MCP endpoint returned HTTP 401", 0),
      0u)
      << o.out;
  // Column 10 is where the status begins: the name padded to 9 characters, then one space. Finding
  // the word exactly there shows that it is the status and not part of the detail.
  EXPECT_EQ(line(o.out, "account").find("FAIL"), 10u);
  EXPECT_EQ(line(o.out, "markets").find("FAIL"), 10u);
  // The version file is fetched without the credential, so a refusal does not touch this check.
  EXPECT_EQ(line(o.out, "version").find("ok"), 10u);
  // The closing line says the credential was refused, never that it authenticated.
  EXPECT_EQ(o.err.find("authenticated"), std::string::npos) << o.err;
  EXPECT_EQ(o.err,
            "error: Tessolvane rejected the credential (missing, invalid, expired or revoked)\n"
            "hint: " +
                std::string(signInHint) + "\n");

  Outcome j = doctor({"--json"});
  EXPECT_EQ(j.code, 3);
  auto doc = json::parse(j.out);
  ASSERT_TRUE(doc.ok()) << j.out;
  EXPECT_EQ(doc->get("ok")->boolean(), false);
  // A refusal cuts nothing short: server, tools, token, account, markets, install and version are
  // all listed.
  EXPECT_EQ(doc->get("checks")->items().size(), 7u);
  EXPECT_EQ(doc->get("error")->get("type")->text(), "auth_required");
  EXPECT_EQ(doc->get("error")->get("hint")->text(), std::string(signInHint));
  EXPECT_EQ(doc->get("exit_code")->text(), "3");
  // With --json the refusal is part of the document, so stderr stays empty.
  EXPECT_EQ(j.err, "");
}

TEST_F(DoctorTest, AServiceThatCannotBeReachedIsAFailedCheckOnly) {
  const int closedPort = testing::freePort();  // nothing listens there
  ASSERT_GT(closedPort, 0);
  vars["TESSOLVANE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(closedPort);
  Outcome o = doctor();
  EXPECT_EQ(o.code, 0);
  // These four need the MCP service. The version check fails to read its file as well but still
  // passes, so it is not in the list.
  for (const char* name : {"server", "tools", "account", "markets"}) {
    EXPECT_EQ(line(o.out, name).find("FAIL"), 10u) << o.out;
  }
  // A connection that fails is a network error, which picks "could not be reached" over "answered
  // with an error".
  EXPECT_EQ(o.err,
            "Some checks failed; the credential could not be checked because the service could "
            "not be reached.\n");

  Outcome j = doctor({"--json"});
  EXPECT_EQ(j.code, 0);
  // The closing line belongs to the text report, so nothing may appear on stderr here.
  EXPECT_EQ(j.err, "");
  auto doc = json::parse(j.out);
  ASSERT_TRUE(doc.ok()) << j.out;
  EXPECT_FALSE(doc->get("ok")->boolean());
  EXPECT_EQ(j.out.find("authenticated"), std::string::npos) << j.out;
}

TEST_F(DoctorTest, TheClosingLineClaimsAuthenticationOnlyWhenACallWasAnswered) {
  const std::string answeredError =
      "Some checks failed; the credential could not be checked because the service answered "
      "with an error.\n";
  const std::string authenticated =
      "Some checks failed; the credential itself authenticated, so calls may still work.\n";
  const std::string catalogue =
      R"({"tools":[{"name":"account_info","inputSchema":{"type":"object"}}]})";
  // In the first three cases both calls fail with something other than a refusal: no exit 3, but
  // no sign that the key works either. In the last one only the listing succeeds, and that is
  // enough.
  struct Case {
    Answer initialize, toolsList;
    std::string closing;
  } cases[] = {
      {Answer::http(500, "{}"), Answer::http(500, "{}"), answeredError},
      {Answer::http(503, "oops"), Answer::http(503, "oops"), answeredError},
      {Answer::rpcError(-32603, "internal"), Answer::rpcError(-32603, "internal"), answeredError},
      // The catalogue was read with the credential, so it did authenticate.
      {Answer::http(500, "{}"), Answer::result(catalogue), authenticated},
  };
  // Each run makes one "initialize" and one "tools/list": the queued answers serve the cases in
  // order.
  for (const Case& c : cases) {
    server.onMethod("initialize", c.initialize);
    server.onMethod("tools/list", c.toolsList);
  }
  for (const Case& c : cases) {
    Outcome o = doctor();
    EXPECT_EQ(o.code, 0);
    // initialize fails in every case, including the one whose closing line says that the
    // credential authenticated.
    EXPECT_EQ(line(o.out, "server").find("FAIL"), 10u) << o.out;
    EXPECT_EQ(o.err, c.closing) << o.out;
  }
}

TEST_F(DoctorTest, MarketsAnswers) {
  struct Case {
    Answer answer;
    std::string line;
  };
  // An empty list and text that is not JSON share one detail. A tool-level error reads as "not
  // offered", and only an RPC error brings its own message into the report.
  const Case cases[] = {
      {Answer::toolJSON(R"({"markets":[]})"), "markets:  FAIL  serp_markets returned no markets"},
      {Answer::toolText("not json"), "markets:  FAIL  serp_markets returned no markets"},
      {Answer::result(R"({"isError":true,"content":[{"type":"text","text":"no"}]})"),
       "markets:  FAIL  serp_markets not offered to this credential"},
      {Answer::rpcError(-32000, "boom"), "markets:  FAIL  MCP error -32000: boom"},
  };
  // All answers are queued before the first run; each run calls the tool once and so takes the
  // next one.
  for (const Case& c : cases) server.onTool("serp_markets", c.answer);
  for (const Case& c : cases) {
    Outcome o = doctor();
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(line(o.out, "markets"), c.line);
  }
}

TEST_F(DoctorTest, NewestVersion) {
  const std::string update =
      " is out: update with npm install -g @tessolvane/cli (or the installer you used), then run "
      "tessolvane doctor again";
  const std::string unread =
      "version:  ok  this CLI is 2026.12.03; the newest version could not "
      "be read (";
  struct Case {
    Answer answer;
    std::string line;
  };
  // The "-r1" release is newer than the same plain date, and an older offer passes. In the long
  // answer, 10 characters of version and 54 spaces fill the 64 bytes, so "junk" is cut off and
  // trimming leaves 2027.01.02. Unreadable answers appear quoted, with control bytes as escapes,
  // and still pass.
  const Case cases[] = {
      {Answer::http(200, "2026.12.03-r1"),
       "version:  FAIL  this CLI is 2026.12.03; 2026.12.03-r1" + update},
      {Answer::http(200, "2026.11.30"), "version:  ok  2026.12.03 (newest offered: 2026.11.30)"},
      // Only the first 64 bytes are read.
      {Answer::http(200, "2027.01.02" + std::string(54, ' ') + "junk"),
       "version:  FAIL  this CLI is 2026.12.03; 2027.01.02" + update},
      {Answer::http(200, "<html>"), unread + "unreadable version \"<html>\")"},
      {Answer::http(200, "\x1b]0;owned\x07"), unread + "unreadable version \"\\x1b]0;owned\\a\")"},
      {Answer::http(404, "{}"), unread + "HTTP 404)"},
  };
  server.clearRequests();
  for (const Case& c : cases) server.on("GET", latestPath, c.answer);
  // Drop the default answer scripted first.
  ASSERT_EQ(doctor().code, 0);
  for (const Case& c : cases) {
    Outcome o = doctor();
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(line(o.out, "version"), c.line);
  }
}

TEST_F(DoctorTest, RefreshedBrowserTokenShowsItsNewExpiry) {
  // The expiry is printed in local time, so the zone is fixed to make the text predictable.
  testing::setProcessEnv("TZ", "UTC");
  ::tzset();
  // Without the key in the environment, the run uses the credentials file written below.
  vars.erase("TESSOLVANE_API_KEY");
  const std::string base = server.url();
  // The stored access token expired in 2020, so it has to be exchanged at the token endpoint
  // before the service is called.
  writeCredentials(R"({"version":1,"auth_type":"oauth","base_url":")" + base +
                   R"(","oauth":{"mcp_url":")" + base +
                   R"(/mcp","client_id":"cid","token_endpoint":")" + base +
                   R"(/token","access_token":"old","refresh_token":"rt",)"
                   R"("expires_at":"2020-01-01T00:00:00Z"},"saved_at":"2026-12-01T00:00:00Z"})"
                   "\n");
  server.on("POST", "/token",
            Answer::http(200, R"({"access_token":"new","refresh_token":"rt2",)"
                              R"("token_type":"Bearer","expires_in":3600})"));
  Outcome o = doctor();
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string token = line(o.out, "token");
  EXPECT_EQ(token.rfind("token:    ok  access token valid until ", 0), 0u) << token;
  // Windows shows the zone of its own settings, which TZ does not change.
  std::string zone = "UTC";
  if (buildOS == "windows") {
    // The zone is the last word of a formatted time, so it is cut out after the last space.
    const std::string now = base::formatLocalMinute(std::chrono::system_clock::now());
    zone = now.substr(now.rfind(' ') + 1);
  }
  EXPECT_NE(token.find(" " + zone +
                       " (refreshes automatically; tessolvane login re-signs-in if refresh "
                       "fails)"),
            std::string::npos)
      << token;
  // The old expiry must be gone, which shows that the token check reads the refreshed state and
  // not the stored file.
  EXPECT_EQ(token.find("2020-01-01"), std::string::npos) << token;
  // The refresh comes before the first MCP call: initialize already carries the new token.
  EXPECT_EQ(server.calls("initialize").at(0).header("Authorization"), "Bearer new");
}

TEST(VersionKey, Forms) {
  struct Case {
    std::string text;
    std::optional<versionKeyParts> key;
  };
  // Covers both spellings of the release, with and without "r", and the rule of exactly three
  // numbers: two or four parts, an empty part, a word as the release or a second "v" give no key.
  const Case cases[] = {
      {"2026.12.03", versionKeyParts{2026, 12, 3, 0}},
      {" v2026.12.03\n", versionKeyParts{2026, 12, 3, 0}},
      {"2026.12.03-r2", versionKeyParts{2026, 12, 3, 2}},
      {"2026.12.03-7", versionKeyParts{2026, 12, 3, 7}},
      {"2026.12", std::nullopt},
      {"2026.12.03.1", std::nullopt},
      {"2026.12.03-beta", std::nullopt},
      {"2026..03", std::nullopt},
      {"vv2026.12.03", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versionKey(c.text), c.key) << c.text;
  }
}

TEST(VersionKey, Older) {
  // A missing release counts as 0, so the plain date is older than its first re-release.
  EXPECT_TRUE(versionOlder("2026.12.03", "2026.12.03-r1"));
  EXPECT_TRUE(versionOlder("2026.12.03", "2027.01.01"));
  // Shows that months compare as numbers: 9 comes before 10, although "9" sorts after "1" as text.
  EXPECT_TRUE(versionOlder("2026.9.30", "2026.10.01"));
  // The leading "v" plays no part and "-r0" equals no release, so the two versions are the same
  // and neither is older.
  EXPECT_FALSE(versionOlder("2026.12.03", "v2026.12.03-r0"));
  // The day decides before the release is looked at, so a high release number does not make up for
  // an earlier date.
  EXPECT_FALSE(versionOlder("2026.12.04", "2026.12.03-r9"));
  // Text without a key is never older, whichever side it stands on.
  EXPECT_FALSE(versionOlder("dev", "2026.12.03"));
  EXPECT_FALSE(versionOlder("2026.12.03", "latest"));
}

TEST(VersionKey, AddressDropsOneTrailingSlash) {
  EXPECT_EQ(latestVersionURL("https://x.example/"),
            "https://x.example/downloads/tessolvane-cli/latest.txt");
  // A path in the base URL is kept, and the download path is added after it.
  EXPECT_EQ(latestVersionURL("https://x.example/base"),
            "https://x.example/base/downloads/tessolvane-cli/latest.txt");
}

}  // namespace
}  // namespace tessolvane
