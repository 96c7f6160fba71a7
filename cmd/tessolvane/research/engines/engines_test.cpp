// engines through the whole program: the REST inventory of an API key and the catalogue-built
// inventory of a browser sign-in, against the stand-in of the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;
using testing::ServiceTest;

const std::string enginesPath = "/api/v1/scrape/ai-visibility/engines";
// 1 << 20 is 1,048,576 bytes. It has to equal the program's own cap on the REST answer, because
// the tests probe exactly this size and one byte more.
constexpr size_t limit = 1 << 20;

std::string oauthRecord(const std::string& base) {
  return R"({"version":1,"auth_type":"oauth","base_url":")" + base + R"(","oauth":{"mcp_url":")" +
         base + R"(/mcp","client_id":"cid","token_endpoint":")" + base +
         R"(/token","access_token":"at","refresh_token":"rt",)" +
         R"("expires_at":"2099-01-01T00:00:00Z"},"saved_at":"2026-12-01T00:00:00Z"})" + "\n";
}

// A REST answer around the given "data" members.
std::string restAnswer(const std::string& dataMembers) {
  // The members are pasted as they stand, comma separated and without outer braces: "version":1
  // becomes {"success":true,"data":{"version":1}}.
  return R"({"success":true,"data":{)" + dataMembers + "}}";
}

// The first engine fills the optional members and the second leaves most of them out, so one
// answer covers both renderings. Two details are there to be changed by the program: the source
// "other" must not reach the output, and the languages list US before DE although the output sorts
// them.
const std::string twoEngines =
    R"("version":1,"source":"other","complete":true,"note":"Checks cost credits.",)"
    R"("engines":[)"
    R"({"engine":"chatgpt","platform":"openai","label":"ChatGPT","access_method":"api",)"
    R"("summary":"Answers with sources.","limits":"10 prompts","available":true,)"
    R"("detail":"Web search on","countries":["US","GB"],)"
    R"("languages":{"US":["en","es"],"DE":["de"]}},)"
    R"({"engine":"gemini","platform":"google","label":"Gemini","access_method":"browser",)"
    R"("available":false,"unavailable_reason":"maintenance"}])";

// Gives each test an API key, which selects the REST inventory.
class EnginesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A test that needs no credential has to erase this variable again, as
    // NoCredentialIsAuthRequired does.
    vars["TESSOLVANE_API_KEY"] = "tk_test";
  }
};

TEST_F(EnginesTest, ExtraWordsAreRefusedBeforeAnyRequest) {
  Outcome o = run({"engines", "chatgpt"});
  EXPECT_EQ(o.code, 2);
  // rfind with position 0 can match only at the start, so this is a prefix test: stderr may go on
  // with further text after the error line.
  EXPECT_EQ(o.err.rfind("error: engines takes no arguments\n", 0), 0u) << o.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EnginesTest, RestInventoryAsText) {
  server.on("GET", enginesPath, Answer::http(200, restAnswer(twoEngines)));
  Outcome o = run({"engines"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Without countries a sentence stands in place of the list, and without summary, limits, detail
  // or languages their lines disappear. Languages take one line per market in sorted order, DE
  // before US. The text view shows "unavailable" but not the reason, which appears in the JSON
  // output.
  EXPECT_EQ(o.out,
            "chatgpt  available (ChatGPT)\n"
            "  Platform: openai; access: api\n"
            "  Details: Web search on\n"
            "  Countries: US, GB\n"
            "  Languages (DE): de\n"
            "  Languages (US): en, es\n"
            "  Answers with sources.\n"
            "  Limits: 10 prompts\n"
            "gemini  unavailable (Gemini)\n"
            "  Platform: google; access: browser\n"
            "  Countries: no additional inventory restriction; request validation still applies\n"
            "\n"
            "Checks cost credits.\n");

  // One GET with the three headers, and no MCP traffic.
  auto reqs = server.requests();
  // A fatal check, because the lines below index reqs[0].
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, enginesPath);
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("X-API-Key"), "tk_test");
  // Only the prefix is compared, so the part after the slash can change without breaking the test.
  EXPECT_EQ(reqs[0].header("User-Agent").rfind("tessolvane-cli/", 0), 0u);
}

