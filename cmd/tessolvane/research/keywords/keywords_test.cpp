// keywords through the whole program: the refusals made before anything is sent, and the
// arguments of keyword_research for what the user typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

class KeywordsCommand : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    server.setCatalogue({{"keyword_research", "", R"({"type":"object","properties":{}})",
                          standin::Answer::toolJSON(R"({"status":"ok"})")}});
  }

  // The arguments of the one tool call, compact.
  std::string sent() const {
    auto calls = server.calls("tools/call");
    // Returns the count as text instead of failing, so that the comparison in the test shows how
    // many calls were made. A body that is not JSON gives "?".
    if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
    auto doc = json::parse(calls[0].body);
    return doc ? json::write(*doc->get("params")->get("arguments")) : "?";
  }
};

TEST_F(KeywordsCommand, RefusalsSendNothing) {
  const std::string seed =
      "keywords needs exactly one seed keyword in quotes; see: tessolvane keywords --help";
  const std::string limit = "--limit must be 50, 100, 150 or 300";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Most rows break a single rule. Near misses mark the edges: 1.01 lies just above the
  // competition range, "$$2.5" has one sign too many, and " 100" is refused for --limit although
  // filter numbers may have blanks around them. NaN and Inf show that only finite numbers count.
  const Case cases[] = {
      {{"keywords"}, seed},
      {{"keywords", "crm", "software"}, seed},
      {{"keywords", " \t "}, seed},
      {{"keywords", "crm", "--limit", " 100"}, limit},
      {{"keywords", "crm", "--limit", "75"}, limit},
      {{"keywords", "crm", "--limit", "fifty"}, limit},
      {{"keywords", "crm", "--complete-only", "--include-partial"},
       "--complete-only and --include-partial cannot be combined"},
      {{"keywords", "crm", "--min-volume", "-1"}, "--min-volume must be a whole number"},
      {{"keywords", "crm", "--max-kd", "1.5"}, "--max-kd must be a whole number"},
      {{"keywords", "crm", "--max-results", ""}, "--max-results must be a whole number"},
      {{"keywords", "crm", "--max-comp", "1.01"},
       "--max-comp must be a number from 0 to 1, such as 0.5"},
      {{"keywords", "crm", "--min-comp", "NaN"},
       "--min-comp must be a number from 0 to 1, such as 0.5"},
      {{"keywords", "crm", "--min-cpc", "$$2.5"},
       "--min-cpc must be an amount in USD, such as 2.5"},
      {{"keywords", "crm", "--max-cpc", "-1"}, "--max-cpc must be an amount in USD, such as 2.5"},
      {{"keywords", "crm", "--max-cpc", "Inf"}, "--max-cpc must be an amount in USD, such as 2.5"},
      // The whole numbers are checked before the competition.
      {{"keywords", "crm", "--min-comp", "2", "--min-volume", "many"},
       "--min-volume must be a whole number"},
      {{"keywords", "crm", "--max-credits", "30"},
       "--max-credits 30 is below this search's own list: 40 credits for 50 ideas; nothing was "
       "spent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> words = c.words;
    // With --json the error arrives as a document on stdout, so its type and message can be
    // compared exactly.
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 2);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    // Not even the catalogue may have been read, which proves that the refusal came before
    // connecting.
    EXPECT_TRUE(server.requests().empty());
    server.clearRequests();
  }
}

TEST_F(KeywordsCommand, SendsOnlyWhatTheUserGave) {
  struct Case {
    std::vector<std::string> words;
    std::string arguments;
  };
  // Expected members stand in alphabetical order, as json::write returns them, not in the order
  // the command adds them. Several rows pin edge values: " +100 " becomes 100, ".25" becomes 0.25,
  // a competition of 1 is still allowed, and --max-words 0 is sent. The repeated "free" stays
  // twice in the list, while a lone comma or a blank text drops its argument.
  const Case cases[] = {
      // No defaults are sent, although the help shows them.
      {{"keywords", " crm software "}, R"({"include_partial":true,"seed":"crm software"})"},
      {{"keywords", "crm", "--country", "uk"},
       R"({"country":"GB","include_partial":true,"seed":"crm"})"},
      {{"keywords", "crm", "--country", " Uk "},
       R"({"country":"GB","include_partial":true,"seed":"crm"})"},
      {{"keywords", "crm", "--country", "de", "--language", " de ", "--source", " whatever ",
        "--limit", "100"},
       R"({"country":"de","include_partial":true,"language":"de","limit":100,"seed":"crm",)"
       R"("source":"whatever"})"},
      {{"keywords", "crm", "--complete-only"}, R"({"seed":"crm"})"},
      {{"keywords", "crm", "--include-partial", "--check-ads"},
       R"({"ads_check":true,"include_partial":true,"seed":"crm"})"},
      {{"keywords", "crm", "--allow-older"},
       R"({"allow_older":true,"include_partial":true,"seed":"crm"})"},
      // --stored never charges: no cap is checked or sent.
      {{"keywords", "crm", "--stored", "--max-credits", "10", "--limit", "300"},
       R"({"allow_older":true,"include_partial":true,"limit":300,"measure":false,"seed":"crm"})"},
      {{"keywords", "crm", "--max-credits", "100"},
       R"({"include_partial":true,"max_credits":100,"seed":"crm"})"},
      {{"keywords", "crm", "--min-cpc", " $2.5 ", "--max-cpc", "10", "--max-comp", "1",
        "--min-comp", ".25", "--min-kd", "150", "--min-volume", " +100 ", "--max-words", "0"},
       R"({"include_partial":true,"max_competition":1,"max_cpc":10,"max_words":0,)"
       R"("min_competition":0.25,"min_cpc":2.5,)"
       R"("min_difficulty":150,"min_volume":100,"seed":"crm"})"},
      {{"keywords", "crm", "--intent", "Commercial, ,TRANSACTIONAL", "--include",
        "free,small business,free", "--exclude", ",", "--include-all", "--questions"},
       R"({"include_mode":"all","include_partial":true,"include_words":["free","small business",)"
       R"("free"],"intent":["commercial","transactional"],"questions_only":true,"seed":"crm"})"},
      {{"keywords", "crm", "--serp-feature", " ", "--topic", " "},
       R"({"include_partial":true,"seed":"crm"})"},
      {{"keywords", "crm", "--serp-feature", " Featured_Snippet ", "--topic", " CRM Tools "},
       R"({"include_partial":true,"seed":"crm","serp_feature":"featured_snippet",)"
       R"("topic":"CRM Tools"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = run(words);
    // Prints both streams on failure, since with --json an error is written to stdout.
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    // Stops here when the call is missing, because the next line indexes the first call.
    ASSERT_EQ(server.calls("tools/call").size(), 1u);
    EXPECT_EQ(server.calls("tools/call")[0].tool, "keyword_research");
    EXPECT_EQ(sent(), c.arguments);
    // Without this the next case would find two calls, and sent() would return "calls: 2".
    server.clearRequests();
  }
}

}  // namespace
}  // namespace tessolvane
