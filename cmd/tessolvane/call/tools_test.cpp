/*
 * Checks the tool catalogue at two levels: the helper functions are called directly on short
 * texts, and the tools command is run whole against a scripted MCP server. The command tests
 * follow one path: set the tools/list answer, call run with the command's words, then compare the
 * outcome as exact text or as parsed JSON. Several of them share one schema and one three-tool
 * catalogue, so changing an entry there shifts the expected columns, counts and diagnostics marker
 * in other tests too.
 */
#include "cmd/tessolvane/call/tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;

// The rows show the order of work: runs of whitespace shrink to one space first, and only then is
// a long text cut to at most 107 bytes, stripped of a trailing space and given three dots. With
// 106 c's, one space and the d's, byte 107 is the space, so 106 c's remain. A sentence ends at a
// stop followed by whitespace, which is why "Version 1.5 is out" stays whole.
TEST(Summarize, Cuts) {
  const std::string twoHundred(200, 'x');
  // Each é takes two bytes, so this is 120 bytes but 118 characters, with the first é on bytes 107
  // and 108.
  const std::string accents = std::string(106, 'a') + "\xc3\xa9\xc3\xa9" + std::string(10, 'b');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Search the web.\n  Reads pages too. ", "Search the web."},
      {"Ends with a stop.", "Ends with a stop."},
      {"Version 1.5 is out", "Version 1.5 is out"},
      {twoHundred, std::string(107, 'x') + "..."},
      {std::string(100, 'y') + "      z" + std::string(20, 'w'),
       std::string(100, 'y') + " z" + std::string(5, 'w') + "..."},
      {std::string(106, 'c') + "  " + std::string(20, 'd'), std::string(106, 'c') + "..."},
      // The 107th byte falls inside "é": the cut keeps whole characters.
      {accents, std::string(106, 'a') + "..."},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(summarize(c.in), c.out);
  }
}

// Both checks take a value whole or give nothing; neither repairs its input. For labels the length
// limit is tested from both sides, 128 bytes accepted and 129 refused, and a space, a non-ASCII
// letter or an empty text is enough to refuse.
TEST(DiagnosticChecks, LabelsAndCatalogueMarker) {
  EXPECT_EQ(diagnosticLabel("tessolvane-mcp_1.2+b"), "tessolvane-mcp_1.2+b");
  EXPECT_EQ(diagnosticLabel("1.0 beta"), std::nullopt);
  EXPECT_EQ(diagnosticLabel("v\xc3\xa9"), std::nullopt);
  EXPECT_EQ(diagnosticLabel(""), std::nullopt);
  EXPECT_EQ(diagnosticLabel(std::string(129, 'a')), std::nullopt);
  EXPECT_TRUE(diagnosticLabel(std::string(128, 'a')));

  // The count is inserted as raw JSON text, so a case can send null where a number belongs.
  auto marker = [](std::string fp, std::string tools) {
    return R"({"tessolvane/catalogue":{"fingerprint":")" + fp + R"(","tools":)" + tools + "}}";
  };
  auto good = diagnosticCatalogue(marker("0123456789abcdef", "3"), 3);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->fingerprint, "0123456789abcdef");
  EXPECT_EQ(good->serverToolCount, 3);
  // A fingerprint is 16 lowercase hex digits. These three each break one part of that: uppercase
  // letters, 15 digits, and a final g.
  EXPECT_FALSE(diagnosticCatalogue(marker("0123456789ABCDEF", "3"), 3));
  EXPECT_FALSE(diagnosticCatalogue(marker("0123456789abcde", "3"), 3));
  EXPECT_FALSE(diagnosticCatalogue(marker("0123456789abcdeg", "3"), 3));
  // The marker's count must equal the tool count given as the second argument. With 4 against 3
  // the whole marker is dropped, its well-formed fingerprint included.
  EXPECT_FALSE(diagnosticCatalogue(marker("0123456789abcdef", "4"), 3));
  EXPECT_FALSE(diagnosticCatalogue(marker("0123456789abcdef", "null"), 3));
  EXPECT_FALSE(diagnosticCatalogue("", 0));
}

// Gives the command tests a credential and a builder for tools/list answers; the server, the
// variables and run come from the base fixture.
class ToolsTest : public testing::ServiceTest {
 protected:
  // The key is set after the base set-up, so nothing done there can replace it.
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "test-key";
  }

  // The second argument is pasted in unchanged behind the array, so it must be empty or start with
  // its own comma.
  static std::string toolsList(std::string tools, std::string extra = "") {
    return R"({"tools":)" + tools + extra + "}";
  }
};

// Each property exercises one form of the argument listing: a default, an enum, an array with an
// item type, a list of types, and no type at all. The required names are deliberately not in
// alphabetical order, because the listing sorts them while the example line keeps the order given
// here.
constexpr std::string_view searchSchema =
    R"({"type":"object","required":["query","country"],"properties":{)"
    R"("query":{"type":"string","description":"What to search for"},)"
    R"("limit":{"type":"integer","description":"Results","default":5},)"
    R"("content":{"type":"string","description":"Page text","default":"excerpt",)"
    R"("enum":["none","excerpt","full"]},)"
    R"("urls":{"type":"array","items":{"type":"string"},"description":"Pages"},)"
    R"("when":{"type":["string","null"],"description":"Date"},)"
    R"("ratio":{"description":"No type","enum":[0.5,1000000,true]},)"
    R"("country":{"type":"string","description":"Market"}}})";

// Three tools, of which the command shows two: qiv_probe is hidden from the user but still counts
// in the server's total. The serp entry has no schema and no annotations, which covers the output
// for absent members. The schema is constexpr, so it is ready before this string is built at
// start-up.
const std::string catalogue =
    std::string(R"([{"name":"web_search","description":"Search the web.  Reads pages too.",)") +
    R"("inputSchema":)" + std::string(searchSchema) +
    R"(,"annotations":{"readOnlyHint":true}},)"
    R"({"name":"qiv_probe","description":"Hidden product."},)"
    R"({"name":"serp","description":"Google results."}])";

// The name column is as wide as the longest visible name plus two spaces: web_search has 10
// characters, so serp is padded with 8. The usage line goes to standard error, which leaves only
// the list for a program reading standard output.
TEST_F(ToolsTest, ListAsText) {
  server.onMethod("tools/list", Answer::result(toolsList(catalogue)));
  Outcome o = run({"tools"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "web_search  Search the web.\n"
            "serp        Google results.\n");
  EXPECT_EQ(o.err,
            "\nArguments: tessolvane tools <name>    Call: tessolvane call <name> key=value ...\n");
  // Reading the catalogue is free: nothing but "tools/list".
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rpcMethod, "tools/list");
}

// In JSON the summary is the shortened text, while the description keeps the server's spacing,
// double space included.
TEST_F(ToolsTest, ListAsJSON) {
  server.onMethod("tools/list", Answer::result(toolsList(catalogue)));
  Outcome o = run({"tools", "--json"});
  EXPECT_EQ(o.code, 0) << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("count")->text(), "2");
  ASSERT_EQ(doc->get("tools")->size(), 2u);
  const json::Value& first = doc->get("tools")->items()[0];
  std::vector<std::string> keys;
  for (const auto& m : first.members()) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "description", "input_schema", "name",
                                            "summary"}));
  EXPECT_EQ(first.get("summary")->text(), "Search the web.");
  EXPECT_EQ(first.get("description")->text(), "Search the web.  Reads pages too.");
  // A tool sent without a schema has no input_schema member at all, rather than one holding null.
  // In the same way, discovery appears only when diagnostics are asked for.
  EXPECT_EQ(doc->get("tools")->items()[1].get("input_schema"), nullptr);
  EXPECT_EQ(doc->get("discovery"), nullptr);
}

// An empty list is an ordinary result: text mode prints a sentence in place of a blank screen, and
// JSON keeps the tools member as an empty array so that readers can loop over it.
TEST_F(ToolsTest, EmptyCatalogue) {
  server.onMethod("tools/list", Answer::result(toolsList("[]")));
  Outcome text = run({"tools"});
  EXPECT_EQ(text.out, "No tools are available to this credential.\n");
  Outcome j = run({"tools", "--json"});
  EXPECT_EQ(j.out, "{\n  \"count\": 0,\n  \"ok\": true,\n  \"tools\": []\n}\n");
}

// Required arguments come first and optional ones after, each group sorted by name, so country
// precedes query although the schema lists query first. The odd forms are part of the expected
// text: a missing type prints as <nil>, a list of types in brackets, and the enum number 1000000
// as 1e+06.
TEST_F(ToolsTest, OneToolInDetail) {
  server.onMethod("tools/list", Answer::result(toolsList(catalogue)));
  Outcome o = run({"tools", "web_search"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "web_search\n"
            "\n"
            "Search the web. Reads pages too.\n"
            "\n"
            "Arguments:\n"
            "  country (string, required)\n"
            "      Market\n"
            "  query (string, required)\n"
            "      What to search for\n"
            "  content (string, default \"excerpt\", one of none|excerpt|full)\n"
            "      Page text\n"
            "  limit (integer, default 5)\n"
            "      Results\n"
            "  ratio (<nil>, one of 0.5|1e+06|true)\n"
            "      No type\n"
            "  urls (array of string)\n"
            "      Pages\n"
            "  when ([string null])\n"
            "      Date\n"
            "\n"
            "Example: tessolvane call web_search query=... country=...\n");

  // Without a schema both the argument section and the example line are left out.
  Outcome bare = run({"tools", "serp"});
  EXPECT_EQ(bare.out, "serp\n\nGoogle results.\n");

  Outcome j = run({"tools", "serp", "--json"});
  EXPECT_EQ(j.out,
            "{\n  \"ok\": true,\n  \"tool\": {\n    \"description\": \"Google results.\",\n    "
            "\"name\": \"serp\",\n    \"summary\": \"Google results.\"\n  }\n}\n");
}

// The two entries for a differ in type and default, so a lookup that took the first one would show
// string or 1. The default must also keep its uneven spacing, which would be lost if it were
// decoded and written again. A property with no description still gets its indented line, holding
// six spaces.
TEST_F(ToolsTest, APropertyGivenTwiceShowsItsLastValue) {
  // The type comes from the decoded schema and the default from the bytes as sent: both are the
  // last one's.
  server.onMethod(
      "tools/list",
      Answer::result(toolsList(
          R"([{"name":"t","description":"D.","inputSchema":{"required":["b"],"properties":{)"
          R"("a":{"type":"string","default":1},"b":{"type":"integer"},)"
          R"("a":{"type":"integer","default":[1, 2 ,3]},"c":{"type":"string"}}}}])")));
  Outcome o = run({"tools", "t"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "t\n\nD.\n\nArguments:\n"
            "  b (integer, required)\n      \n"
            "  a (integer, default [1, 2 ,3])\n      \n"
            "  c (string)\n      \n"
            "\nExample: tessolvane call t b=...\n");
}

// With --json a refusal is a document on standard output. The hidden tool gets the same
// unknown_tool answer as a name the server never sent, although this catalogue contains it.
TEST_F(ToolsTest, Refusals) {
  server.onMethod("tools/list", Answer::result(toolsList(catalogue)));
  struct Case {
    std::vector<std::string> words;
    int exit;
    std::string type, message;
  } cases[] = {
      {{"tools", "a", "b", "--json"}, 2, "usage_error", "tools takes at most one tool name"},
      {{"tools", "serp", "--diagnostics", "--json"},
       2,
       "usage_error",
       "--diagnostics applies to the tool list, not a single tool"},
      {{"tools", "qiv_probe", "--json"},
       2,
       "unknown_tool",
       "tool \"qiv_probe\" is not available to this credential"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, c.exit);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), c.type);
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
  }
}

// Bad labels or a bad marker only turn into "unknown" or "not supplied or invalid" with exit code
// 0, while a list that is malformed or may be incomplete ends the command with code 1. The cursor
// shows the difference: an empty string means there are no more pages, a filled one is refused as
// paginated, and null is refused as invalid. The marker's 3 is compared with the server's total,
// not with the 2 visible tools.
TEST_F(ToolsTest, Diagnostics) {
  const std::string fingerprint =
      R"(,"_meta":{"tessolvane/catalogue":{"fingerprint":"0123456789abcdef","tools":3}})";
  struct Case {
    std::string name;
    std::string list;
    // Holds the protocol version beside the server's name and version, so an empty object makes
    // all three unknown.
    std::string serverInfo;
    int exit;
    std::string out;  // text mode: standard output, or the error line on standard error
  } cases[] = {
      {"fingerprint", toolsList(catalogue, fingerprint),
       R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"tess","version":"4.1.0"}})", 0,
       "web_search  Search the web.\nserp        Google results.\n\n"
       "Server: tess 4.1.0 (protocol 2025-06-18)\n"
       "Catalogue fingerprint: 0123456789abcdef (3 tools from the server; 2 visible to the "
       "CLI)\n"},
      {"bad labels and marker",
       toolsList(
           catalogue,
           R"(,"_meta":{"tessolvane/catalogue":{"fingerprint":"0123456789ABCDEF","tools":3}})"),
       R"({"serverInfo":{"name":"tess","version":"4.1 beta"}})", 0,
       "web_search  Search the web.\nserp        Google results.\n\n"
       "Server: tess unknown (protocol unknown)\n"
       "Catalogue fingerprint: not supplied or invalid; 2 tools visible to the CLI\n"},
      {"paginated", toolsList(catalogue, R"(,"nextCursor":"page-2")"), "{}", 1,
       "error: MCP tool discovery is paginated; this CLI cannot yet verify the complete "
       "catalogue\n"},
      {"null cursor", toolsList(catalogue, R"(,"nextCursor":null)"), "{}", 1,
       "error: MCP tool discovery returned an invalid next cursor\n"},
      {"empty cursor", toolsList(R"([{"name":"a","description":"A."}])", R"(,"nextCursor":"")"),
       "{}", 0,
       "a  A.\n\nServer: unknown unknown (protocol unknown)\n"
       "Catalogue fingerprint: not supplied or invalid; 1 tools visible to the CLI\n"},
      {"no tools array", R"({"tools":{}})", "{}", 1,
       "error: MCP tool discovery did not return a tools array\n"},
      {"bad tools array", R"({"tools":[1]})", "{}", 1,
       "error: MCP tool discovery returned an invalid tools array\n"},
      {"duplicate", toolsList(R"([{"name":"a"},{"name":"a"}])"), "{}", 1,
       "error: MCP tool discovery returned an invalid or duplicate tool name\n"},
      {"padded name", toolsList(R"([{"name":" a"}])"), "{}", 1,
       "error: MCP tool discovery returned an invalid or duplicate tool name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server, so the first two recorded requests belong to that case alone.
    standin::Server own;
    vars["TESSOLVANE_BASE_URL"] = own.url();
    own.onMethod("tools/list", Answer::result(c.list));
    own.setServerInfo(c.serverInfo);
    Outcome o = run({"tools", "--diagnostics"});
    EXPECT_EQ(o.code, c.exit);
    EXPECT_EQ(c.exit == 0 ? o.out : o.err, c.out);
    auto methods = own.requests();
    // Holds for the failing cases as well: they are refused on the content of the list, after both
    // requests were made. The initialize call comes first.
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(methods[0].rpcMethod, "initialize");
    EXPECT_EQ(methods[1].rpcMethod, "tools/list");
  }
}

// A label that fails its check is null here, where text mode prints "unknown": the version has a
// space in it and the protocol version is absent. The two counts differ on purpose, 3 tools sent
// by the server and 2 shown.
TEST_F(ToolsTest, DiagnosticsAsJSON) {
  server.onMethod(
      "tools/list",
      Answer::result(toolsList(
          catalogue,
          R"(,"_meta":{"tessolvane/catalogue":{"fingerprint":"0123456789abcdef","tools":3}})")));
  server.setServerInfo(R"({"serverInfo":{"name":"tess","version":"4 1"}})");
  Outcome o = run({"tools", "--diagnostics", "--json"});
  EXPECT_EQ(o.code, 0) << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(json::write(*doc->get("discovery")),
            R"({"server":{"name":"tess","version":null,"protocol_version":null},)"
            R"("catalogue":{"fingerprint":"0123456789abcdef","server_tool_count":3}})");
  EXPECT_EQ(doc->get("count")->text(), "2");
}

}  // namespace
}  // namespace tessolvane