TEST_F(EnginesTest, RestInventoryAsJSONKeepsTheRestSource) {
  server.on("GET", enginesPath, Answer::http(200, restAnswer(twoEngines)));
  Outcome o = run({"engines", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  // Parsing and writing again removes layout from the comparison. The success wrapper is gone,
  // "ok" and a null "discovery" are added, and the source is replaced. Top-level members and
  // language markets come out sorted, while the members inside an engine keep the order of the
  // answer.
  EXPECT_EQ(json::write(*doc),
            R"({"complete":true,"discovery":null,"engines":[)"
            R"({"engine":"chatgpt","platform":"openai","label":"ChatGPT","access_method":"api",)"
            R"("summary":"Answers with sources.","limits":"10 prompts","available":true,)"
            R"("detail":"Web search on","countries":["US","GB"],)"
            R"("languages":{"DE":["de"],"US":["en","es"]}},)"
            R"({"engine":"gemini","platform":"google","label":"Gemini","access_method":"browser",)"
            R"("available":false,"unavailable_reason":"maintenance"}],)"
            R"("note":"Checks cost credits.","ok":true,"source":"rest_inventory","version":1})");
}

TEST_F(EnginesTest, RestInventoryReportsTheServicesOwnCompleteness) {
  const std::string engine = R"("engines":[{"engine":"chatgpt","available":true}])";
  // An engine needs only its id and a boolean "available". A missing label, platform or access
  // method prints as an empty string and is no error.
  const std::string view =
      "chatgpt  available ()\n"
      "  Platform: ; access: \n"
      "  Countries: no additional inventory restriction; request validation still applies\n";
  const std::string incomplete =
      "The service reports this inventory as incomplete: engines and market details may be "
      "missing.\n";
  struct Case {
    std::string complete;  // the member as the service writes it, or "" for none
    bool want;
  } cases[] = {
      {R"("complete":false,)", false},
      {R"("complete":true,)", true},
      {R"("complete":null,)", true},
      {"", true},
  };
  // Each case reads twice (text, then JSON), so the scripted answers are served in this order.
  for (const Case& c : cases) {
    // c.complete carries its own trailing comma, so the body stays valid JSON when the member is
    // left out altogether.
    const std::string body =
        restAnswer(R"("version":1,)" + c.complete + R"("source":"x",)" + engine);
    server.on("GET", enginesPath, Answer::http(200, body));
    server.on("GET", enginesPath, Answer::http(200, body));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complete);
    Outcome text = run({"engines"});
    ASSERT_EQ(text.code, 0) << text.err;
    // Only an explicit false puts the warning above the view; null and a missing member both count
    // as complete.
    EXPECT_EQ(text.out, (c.want ? "" : incomplete) + view);

    Outcome js = run({"engines", "--json"});
    ASSERT_EQ(js.code, 0) << js.err;
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc.ok()) << js.out;
    // The JSON output has a plain boolean here in all four cases, even when the service sent null
    // or nothing.
    EXPECT_EQ(json::write(*doc->get("complete")), c.want ? "true" : "false");
    EXPECT_EQ(doc->get("source")->text(), "rest_inventory");
  }
}

// A valid inventory of exactly `size` bytes (white space after the document).
std::string padded(size_t size) {
  std::string body = restAnswer(R"("version":1,"engines":[{"engine":"chatgpt","available":true}])");
  // The max keeps a small size from cutting the document short. The document itself takes 87
  // bytes, so padded(100) appends 13 spaces, while padded(10) would return it unpadded.
  body.resize(std::max(size, body.size()), ' ');
  return body;
}

