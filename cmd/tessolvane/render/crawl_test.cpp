// The text form of a site crawl's answer.
#include "cmd/tessolvane/render/crawl.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {
namespace {

// Runs the renderer; the printed text, or "<false>" when it gave up having printed nothing.
std::string render(std::string_view data) {
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  const bool ok = renderCrawl(o, data);
  // Holds for refusals as well: the renderer leaves it to its caller to report an answer it could
  // not read.
  EXPECT_TRUE(err.str().empty());
  // Checks the promise that a refusal comes before any output, then returns a marker, so that a
  // refusal and a printed text can be compared in the same way.
  if (!ok) {
    EXPECT_TRUE(out.str().empty()) << data;
    return "<false>";
  }
  return out.str();
}

// An answer with every section, holding values picked for the edge cases: a comma in a retry
// address, a quote in the start address, a severity outside the known four, an empty title
// suggestion before two filled ones, and both "issue_groups" and "issues_summary".
constexpr std::string_view fullAnswer = R"({
  "base_domain": "example.com", "status": "completed",
  "pages_attempted": 5, "pages_crawled": 3, "pages_failed": 1, "broken_links_count": 2,
  "pages_fetched": 4, "pages_html_audited": 3, "pages_redirected": 1, "pages_rate_limited": 2,
  "pages_access_refused": 0,
  "health": {"score": 82, "pages_scored": 3},
  "coverage": {"complete": false, "message": "the site slowed us down"},
  "pages": [
    {"url": "https://example.com/", "status_code": 200, "title": "Home of the example site",
     "h1": "", "issues": ["missing_h1", "thin"], "outcome": "robots_blocked",
     "findings": [{"field": "h1", "suggestion": "Add one"},
                  {"field": "title", "suggestion": ""},
                  {"field": "title", "suggestion": "Example: the home page"},
                  {"field": "title", "suggestion": "second"}],
     "load_time_ms": 120,
     "content": {"word_count": 350, "images": {"total": 4}}},
    {"url": "https://example.com/old", "status_code": 301, "issues": ["redirect"],
     "outcome": "audited", "h1": "Old"},
    {"url": "https://example.com/x", "status_code": 404, "outcome": "http_error",
     "content": {"word_count": 10}, "h1": "X", "title": null}
  ],
  "issue_groups": [
    {"code": "missing_h1", "problem": "Pages without an H1 heading", "severity": "critical",
     "pages_affected": 3},
    {"code": "thin", "problem": "Thin content", "severity": "notice", "pages_affected": 1},
    {"code": "odd", "problem": "Something else", "severity": "info", "pages_affected": 2}
  ],
  "issues_summary": {"missing_h1": 3},
  "notes": [{"code": "robots", "message": "robots.txt asked for 2s between pages"}],
  "retry": {"urls": ["https://example.com/a,b", "https://example.com/c"], "wait_seconds": 30},
  "scope": {"start_url": "https://example.com/it's"}
})";

// The second page has no content object, so it gets no detail line and its H1 leaves no trace. The
// third has content but a null title, and only "10 words" remains. The summary counts do not
// appear because groups are present, and of the title suggestions only the first non-empty one is
// shown.
TEST(RenderCrawl, EveryPart) {
  EXPECT_EQ(
      render(fullAnswer),
      "Crawl of example.com: 5 URLs attempted, 4 fetched (status completed)\n"
      "  3 audited as HTML, 1 redirects, 2 rate limited, 0 access refused, 1 failed; 2 broken "
      "links\n"
      "  Health: 82/100 over 3 pages Google can index\n"
      "  Partial coverage: the site slowed us down\n"
      "  200  https://example.com/  [2 issues]  (robots blocked)\n"
      "       Home of the example site \u00b7 no H1 \u00b7 350 words \u00b7 4 images \u00b7 120 "
      "ms\n"
      "       suggested title: Example: the home page\n"
      "  301  https://example.com/old  [1 issues]\n"
      "  404  https://example.com/x\n"
      "       10 words\n"
      "\n"
      "Issues by type: 3 kinds, 6 page issues (3 critical, 1 notice)\n"
      "  critical    3 pages  Pages without an H1 heading\n"
      "  notice      1 page   Thin content\n"
      "  info        2 pages  Something else\n"
      "\n"
      "Notes:\n"
      "  robots: robots.txt asked for 2s between pages\n"
      "\n"
      "2 URL(s) could not be audited and can be crawled again (the site asked for 30s):\n"
      "  tessolvane crawl 'https://example.com/it'\\''s' --urls "
      "'https://example.com/a%2Cb,https://example.com/c'\n");
}

