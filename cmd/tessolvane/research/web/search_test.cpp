// search through the whole program against the stand-in.
#include "cmd/tessolvane/render/search.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// The results shape is what the text rendering needs: one result with a title and address. The
// compact form has no spaces, so the text-mode test can tell a rendered answer from one printed
// back as JSON.
const char* const anAnswer =
    R"({"query":"best running shoes","content":"none","results":[{"position":1,)"
    R"("url":"https://a.example/","title":"A"}]})";

class SearchCommand : public testing::ServiceTest {
 protected:
  // The base set-up runs first; the key and the catalogue are then laid over what it prepared.
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    server.setCatalogue({{"web_search", "", R"({"type":"object","properties":{}})",
                          standin::Answer::toolJSON(anAnswer)}});
  }

  // The arguments of the one tool call, compact.
  std::string sent() const {
    // The arguments are read from the recorded request body, so a test compares what was really
    // sent. A wrong number of calls comes back as text such as "calls: 0", which fails the
    // comparison with the count in view.
    auto calls = server.calls("tools/call");
    if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
    auto doc = json::parse(calls[0].body);
    return doc ? json::write(*doc->get("params")->get("arguments")) : "?";
  }
};

// Starts from a valid query and country, so a refusal can come only from the words a case adds.
std::vector<std::string> search(std::vector<std::string> more) {
  std::vector<std::string> words = {"search", "shoes", "--country", "GB"};
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// domains(3) gives "d1.example,d2.example,d3.example". The tests use 20 for the longest list
// accepted and 21 for the first one refused.
std::string domains(int n) {
  std::string list;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) list += ',';
    list += fmt::format("d{}.example", i);
  }
  return list;
}

// Bad input must stop with exit code 2 before the server hears of it. Some cases hold two mistakes
// to pin the order of the checks: --limit 0 is reported before --content summary, and an empty
// domain list before an unknown profile.
TEST_F(SearchCommand, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // An empty piece is refused even at the end of the list. Ten extensions with a trailing comma
  // would have eleven pieces; the case with eleven and a trailing comma gets this message, not the
  // one about the maximum of 10.
  const std::string bare = "--file-type takes bare extensions such as xml,gz,json";
  const std::string date = "--published-after must be a date as YYYY-MM-DD";
  const std::string version =
      "--documentation-version needs a numeric release label, for example 0.13.3";
  const Case cases[] = {
      {{"search", " ", "--country", "GB"},
       "search needs a query, e.g. tessolvane search \"best running shoes\" --country GB"},
      {{"search", "shoes"},
       "search needs --country, a two-letter market such as GB, US or DE, or --country auto to "
       "let the server choose its only market (results differ per country; list them with: "
       "tessolvane markets)"},
      {{"search", "shoes", "--country", "ZZ"},
       "--country \"ZZ\": country ZZ is not a recognised country code. Use a two-letter ISO "
       "3166-1 country code such as GB, US or DE."},
      {search({"--limit", "31"}), "--limit must be between 1 and 30"},
      {search({"--limit", "0", "--content", "summary"}), "--limit must be between 1 and 30"},
      {search({"--limit", "five"}), "--limit must be an integer, got \"five\""},
      {search({"--content", "summary"}), "--content must be none, excerpt or full"},
      {search({"--freshness", "daily"}), "--freshness must be standard or fresh"},
      {search({"--include-domains", " , ,"}),
       "--include-domains needs between 1 and 20 comma-separated domains"},
      {search({"--exclude-domains", domains(21)}),
       "--exclude-domains needs between 1 and 20 comma-separated domains"},
      {search({"--prefer-domains", "", "--profile", "news"}),
       "--prefer-domains needs between 1 and 20 comma-separated domains"},
      {search({"--profile", "news"}), "--profile must be data-feeds (the only search profile)"},
      {search({"--file-type", "xml,"}), bare},
      {search({"--file-type", "xml,,gz"}), bare},
      {search({"--file-type", "."}), bare},
      {search({"--file-type", "spreadsheet"}), bare},
      {search({"--file-type", "a,b,c,d,e,f,g,h,i,j,k"}), "--file-type takes at most 10 extensions"},
      {search({"--file-type", "a,b,c,d,e,f,g,h,i,j,k,"}), bare},
      {search({"--published-after", "2024-02-30"}), date},
      {search({"--published-after", "2024-2-1"}), date},
      {search({"--published-after", "2023-02-29"}), date},
      {search({"--published-after", "2024-13-01"}), date},
      {search({"--published-after", "+024-01-01"}), date},
      {search({"--documentation-version", "  "}), version},
      {search({"--documentation-version", std::string(65, '1')}), version},
      {search({"--max-age", "59"}), "--max-age must be between 60 and 86400"},
      {search({"--max-pages-to-read", "31"}), "--max-pages-to-read must be between 0 and 30"},
      {search({"--max-total-bytes", "8191"}), "--max-total-bytes must be between 8192 and 262144"},
      {search({"--max-chars-per-result", "32001"}),
       "--max-chars-per-result must be between 200 and 32000"},
      {search({"--max-age", "1h"}), "--max-age must be an integer, got \"1h\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The cases share one server, so requests left from an earlier case would spoil the check that
    // nothing was sent.
    server.clearRequests();
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(server.requests().empty());
    auto doc = json::parse(o.out);
    // The assertion ends the test here, because the lines below dereference doc.
    ASSERT_TRUE(doc) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    // A local refusal has a type and a message but no code member, for which get returns nullptr.
    EXPECT_EQ(doc->get("error")->get("code"), nullptr);
  }
}

// Compares the arguments as exact text with the keys in alphabetical order. Defaults must stay out
// of the request, while a given zero must stay in: --max-pages-to-read 0 is sent as 0.
TEST_F(SearchCommand, SendsOnlyWhatTheUserGave) {
  struct Case {
    std::vector<std::string> words;
    std::string arguments;
  };
  // The cases also fix the clean-up of values: "gb" becomes GB, Auto leaves country out, and blank
  // pieces of a domain list are dropped with the case of the names kept. A user's
  // --exclude-domains replaces that list of the profile, and the preferred domains are still
  // filled in.
  const Case cases[] = {
      {{"search", " best", "running", "shoes ", "--country", "gb"},
       R"({"country":"GB","query":"best running shoes"})"},
      {{"search", "shoes", "--country", "Auto", "--limit", "30"},
       R"({"limit":30,"query":"shoes"})"},
      {search({"--language", " pt-BR ", "--limit", "1", "--content", " FULL ", "--freshness",
               "Fresh"}),
       R"({"content":"full","country":"GB","freshness":"fresh","language":"pt-BR","limit":1,)"
       R"("query":"shoes"})"},
      {search({"--include-domains", " Example.com, ,Docs.Example.org ,", "--official-domains",
               domains(20)}),
       R"({"country":"GB","include_domains":["Example.com","Docs.Example.org"],)"
       R"("official_domains":[)" +
           [] {
             // Builds the quoted form of domains(20) on the spot; the two must use the same names
             // in the same order.
             std::string s;
             for (int i = 1; i <= 20; ++i)
               s += fmt::format("{}\"d{}.example\"", i > 1 ? "," : "", i);
             return s;
           }() +
           R"(],"query":"shoes"})"},
      {search({"--profile", " DATA-FEEDS ", "--prefer-domains", "data.example"}),
       R"({"country":"GB","exclude_domains":["reddit.com","quora.com","pinterest.com"],)"
       R"("prefer_domains":["data.example"],"query":"shoes"})"},
      {search({"--profile", "data-feeds", "--exclude-domains", "spam.example"}),
       R"({"country":"GB","exclude_domains":["spam.example"],"prefer_domains":["github.com",)"
       R"("raw.githubusercontent.com","gist.githubusercontent.com"],"query":"shoes"})"},
      {search({"--file-type", " .XML, gz,. Json"}),
       R"({"country":"GB","file_types":["xml","gz","json"],"query":"shoes"})"},
      {search({"--published-after", " 2024-02-29 ", "--documentation-version", " 0.13.3 ",
               "--prefer-official", "--estimate"}),
       R"({"country":"GB","documentation_version":"0.13.3","estimate_only":true,)"
       R"("prefer_official":true,"published_after":"2024-02-29","query":"shoes"})"},
      {search({"--max-age", "60", "--max-pages-to-read", "0", "--max-total-bytes", "262144",
               "--max-chars-per-result", "200"}),
       R"({"country":"GB","max_age_seconds":60,"max_chars_per_result":200,)"
       R"("max_pages_to_read":0,"max_total_bytes":262144,"query":"shoes"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Without this, the count of one call below would hold for the first case only.
    server.clearRequests();
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    auto calls = server.calls("tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "web_search");
    EXPECT_EQ(sent(), c.arguments);
  }
}

// Pins both forms of text output: an answer with results is rendered, and one with an empty query
// and no results is printed as indented JSON.
TEST_F(SearchCommand, TextModePrintsTheRenderingOrIndentedJSON) {
  Outcome o = run({"search", "best running shoes", "--country", "GB"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out,
            "Query: best running shoes (search results only; no pages were read)\n\n"
            "1. A\n   https://a.example/\n\n");
  // Progress goes to standard error, so standard output holds the result alone.
  EXPECT_EQ(o.err, "Running web_search ...\n");

  server.onTool("web_search", standin::Answer::toolJSON(R"({"query":"","results":[]})"));
  o = run({"search", "shoes", "--country", "GB"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "{\n  \"query\": \"\",\n  \"results\": []\n}\n");
}

// With no key set, a bad --limit still gives code 2, and valid words give code 3. Checking the key
// first would turn the first result into 3. Neither run may reach the server.
TEST_F(SearchCommand, MissingCredentialIsReportedAfterTheLocalChecks) {
  vars.erase("TESSOLVANE_API_KEY");
  EXPECT_EQ(run(search({"--limit", "99", "--json"})).code, 2);
  EXPECT_EQ(run(search({"--json"})).code, 3);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessolvane
