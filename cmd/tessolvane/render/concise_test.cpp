/*
 * Pins down the exact text the concise-summary renderer produces, by feeding it JSON and comparing
 * whole strings. Two helpers put an output over local string streams, so each call starts with
 * empty buffers and the tests share no state. Where a test has many inputs, they form a table run
 * in a loop, with the input streamed into the failure message to tell the rows apart. rowLine and
 * formatValue are given parsed values, while the other functions are given raw JSON text.
 */
#include "cmd/tessolvane/render/concise.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// What one run left behind: the return value and both streams apart, so a test can check that a
// refusal printed nothing and that a success wrote nothing to the error stream.
struct Printed {
  bool rendered = false;
  std::string out, err;
};

// The output only points at the two local streams, so their text is copied into the result before
// they go out of scope.
Printed render(const std::string& data) {
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  Printed p;
  p.rendered = renderConcise(o, data);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Only standard output is returned. The error stream is still captured, but its text plays no part
// in these tests.
std::string rowLists(const std::string& data) {
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  printRowLists(o, data);
  return out.str();
}

// One answer with every section filled, to fix their order and the blank lines between them. Only
// two row lists are printed, so "issues" and "pages" use up the places and "results", third in key
// order, is missing from the text. In read_more the non-empty run_id wins over both the note and
// the read_with tool.
TEST(RenderConcise, CrawlSummary) {
  const std::string data = R"({
    "response": "summary", "summary_version": 1, "tool": "site_seo_crawler",
    "outcome": "partial", "headline": "Crawled 42 pages of example.com",
    "numbers": {"pages": 42, "errors": 3, "avg_ms": 512.50, "bytes": 2500000, "site": "example.com",
                "ok": true, "ratio": 0.00002, "none": null, "codes": [200, 404],
                "split": {"b": 1, "a": "x"}},
    "caveats": [{"code": "ROBOTS", "message": "robots.txt blocked 2 pages"}],
    "failures": [
      {"code": "TIMEOUT", "message": "pages timed out", "count": 2,
       "items": ["https://example.com/a", "https://example.com/b"]},
      {"code": "DNS", "message": "host not found", "count": 1, "items": []}],
    "pages": [
      {"url": "https://example.com/", "title": "Home", "status": 200, "position": 1},
      {"title": "", "url": "https://example.com/a", "status": 404, "tags": ["x"]}],
    "issues": [{"severity": "high", "name": "Missing title", "id": "i1"}],
    "results": [{"x": 1}],
    "omitted": [{"path": "pages", "total": 42, "shown": 2}, {"path": "links", "total": 300, "shown": 0}],
    "read_more": {"run_id": "run_123", "note": "ignored", "read_with": {"mcp_tool": "scraper_run_get"}}
  })";
  Printed p = render(data);
  EXPECT_TRUE(p.rendered);
  EXPECT_EQ(p.out,
            "Crawled 42 pages of example.com [partial]\n"
            "  avg_ms=512.5  bytes=2.5e+06  codes=[200 404]  errors=3  none=<nil>  ok=true  "
            "pages=42  ratio=2e-05  site=example.com  split=map[a:x b:1]\n"
            "\n"
            "Note (ROBOTS): robots.txt blocked 2 pages\n"
            "\n"
            "Failed (TIMEOUT) x2: pages timed out\n"
            "  https://example.com/a, https://example.com/b\n"
            "\n"
            "Failed (DNS) x1: host not found\n"
            "\n"
            "issues (1):\n"
            "  - id=i1  name=Missing title  severity=high\n"
            "\n"
            "pages (2):\n"
            "  - position=1  url=https://example.com/  title=Home  status=200\n"
            "  - url=https://example.com/a  status=404\n"
            "\n"
            "Left out: pages (showing 2 of 42)\n"
            "Left out: links (300)\n"
            "\n"
            "The whole answer is kept as run run_123: tessolvane call scraper_run_get "
            "run_id=run_123 view=full\n");
  EXPECT_EQ(p.err, "");
}

