// search through the whole program against the stand-in, and the text form of its answers.
#include "cmd/tessolvane/render/search.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

const char* const anAnswer =
    R"({"query":"best running shoes","content":"none","results":[{"position":1,)"
    R"("url":"https://a.example/","title":"A"}]})";

class SearchCommand : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    server.setCatalogue({{"web_search", "", R"({"type":"object","properties":{}})",
                          standin::Answer::toolJSON(anAnswer)}});
  }

  // The arguments of the one tool call, compact.
  std::string sent() const {
    auto calls = server.calls("tools/call");
    if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
    auto doc = json::parse(calls[0].body);
    return doc ? json::write(*doc->get("params")->get("arguments")) : "?";
  }
};

std::vector<std::string> search(std::vector<std::string> more) {
  std::vector<std::string> words = {"search", "shoes", "--country", "GB"};
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::string domains(int n) {
  std::string list;
  for (int i = 1; i <= n; ++i) list += (i > 1 ? "," : "") + fmt::format("d{}.example", i);
  return list;
}

TEST_F(SearchCommand, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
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
    server.clearRequests();
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(server.requests().empty());
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    EXPECT_EQ(doc->get("error")->get("code"), nullptr);
  }
}

TEST_F(SearchCommand, SendsOnlyWhatTheUserGave) {
  struct Case {
    std::vector<std::string> words;
    std::string arguments;
  };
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

TEST_F(SearchCommand, TextModePrintsTheRenderingOrIndentedJSON) {
  Outcome o = run({"search", "best running shoes", "--country", "GB"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out,
            "Query: best running shoes (search results only; no pages were read)\n\n"
            "1. A\n   https://a.example/\n\n");
  EXPECT_EQ(o.err, "Running web_search ...\n");

  server.onTool("web_search", standin::Answer::toolJSON(R"({"query":"","results":[]})"));
  o = run({"search", "shoes", "--country", "GB"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "{\n  \"query\": \"\",\n  \"results\": []\n}\n");
}

TEST_F(SearchCommand, MissingCredentialIsReportedAfterTheLocalChecks) {
  vars.erase("TESSOLVANE_API_KEY");
  EXPECT_EQ(run(search({"--limit", "99", "--json"})).code, 2);
  EXPECT_EQ(run(search({"--json"})).code, 3);
  EXPECT_TRUE(server.requests().empty());
}

struct Rendered {
  bool ok = false;
  std::string out;
};

Rendered render(std::string_view data) {
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  Rendered r;
  r.ok = renderSearch(o, data);
  r.out = out.str();
  return r;
}

TEST(RenderSearch, ResultsWithTheirHintsDatesAndContent) {
  const Rendered r = render(R"({
    "query": "rust async runtime", "content": "excerpt", "pages_read": 2,
    "serp_partial_reason": "google_page_2_failed", "serp_requested_depth": 20,
    "documentation_version_requested": "0.13.3",
    "documentation_version_note": "Hints compare URL labels only.",
    "cost_estimate": {"max_total_credits_live": 12, "max_total_credits_cached": 2,
                      "max_pages_to_read": 2},
    "results": [
      {"position": 4, "display_rank": 1, "url": "https://docs.example/tokio/",
       "title": "Tokio docs", "official_match": true,
       "documentation_version_hint": {"status": "version_match", "labels": ["0.13", "0.13.3"],
         "labels_truncated": true, "comparison": "same_minor", "url_source": "final_url",
         "final_url": "https://docs.example/0.13.3/"},
       "published_at": "2024-01-02", "updated_at": "2024-03-04",
       "excerpt": "Tokio is a runtime.", "markdown": "# ignored", "truncated": true,
       "suggested_alternative": {"title": "Latest", "url": "https://docs.example/latest/"}},
      {"position": 2, "display_rank": 0, "url": "https://blog.example/async", "title": "Blog",
       "updated_at": "2024-05-06", "markdown": "# Blog\nText", "reason": "not shown",
       "suggested_alternative": {"title": "None", "url": ""}},
      {"position": 5, "display_rank": 5, "url": "https://forum.example/t/1", "title": "Forum",
       "documentation_version_hint": {"status": "unknown"},
       "evidence_status": "snippet_only", "snippet": "A snippet",
       "content_status": "blocked", "reason": "robots disallow"}
    ],
    "response_truncated": true})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(
      r.out,
      "Query: rust async runtime (2 pages read, as excerpt)\n\n"
      "Results collection incomplete: google page 2 failed (requested depth 20).\n"
      "Requested documentation version: 0.13.3\n"
      "Hints compare URL labels only.\n\n"
      "1. Tokio docs [official: caller-declared]\n"
      "   https://docs.example/tokio/\n"
      "   URL version hint: version match (0.13, 0.13.3); additional URL labels omitted; "
      "same minor [final url]\n"
      "   Final: https://docs.example/0.13.3/\n"
      "   Google rank 4\n"
      "   published 2024-01-02 updated 2024-03-04 (as the page declares)\n"
      "   Tokio is a runtime.\n"
      "   (truncated; read the whole page with: tessolvane page https://docs.example/tokio/)\n"
      "   Alternative: Latest (https://docs.example/latest/)\n"
      "\n"
      "2. Blog\n"
      "   https://blog.example/async\n"
      "   updated 2024-05-06 (as the page declares)\n"
      "# Blog\nText\n"
      "\n"
      "5. Forum\n"
      "   https://forum.example/t/1\n"
      "   URL version hint: unknown []\n"
      "   [snippet only] A snippet\n"
      "   [blocked: robots disallow]\n"
      "\n"
      "(answer cut to its byte budget; read a truncated page whole with tessolvane page "
      "<url>)\n");
}

TEST(RenderSearch, HeadingsEstimatesAndEmptyLists) {
  struct Case {
    std::string data, want;
  };
  const Case cases[] = {
      {R"({"query":"q","content":"none","pages_read":0})",
       "Query: q (search results only; no pages were read)\n\n"},
      {R"({"query":"q","results":[]})", "Query: q (search results only; no pages were read)\n\n"},
      {R"({"query":"q","content":"full","pages_read":3,"results":null})",
       "Query: q (3 pages read, as full)\n\n"},
      // An estimate prints only the price, even with results.
      {R"({"query":"q","estimate_only":true,"cost_estimate":{"max_total_credits_live":15,)"
       R"("max_total_credits_cached":5,"max_pages_to_read":5},"results":[{"position":1,)"
       R"("title":"T","url":"u"}]})",
       "Query: q (estimate only, nothing fetched or charged)\n"
       "Maximum cost: 15 credits (results page live) or 5 (from cache), including at most 5 page "
       "reads.\n"},
      {R"({"query":"q","estimate_only":true})",
       "Query: q (estimate only, nothing fetched or charged)\n"},
  };
  for (const Case& c : cases) {
    const Rendered r = render(c.data);
    EXPECT_TRUE(r.ok) << c.data;
    EXPECT_EQ(r.out, c.want) << c.data;
  }
}

TEST(RenderSearch, GivesUpOnAnswersItCannotRead) {
  for (std::string_view data : {
           R"({"results":[]})",
           R"({"query":"","results":[]})",
           R"(["q"])",
           "not json",
           R"({"query":"q","results":[{"position":"1"}]})",
           R"({"query":"q","results":[{"position":1.5}]})",
           R"({"query":"q","results":{}})",
           R"({"query":"q","cost_estimate":[]})",
           R"({"query":"q","results":[{"documentation_version_hint":{"labels":"0.13"}}]})",
           R"({"query":"q","results":[{"suggested_alternative":{"url":1}}]})",
           R"({"query":"q","estimate_only":"yes"})",
       }) {
    const Rendered r = render(data);
    EXPECT_FALSE(r.ok) << data;
    EXPECT_EQ(r.out, "") << data;
  }
}

}  // namespace
}  // namespace tessolvane
