// The text form of a web_search answer.
#include "cmd/tessolvane/render/search.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {
namespace {

// Keeps the return value and the text apart, so a test can check that a failed call also printed
// nothing.
struct Rendered {
  bool ok = false;
  std::string out;
};

// Copies the text whether or not the renderer succeeded; err is captured only to keep it out of
// the comparison.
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

// The first result has nearly every field, so it shows precedence: the excerpt hides the markdown
// "# ignored", and display rank 1 against position 4 adds the Google rank line. The second falls
// back to position 2, drops its reason because it has markdown, and drops an alternative with an
// empty address. The third has equal ranks, a hint with only a status, and a snippet together with
// its block reason.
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
  // The comparison covers the whole text, so it also pins the order of the lines, the indents and
  // the blank line after each result. The cost estimate in the data leaves no trace here because
  // estimate_only is not set.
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

// These answers print no result block, which leaves the heading and the estimate lines to be
// compared exactly.
TEST(RenderSearch, HeadingsEstimatesAndEmptyLists) {
  struct Case {
    std::string data, want;
  };
  // A missing content field gives the same heading as "none", and null results are accepted like a
  // missing list. With content "full" the page count appears even though no results follow. The
  // last case has no cost object, so the price line is dropped but the call still succeeds.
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
    // Success is checked on its own, since an empty list or a missing cost must not be taken for
    // an unreadable answer.
    EXPECT_TRUE(r.ok) << c.data;
    EXPECT_EQ(r.out, c.want) << c.data;
  }
}

// The first two cases decode without trouble and fail only for want of a query; the others fail in
// parsing or on a type.
TEST(RenderSearch, GivesUpOnAnswersItCannotRead) {
  // The type errors sit at different depths, from the root array down to labels and url inside a
  // result's nested objects, to show that an error in an inner reader reaches the outer check. A
  // position of 1.5 is refused and not rounded.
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
    // The empty text matters as much as the false: with "position" given as a string, the query is
    // readable, yet no heading may appear.
    EXPECT_EQ(r.out, "") << data;
  }
}

}  // namespace
}  // namespace tessolvane