// Each row isolates one part of the summary. Together the read_more rows fix the order of choice
// below a run_id: a read_with tool first, then the presence of full_call, then the note, and
// nothing at all for an empty object. A missing outcome still prints its brackets, and a null
// caveat reads as an empty one, giving "Note (): ".
TEST(RenderConcise, SmallSummaries) {
  struct Case {
    std::string data, want;
  } cases[] = {
      {R"({"response":"summary","summary_version":1,"headline":"Done","outcome":"ok"})",
       "Done [ok]\n"},
      {R"({"headline":"No outcome","numbers":{}})", "No outcome []\n"},
      {R"({"headline":"H","numbers":{"b":2,"a":"x","c":1500000}})",
       "H []\n  a=x  b=2  c=1.5e+06\n"},
      // Keys in byte order; of a key given twice, the last value counts.
      {R"({"headline":"H","numbers":{"é":1,"Z":2,"a":3,"a":4,"日":{"b":1,"a":2,"b":3}}})",
       "H []\n  Z=2  a=4  é=1  日=map[a:2 b:3]\n"},
      {R"({"headline":"H","read_more":{"read_with":{"mcp_tool":"site_crawl_changes"},
           "full_call":{"mcp_tool":"x"},"note":"n"}})",
       "H []\n\nWhat the summary left out is read with site_crawl_changes (the change is not "
       "repeated).\n"},
      {R"({"headline":"H","read_more":{"read_with":null,"full_call":{},"note":"n"}})",
       "H []\n\nThe whole answer: repeat the command with --verbosity full (nothing was "
       "charged).\n"},
      {R"({"headline":"H","read_more":{"run_id":"","note":"See the dashboard."}})",
       "H []\n\nSee the dashboard.\n"},
      {R"({"headline":"H","read_more":{}})", "H []\n"},
      {R"({"headline":"H","omitted":[{"path":"a","total":5,"shown":0},{"path":"b","total":9,
           "shown":2}]})",
       "H []\n\nLeft out: a (5)\nLeft out: b (showing 2 of 9)\n"},
      {R"({"headline":"H","failures":[{"code":"X","count":3,"items":null}],"caveats":[null]})",
       "H []\n\nNote (): \n\nFailed (X) x3: \n"},
      // Text from the service is made safe for the terminal on the way out.
      {"{\"headline\":\"Bad\\u001b[31m\",\"outcome\":\"ok\"}", "Bad[31m [ok]\n"},
  };
  for (const auto& c : cases) {
    Printed p = render(c.data);
    EXPECT_TRUE(p.rendered) << c.data;
    EXPECT_EQ(p.out, c.want) << c.data;
  }
}

// A known member of the wrong type refuses the whole summary, even beside a good headline. The
// rows with headline "H" show this, as nothing but the other member can be the cause. A count of
// 1.5 fails because it is no integer, and 1e400 because it is beyond the range of a double, though
// it is well-formed JSON.
TEST(RenderConcise, UnreadableSummariesPrintNothing) {
  for (const char* data : {
           "",
           "null",
           "[]",
           "not json",
           R"({"headline":""})",
           R"({"outcome":"ok"})",
           R"({"headline":7})",
           R"({"headline":"H","summary_version":"1"})",
           R"({"headline":"H","caveats":{"code":"X"}})",
           R"({"headline":"H","caveats":["text"]})",
           R"({"headline":"H","failures":[{"count":1.5}]})",
           R"({"headline":"H","omitted":[{"total":"5"}]})",
           R"({"headline":"H","numbers":{"n":1e400}})",
           R"({"headline":"H","numbers":[1]})",
           R"({"headline":"H","read_more":{"read_with":"tool"}})",
       }) {
    Printed p = render(data);
    // Both checks matter: a false result with half a summary already printed would leave a caller
    // unable to fall back to another form.
    EXPECT_FALSE(p.rendered) << data;
    EXPECT_EQ(p.out, "") << data;
  }
}

// The version is a lower bound, not an exact match, so 3 passes as well as 1. "response" is
// compared with case, a missing headline does not matter here, and malformed JSON simply gives
// false.
TEST(RenderConcise, ConciseAnswer) {
  struct Case {
    std::string data;
    bool want;
  } cases[] = {
      {R"({"response":"summary","summary_version":1})", true},
      {R"({"response":"summary","summary_version":3,"headline":"x"})", true},
      {R"({"response":"summary","summary_version":0})", false},
      {R"({"response":"summary","summary_version":-1})", false},
      {R"({"response":"summary","summary_version":1.5})", false},
      {R"({"response":"summary","summary_version":"1"})", false},
      {R"({"response":"summary"})", false},
      {R"({"response":"Summary","summary_version":1})", false},
      {R"({"response":"full","summary_version":1})", false},
      {R"([{"response":"summary","summary_version":1}])", false},
      {"", false},
      {"null", false},
      {"{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(conciseAnswer(c.data), c.want) << c.data;
}

// The second row gives the identifying keys in nearly reverse order to prove that their printed
// order is fixed: position, rank, keyword, query, url, domain, title, id, name. Empty strings,
// nulls, lists and objects are dropped from a row, but false and 0 are real values and stay.
TEST(RenderConcise, RowLine) {
  struct Case {
    std::string row, want;
  } cases[] = {
      {R"({"keyword":"shoes","clicks":10,"title":"","tags":["a"],"rank":3})",
       "rank=3  keyword=shoes  clicks=10"},
      {R"({"name":"n","id":"i","title":"t","domain":"d","url":"u","query":"q","keyword":"k",
           "rank":2,"position":1,"a":0})",
       "position=1  rank=2  keyword=k  query=q  url=u  domain=d  title=t  id=i  name=n  a=0"},
      {R"({"b":false,"a":null,"z":{"x":1},"position":1500000})", "position=1.5e+06  b=false"},
      {"{}", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto row = json::parse(c.row);
    // Stops the test before a failed parse is dereferenced below.
    ASSERT_TRUE(row.ok()) << c.row;
    EXPECT_EQ(rowLine(*row), c.want) << c.row;
  }
}

// Lists of scalars, empty lists, texts and objects do not use up one of the two places. "caveats"
// and "failures" sort before "items" and hold objects, yet are passed over, because the summary
// prints them in sections of their own.
TEST(RenderConcise, RowListsTakeTheFirstTwoInKeyOrder) {
  EXPECT_EQ(rowLists(R"({
    "results": [{"id": "r1"}, {"id": "r2"}, {"id": "r3"}],
    "pages": [{"url": "p1"}, {"url": "p2"}],
    "items": [{"name": "only"}],
    "caveats": [{"code": "C"}],
    "failures": [{"code": "F"}],
    "aaa_scalars": [1, 2],
    "aab_empty": [],
    "aac_text": "x",
    "aad_object": {"a": 1}
  })"),
            "\nitems (1):\n  - name=only\n\npages (2):\n  - url=p1\n  - url=p2\n");
  // Null and empty rows still count towards the number in the heading and keep a bare dash each.
  EXPECT_EQ(rowLists(R"({"rows":[{"a":1},null,{}]})"), "\nrows (3):\n  - a=1\n  - \n  - \n");
  // Keys sort by their UTF-8 bytes, so "Z" (0x5A) comes before "é" (first byte 0xC3).
  EXPECT_EQ(rowLists(R"({"é":[{"x":1}],"Z":[{"é":1,"Z":2,"url":"u","url":"v"}],"a":[]})"),
            "\nZ (1):\n  - url=v  Z=2  é=1\n\né (1):\n  - x=1\n");
  // A list that does not decode is skipped and the next one takes its place, unlike in
  // renderConcise, where such a number in "numbers" refuses everything.
  EXPECT_EQ(rowLists(R"({"bad":[{"a":1e400}],"good":[{"a":1}]})"), "\ngood (1):\n  - a=1\n");
  EXPECT_EQ(rowLists(R"([{"a":1}])"), "");
  EXPECT_EQ(rowLists(""), "");
}

// The rows sit on both sides of each switch to exponent form: 999999 stays plain and 1000000 does
// not, 0.0001 stays plain and 0.00002 does not. Null is printed here, also inside a list, while
// rowLine leaves it out.
TEST(RenderConcise, FormatValue) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {"42", "42"},
      {"0.5", "0.5"},
      {"999999", "999999"},
      {"1000000", "1e+06"},
      {"0.00002", "2e-05"},
      {"0.0001", "0.0001"},
      {"2.50", "2.5"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"("text")", "text"},
      {R"([1,"a",[null]])", "[1 a [<nil>]]"},
      {R"({"b":[1],"a":{"c":true}})", "map[a:map[c:true] b:[1]]"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(formatValue(*v), c.want) << c.json;
  }
}

}  // namespace
}  // namespace tessolvane