// A null "pages_fetched" must act like a missing one and give the one-line header. The empty group
// list lets the summary counts through, sorted 7, 2, 1 although the answer gives 2, 7, 1. Without
// a scope the command shows the quoted placeholder, and a wait of 0 leaves out the remark about
// waiting.
TEST(RenderCrawl, OneLineHeaderIssueCountsAndRetryWithoutScope) {
  EXPECT_EQ(render(R"({"base_domain": "a.example", "status": "partial", "pages_attempted": 10,
      "pages_crawled": 8, "pages_failed": 2, "broken_links_count": 0, "pages": [],
      "issues_summary": {"thin": 2, "missing_title": 7, "slow": 1}, "issue_groups": [],
      "retry": {"urls": ["https://a.example/p"], "wait_seconds": 0}, "pages_fetched": null})"),
            "Crawl of a.example: 8 of 10 pages crawled, 2 failed, 0 broken links (status partial)\n"
            "\n"
            "Issues:\n"
            "     7  missing_title\n"
            "     2  thin\n"
            "     1  slow\n"
            "\n"
            "1 URL(s) could not be audited and can be crawled again:\n"
            "  tessolvane crawl '<url>' --urls 'https://a.example/p'\n");
}

// Each row adds one member to the same small answer, and "want" holds only what must follow the
// header line. An empty "want" shows that the member prints nothing, as with complete coverage,
// coverage without a message, or a retry without addresses.
TEST(RenderCrawl, HealthCoverageAndCutTitles) {
  const std::string head =
      "Crawl of d: 1 of 1 pages crawled, 0 failed, 0 broken links (status s)\n";
  // Ten characters over the limit of 60, so the cut title is 57 letters and three dots, the dots
  // counting towards the 60.
  const std::string longTitle(70, 't');
  struct Case {
    std::string members, want;
  } cases[] = {
      {R"("health": {"score": null, "pages_scored": 4})",
       "  Health: not assessed (no page could be scored)\n"},
      {R"("health": {"score": 90, "pages_scored": 0})",
       "  Health: not assessed (no page could be scored)\n"},
      {R"("health": {"score": 90, "pages_scored": 1})",
       "  Health: 90/100 over 1 page Google can index\n"},
      {R"("coverage": {"complete": true, "message": "all"})", ""},
      {R"("coverage": {"complete": false, "message": ""})", ""},
      {R"("retry": {"urls": []})", ""},
      {R"("notes": [])", ""},
      {R"("pages": [{"url": "u", "status_code": 200, "title": ")" + longTitle +
           R"(", "h1": "H", "content": {"images": {"total": 0}}}])",
       "  200  u\n       " + std::string(57, 't') + "... \u00b7 0 images\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // The closing brace is left off here, because a "pages" member may still be added; it is put
    // on in the comparison below.
    std::string data = R"({"base_domain": "d", "status": "s", "pages_attempted": 1,
        "pages_crawled": 1, )" +
                       c.members;
    // An answer without pages is refused, so an empty list is added. It must not be added to the
    // row that brings its own pages, as the last of two members counts and would empty that list.
    if (c.members.find("\"pages\"") == std::string::npos) data += R"(, "pages": [])";
    EXPECT_EQ(render(data + "}"), head + c.want);
  }
}

// The null page prints with status 0, padded to three places after the indent of two, and with no
// address behind it. The null "pages" before the real list must not cause a refusal.
TEST(RenderCrawl, NullPagesAndAMemberGivenTwice) {
  // A null page is an empty one; of a member given twice, the last counts.
  EXPECT_EQ(render(R"({"pages": null, "pages": [null, {"url": "u", "status_code": 200}]})"),
            "Crawl of : 0 of 0 pages crawled, 0 failed, 0 broken links (status )\n"
            "    0  \n"
            "  200  u\n");
}

// The rows cover the ways to be refused: no list of pages, a top level that is not an object, and
// a wrong type at any depth, from a count at the top to the image total inside a page's content.
// Most rows have a valid empty "pages" or a single fault, so the refusal can be traced to that
// fault.
TEST(RenderCrawl, NotACrawlAnswer) {
  const char* cases[] = {
      R"({"base_domain": "d"})",
      R"({"base_domain": "d", "pages": null})",
      R"([])",
      R"(null)",
      R"("text")",
      R"({"pages": [], "pages_attempted": "5"})",
      R"({"pages": [], "issues_summary": {"a": "x"}})",
      R"({"pages": [], "issues_summary": {"a": 1.5}})",
      R"({"pages": [], "health": {"score": "high"}})",
      R"({"pages": [{"status_code": "200"}]})",
      R"({"pages": [{"content": {"images": {"total": "4"}}}]})",
      R"({"pages": [], "issue_groups": [{"pages_affected": "3"}]})",
      R"({"pages": [], "retry": {"urls": "https://a.example/"}})",
      R"({"pages": {}})",
      R"({"pages": ["https://a.example/"]})",
      R"({"pages": [{"url": 5}]})",
      R"({"pages": [{"issues": ["x", 5]}]})",
      // Of a member given twice, the last counts.
      R"({"pages": [{"url": "a"}], "pages": null})",
  };
  // The helper also checks for each row that nothing was printed.
  for (const char* data : cases) EXPECT_EQ(render(data), "<false>") << data;
}

// The last case shows that a command substitution stays plain text within single quotes, so only
// the quote character changes the result beyond the added outer pair.
TEST(ShellQuote, QuotesForAPOSIXShell) {
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("a b"), "'a b'");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote("$(rm -rf /)"), "'$(rm -rf /)'");
}

}  // namespace
}  // namespace tessolvane