// Pairs with the "one byte over the limit" case of RestFailures: 1,048,576 bytes are read and
// 1,048,577 are refused, which fixes the bound as inclusive.
TEST_F(EnginesTest, AnswerOfExactlyTheLimitIsRead) {
  server.on("GET", enginesPath, Answer::http(200, padded(limit)));
  Outcome o = run({"engines"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("chatgpt  available ()\n", 0), 0u) << o.out;
}

TEST_F(EnginesTest, RestFailures) {
  // A valid engine list, so that the version, its type or the success flag is the only thing wrong
  // in the cases using it.
  const std::string oneEngine = R"("engines":[{"engine":"chatgpt","available":true}])";
  // Expected when the answer as a whole is unusable: not JSON, success false, another version or
  // no engines. The next message is for a well-formed list in which one engine lacks a non-empty
  // id or a boolean "available".
  const std::string unsupported = "AI engine inventory was missing or had an unsupported format";
  const std::string missing = "AI engine inventory was missing required engine details";
  struct Case {
    std::string name;
    Answer answer;
    std::string message;
    // Exit code 1 is the common case; only the rejected key overrides it, with 3.
    int exit = 1;
  };
  const Case cases[] = {
      {"available null",
       Answer::http(200, restAnswer(R"("version":1,"engines":[{"engine":"a","available":null}])")),
       missing},
      {"available missing",
       Answer::http(200, restAnswer(R"("version":1,"engines":[{"engine":"a"}])")), missing},
      {"engine empty",
       Answer::http(200, restAnswer(R"("version":1,"engines":[{"engine":"","available":true}])")),
       missing},
      {"version 2", Answer::http(200, restAnswer(R"("version":2,)" + oneEngine)), unsupported},
      {"no engines", Answer::http(200, restAnswer(R"("version":1,"engines":[])")), unsupported},
      {"success false",
       Answer::http(200, R"({"success":false,"data":{"version":1,)" + oneEngine + "}}"),
       unsupported},
      {"wrong type", Answer::http(200, restAnswer(R"("version":"1",)" + oneEngine)), unsupported},
      {"not JSON", Answer::http(200, "<html>"), unsupported},
      {"redirect", Answer::http(302, "", {{"Location", "/elsewhere"}}),
       "AI engine inventory returned HTTP 302"},
      {"server error", Answer::http(503, "{}"), "AI engine inventory returned HTTP 503"},
      {"rejected key", Answer::http(401, "{}"),
       "Tessolvane rejected the credential (missing, invalid, expired or revoked)", 3},
      {"one byte over the limit", Answer::http(200, padded(limit + 1)),
       "AI engine inventory exceeds the response limit"},
  };
  // Each run asks once, so the scripted answers are served in this order.
  for (const Case& c : cases) server.on("GET", enginesPath, c.answer);
  // The redirect target holds a valid inventory, so following the redirect would end in success
  // and fail the checks on exit code, output and request count.
  server.on("GET", "/elsewhere", Answer::http(200, padded(100)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the record so that the count at the end of the loop covers this run alone; the
    // answers queued above still have to be there for the later cases.
    server.clearRequests();
    Outcome o = run({"engines"});
    EXPECT_EQ(o.code, c.exit);
    // A failed run must leave stdout empty, so a script never reads half an inventory.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("error: " + c.message + "\n", 0), 0u) << o.err;
    // The key never travels anywhere else: one request, no redirect followed.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The same sentence closes the text view and fills "note" in the JSON view.
const std::string partialNote =
    "MCP discovery is partial: unlisted engines, unavailable reasons and structured market "
    "coverage may be unknown. Engine descriptions are supplied by the server.";

// `enumValues` is raw JSON, quoted and comma separated, such as "b","a". The default stays "a"
// whatever the list holds.
std::string engineSchema(const std::string& enumValues) {
  return R"({"type":"object","properties":{"engine":{"type":"string",)"
         R"("description":"Engine to check","default":"a","enum":[)" +
         enumValues + "]}}}";
}

class BrowserEnginesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    writeCredentials(oauthRecord(server.url()));
  }
};

// The enum b, a and an empty string shows two treatments: the engine list is sorted and drops the
// empty id, while "discovery" repeats the enum untouched.
TEST_F(BrowserEnginesTest, CatalogueInventorySortsEngineIds) {
  server.setCatalogue({{"ai_answer_visibility_tracker", "Checks answers.",
                        engineSchema(R"("b","a","")"), Answer::toolText("unused")}});
  Outcome text = run({"engines"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "MCP engine discovery (partial; availability is not independently confirmed):\n"
            "  a\n"
            "  b\n"
            "\n"
            "ai_answer_visibility_tracker: Engine to check\n"
            "\n" +
                partialNote + "\n");
  // Only the catalogue is read: no REST path, no tool call.
  for (const auto& r : server.requests()) {
    // A REST request or a tools/call would carry another rpcMethod, and its method and path are
    // then printed to identify it.
    EXPECT_EQ(r.rpcMethod, "tools/list") << r.method << " " << r.path;
    EXPECT_EQ(r.header("Authorization"), "Bearer at");
  }

  Outcome doc = run({"engines", "--json"});
  ASSERT_EQ(doc.code, 0) << doc.err;
  auto parsed = json::parse(doc.out);
  ASSERT_TRUE(parsed.ok()) << doc.out;
  // "available" is null for each engine, since a catalogue names engines without saying whether
  // they work; for the same reason "complete" is false. A null in a REST answer is an error
  // instead.
  EXPECT_EQ(json::write(*parsed),
            R"({"complete":false,"discovery":[{"tool":"ai_answer_visibility_tracker",)"
            R"("tool_description":"Checks answers.","schema_available":true,)"
            R"("engine_description":"Engine to check","default":"a","enum":["b","a",""]}],)"
            R"("engines":[{"engine":"a","available":null},{"engine":"b","available":null}],)"
            R"("note":")" +
                partialNote + R"(","ok":true,"source":"mcp_tools_list","version":1})");
}

TEST_F(BrowserEnginesTest, SchemasItCannotUseOnlyThinTheirEntry) {
  std::string many;
  // Builds "e0" to "e50", 51 ids in all, with a comma before each one but the first.
  for (int i = 0; i < 51; ++i) many += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  server.setCatalogue({
      {"ai_answer_visibility_tracker", "", engineSchema(many), Answer::toolText("")},
      {"ai_overview_visibility_tracker", "",
       R"({"type":"object","properties":{"engine":{"type":"integer"}}})", Answer::toolText("")},
  });
  Outcome o = run({"engines"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Both tools stay listed without details and the exit code is still 0. The overview tool comes
  // first although the catalogue has it second, so the order is the command's own.
  EXPECT_EQ(o.out,
            "MCP engine discovery (partial; availability is not independently confirmed):\n"
            "\n"
            "ai_overview_visibility_tracker: engine details were not supplied.\n"
            "\n"
            "ai_answer_visibility_tracker: engine details were not supplied.\n"
            "\n" +
                partialNote + "\n");

  Outcome doc = run({"engines", "--json"});
  auto parsed = json::parse(doc.out);
  ASSERT_TRUE(parsed.ok()) << doc.out;
  EXPECT_EQ(json::write(*parsed->get("engines")), "[]");
  // With an unusable schema an entry shrinks to the tool name and a false "schema_available"; the
  // empty tool description is left out as well.
  EXPECT_EQ(json::write(*parsed->get("discovery")),
            R"([{"tool":"ai_overview_visibility_tracker","schema_available":false},)"
            R"({"tool":"ai_answer_visibility_tracker","schema_available":false}])");
}

TEST_F(BrowserEnginesTest, NoVisibilityToolGivesAnEmptyDiscovery) {
  server.setCatalogue({{"serp_markets", "", "", Answer::toolText("")}});
  Outcome doc = run({"engines", "--json"});
  ASSERT_EQ(doc.code, 0) << doc.err;
  auto parsed = json::parse(doc.out);
  ASSERT_TRUE(parsed.ok()) << doc.out;
  // An empty array means the catalogue was read and had no matching tool, whereas the REST route
  // reports null here.
  EXPECT_EQ(json::write(*parsed->get("discovery")), "[]");
  EXPECT_EQ(json::write(*parsed->get("engines")), "[]");
}

TEST_F(BrowserEnginesTest, OversizedToolDescriptionEndsTheDiscovery) {
  // 32,769 is 32 KiB plus one byte. Unlike an unusable schema, which only thins its entry, this
  // fails the whole command even though the schema beside it is valid.
  server.setCatalogue({{"ai_overview_visibility_tracker", std::string(32769, 'd'),
                        engineSchema(R"("a")"), Answer::toolText("")}});
  Outcome o = run({"engines"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("error: AI engine discovery exceeds the response limit\n", 0), 0u) << o.err;
}

TEST_F(EnginesTest, NoCredentialIsAuthRequired) {
  vars.erase("TESSOLVANE_API_KEY");
  Outcome o = run({"engines"});
  // The same exit code as for a key the service rejects, but reached before any request.
  EXPECT_EQ(o.code, 3);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessolvane
