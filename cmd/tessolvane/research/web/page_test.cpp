// The page and URL commands through the whole program against the stand-in.
#include "cmd/tessolvane/render/page.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// The fixture runs the page commands through the whole program against a local server with canned
// tool answers, then checks exit code, printed text and the exact arguments sent. Its set-up
// supplies a key and one answer per tool, and each test passes a table of command lines to run.
// The server's request log is shared by all runs within a test, so the helpers and loops that
// count calls clear it before each case. Refusal tests rest on that log staying empty, success
// tests on it holding exactly one tools/call.
class PageCommands : public testing::ServiceTest {
 protected:
  // The base set-up runs first, and the key and catalogue are then added on top of it. Tests that
  // need other conditions change them afterwards: one erases the key, another swaps the url_probe
  // answer.
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    const std::string schema = R"({"type":"object","properties":{}})";
    // Five tools serve seven commands: web_scrape answers both scrape and page, and
    // html_metadata_extractor answers both metadata and extract. The answers are deliberately
    // sparse, so the text expected further down also pins how absent fields print.
    server.setCatalogue({
        {"web_scrape", "", schema,
         standin::Answer::toolJSON(R"({"url":"https://example.com/","title":"Example"})")},
        {"html_metadata_extractor", "", schema,
         standin::Answer::toolJSON(R"({"url":"https://example.com/"})")},
        {"url_fetch", "", schema,
         standin::Answer::toolJSON(R"({"url":"https://example.com/feed.xml","status":200})")},
        {"url_probe", "", schema,
         standin::Answer::toolJSON(
             R"({"requested":1,"answered":1,"results":[{"url":"https://example.com/",)"
             R"("status":200,"content_type":"text/html"}]})")},
        {"aeo_readiness_check", "", schema,
         standin::Answer::toolJSON(R"({"url":"https://example.com/","verdict":"readable",)"
                                   R"("verdict_reason":"text in HTML","status":200,)"
                                   R"("robots_txt":{"status":"ok"}})")},
    });
  }

  // Returns the arguments of the single tools/call as JSON text. Any other number of calls gives a
  // string such as "calls: 0", so the caller's EXPECT_EQ fails with a readable reason instead of
  // indexing an empty list.
  std::string sent() const {
    auto calls = server.calls("tools/call");
    if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
    auto doc = json::parse(calls[0].body);
    // The comparison is on written text, so key order matters: the expected strings list their
    // keys alphabetically.
    return doc ? json::write(*doc->get("params")->get("arguments")) : "?";
  }

  // Takes the words by value because --json is appended to them. The message doubles as the trace
  // label, which tells the table rows apart when one fails.
  void expectRefusal(std::vector<std::string> words, const std::string& message) {
    SCOPED_TRACE(message);
    server.clearRequests();
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 2);
    // Checks every request, not just tools/call, so a command that contacted the server in any way
    // before refusing would fail here.
    EXPECT_TRUE(server.requests().empty());
    auto doc = json::parse(o.out);
    // A failed ASSERT leaves only this helper, which protects the dereferences below while the
    // remaining table rows still run.
    ASSERT_TRUE(doc) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), message);
    // A usage error carries no "code" member at all; get gives a null pointer for a missing key.
    EXPECT_EQ(doc->get("error")->get("code"), nullptr);
  }
};

TEST_F(PageCommands, RefusalsSendNothing) {
  std::vector<std::string> many = {"probe"};
  // Builds 101 URLs, example.com/0 to example.com/100, one more than probe accepts.
  for (int i = 0; i < 101; ++i) many.push_back(fmt::format("example.com/{}", i));
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // The --bytes rows sit just outside both ends of the range (0 and 1048577), while "64k" fails
  // earlier, as a non-integer, with a different message. The tablet row adds --render so that the
  // refusal can only be about the device name.
  const Case cases[] = {
      {{"scrape"}, "scrape needs exactly one URL"},
      {{"scrape", "a.example", "b.example"}, "scrape needs exactly one URL"},
      {{"scrape", "a.example", "--browser", "sometimes"},
       "--browser must be auto, never or always"},
      {{"page"}, "page needs exactly one URL"},
      {{"page", "a.example", "b.example"}, "page needs exactly one URL"},
      {{"metadata"}, "metadata needs exactly one URL"},
      {{"metadata", "a.example", "b.example"}, "metadata needs exactly one URL"},
      {{"extract"}, "extract needs exactly one URL"},
      {{"extract", "a.example", "b.example"}, "extract needs exactly one URL"},
      {{"metadata", "a.example", "--device", "mobile"},
       "--device mobile measures a rendered load: add --render"},
      {{"extract", "a.example", "--render", "--device", "tablet"},
       "--device must be desktop or mobile"},
      {{"fetch"}, "fetch needs exactly one URL"},
      {{"fetch", "a.example", "--bytes", "0"}, "--bytes must be between 1 and 1048576"},
      {{"fetch", "a.example", "--bytes", "1048577"}, "--bytes must be between 1 and 1048576"},
      {{"fetch", "a.example", "--bytes", "64k"}, "--bytes must be an integer, got \"64k\""},
      {{"probe"},
       "probe needs at least one URL, e.g. tessolvane probe https://example.com/feed.xml "
       "https://example.org/guide.xml.gz"},
      {many, "probe takes at most 100 URLs per call"},
      {{"aeo-readiness"}, "aeo-readiness needs exactly one URL"},
      {{"aeo-readiness", "a.example", "b.example"}, "aeo-readiness needs exactly one URL"},
  };
  for (const Case& c : cases) expectRefusal(c.words, c.message);
}

// Both commands use the same tool, so this guards against one of them printing the other's name or
// usage line.
TEST_F(PageCommands, MetadataAndExtractEachNameThemselvesInTheirRefusal) {
  struct Case {
    std::string command, usage;
  };
  const Case cases[] = {
      {"metadata", "tessolvane metadata <url> [--render [--device mobile]]"},
      {"extract", "tessolvane extract <url> [--render [--device mobile]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string message = c.command + " needs exactly one URL";
    const std::string hint = "usage: " + c.usage + " (see `tessolvane " + c.command + " --help`)";
    // The text run gives no URL and the JSON run below gives two, so both wrong counts are
    // covered. In text mode the refusal goes to stderr and stdout stays empty; with --json it is a
    // document on stdout.
    Outcome text = run({c.command});
    EXPECT_EQ(text.code, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: " + message + "\nhint: " + hint + "\n");
    Outcome js = run({c.command, "a.example", "b.example", "--json"});
    EXPECT_EQ(js.code, 2);
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    EXPECT_EQ(doc->get("error")->get("message")->text(), message);
    EXPECT_EQ(doc->get("error")->get("hint")->text(), hint);
  }
  // One check after the loop is enough, since the log is not cleared between runs and no run may
  // add to it.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PageCommands, CredentialComesFirstOnlyWhereTheCommandResolvesItEarly) {
  vars.erase("TESSOLVANE_API_KEY");
  struct Case {
    std::vector<std::string> words;
    int code;
  };
  // With no key set, exit code 3 means the missing credential was reported and 2 means a usage
  // error won. A bare metadata still gives 2, because the URL count is checked before connecting.
  const Case cases[] = {
      // metadata and extract connect before checking --device.
      {{"metadata", "a.example", "--device", "tablet"}, 3},
      {{"extract", "a.example", "--device", "mobile"}, 3},
      {{"metadata"}, 2},
      {{"scrape", "a.example", "--browser", "sometimes"}, 2},
      {{"fetch", "a.example", "--bytes", "0"}, 2},
      {{"probe"}, 2},
      {{"page", "a.example"}, 3},
      {{"aeo-readiness", "a.example"}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    EXPECT_EQ(run(words).code, c.code) << c.words[0];
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PageCommands, SendsOnlyWhatTheUserGave) {
  struct Case {
    std::vector<std::string> words;
    std::string tool, arguments;
  };
  const Case cases[] = {
      {{"scrape", " example.com/a "}, "web_scrape", R"({"url":"https://example.com/a"})"},
      {{"scrape", "http://example.com", "--browser", "AUTO"},
       "web_scrape",
       R"({"url":"http://example.com"})"},
      {{"scrape", "example.com", "--browser", " Never ", "--html"},
       "web_scrape",
       R"({"browser":"never","include_html":true,"url":"https://example.com"})"},
      {{"scrape", "example.com", "--browser", "always"},
       "web_scrape",
       R"({"browser":"always","url":"https://example.com"})"},
      {{"page", "example.com"}, "web_scrape", R"({"browser":"never","url":"https://example.com"})"},
      {{"metadata", "example.com", "--render", "--device", " Mobile"},
       "html_metadata_extractor",
       R"({"device":"mobile","render":true,"url":"https://example.com"})"},
      {{"extract", "example.com", "--device", "desktop"},
       "html_metadata_extractor",
       R"({"url":"https://example.com"})"},
      {{"metadata", "example.com", "--render"},
       "html_metadata_extractor",
       R"({"render":true,"url":"https://example.com"})"},
      {{"fetch", "example.com/feed.xml"}, "url_fetch", R"({"url":"https://example.com/feed.xml"})"},
      {{"fetch", "example.com/feed.xml", "--head", "--bytes", "1048576"},
       "url_fetch",
       R"({"head":true,"max_bytes":1048576,"url":"https://example.com/feed.xml"})"},
      {{"probe", "example.com/feed.xml", "https://example.org/a?x=1,2", "example.com/feed.xml"},
       "url_probe",
       R"({"urls":["https://example.com/feed.xml","https://example.org/a?x=1,2",)"
       R"("https://example.com/feed.xml"]})"},
      {{"aeo-readiness", "example.com/post"},
       "aeo_readiness_check",
       R"({"url":"https://example.com/post"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Without this the calls of earlier rows would pile up and the count of one would fail from
    // the second row on.
    server.clearRequests();
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    auto calls = server.calls("tools/call");
    // Guards calls[0] below; a failure here ends the whole test, not just this row.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, c.tool);
    EXPECT_EQ(sent(), c.arguments);
  }
}

TEST_F(PageCommands, TextModeUsesEachCommandsRenderer) {
  struct Case {
    std::vector<std::string> words;
    std::string printed;
  };
  // Run without --json, so the output comes from the text renderers. The metadata row shows that
  // its labels print even when the answer holds only a URL, with numbers shown as 0.
  const Case cases[] = {
      {{"scrape", "example.com"}, "URL:    https://example.com/\nTitle:  Example\n"},
      {{"page", "example.com"}, "URL:    https://example.com/\nTitle:  Example\n"},
      {{"fetch", "example.com/feed.xml"}, "URL:    https://example.com/feed.xml\nStatus: 200\n"},
      {{"probe", "example.com"}, "200  text/html  https://example.com/\n1 of 1 answered.\n"},
      {{"metadata", "example.com"},
       "URL:          https://example.com/\nTitle:        \nDescription:  \nCanonical:    \n"
       "Robots:       \nWords:        0\nLinks:        0 (0 external)\n"},
      {{"aeo-readiness", "example.com"},
       "Verdict: readable \u2014 text in HTML\nURL:    https://example.com/\nStatus: 200\n"
       "Main text: 0 words (); 0 scripts\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 0) << c.words[0];
    EXPECT_EQ(o.out, c.printed) << c.words[0];
  }

  // This answer has no "answered" count and no results, which the probe text layout cannot show.
  // The output is then the indented JSON itself, still with exit code 0.
  server.onTool("url_probe", standin::Answer::toolJSON(R"({"requested":0,"results":[]})"));
  Outcome o = run({"probe", "example.com"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "{\n  \"requested\": 0,\n  \"results\": []\n}\n");
}

}  // namespace
}  // namespace tessolvane
