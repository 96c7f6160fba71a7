// The text forms of the answers of the page and URL commands.
#include "cmd/tessolvane/render/page.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {
namespace {

// What one renderer call gave back, so a test can check the return value and the printed text
// together.
struct Rendered {
  bool ok = false;
  std::string out;
};

using renderFn = std::function<bool(const output&, std::string_view)>;

// Runs a renderer against in-memory streams. The output object holds pointers to them, so the
// streams are declared first and live until the text has been copied out. The error stream is
// given a target as well, but its text is not returned.
Rendered render(const renderFn& fn, std::string_view data) {
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  Rendered r;
  r.ok = fn(o, data);
  r.out = out.str();
  return r;
}

// Compares the whole text, not parts of it, so an extra, missing or reordered line fails the test.
// The input is added to the message because many cases share this one place.
void expectText(const renderFn& fn, std::string_view data, std::string_view want) {
  const Rendered r = render(fn, data);
  EXPECT_TRUE(r.ok) << data;
  EXPECT_EQ(r.out, want) << data;
}

// Each answer must be refused and must also leave the output empty. The second check guards the
// order inside the renderers: validate first, print last.
void expectGivesUp(const renderFn& fn, std::initializer_list<std::string_view> answers) {
  for (std::string_view data : answers) {
    const Rendered r = render(fn, data);
    EXPECT_FALSE(r.ok) << data;
    EXPECT_EQ(r.out, "") << data;
  }
}

// The first input fills the optional lines so that their order is fixed by one comparison. The
// smaller cases then vary the browser value and leave out the status and the page content.
TEST(RenderPage, AllLinesAndTheWaysThePageWasRead) {
  expectText(renderPage,
             R"({"url":"https://example.com/a","final_url":"https://example.com/a/","status":200,)"
             R"("title":"A page","browser":"used","browser_note":"JavaScript-only page",)"
             R"("truncated":true,"markdown":"# A\nBody","html":"<p>x</p>"})",
             "URL:    https://example.com/a\n"
             "Final:  https://example.com/a/\n"
             "Status: 200\n"
             "Title:  A page\n"
             "Read:   in the browser\n"
             "Note:   JavaScript-only page\n"
             "(page content was truncated)\n"
             "\n# A\nBody\n"
             "\nHTML:\n<p>x</p>\n");
  struct Case {
    std::string browser, line;
  };
  // "refused" stands for a value the renderer does not know: it must print no Read line and still
  // accept the answer.
  const Case cases[] = {
      {"not_needed", "Read:   directly (no browser)\n"},
      {"not_requested", "Read:   directly (no browser)\n"},
      {"not_available", "Read:   directly; the browser could not help\n"},
      {"refused", ""},
  };
  for (const Case& c : cases) {
    // The final URL equals the URL here, so no Final line is expected. The empty title still keeps
    // its label, and the absent status has no line at all.
    expectText(renderPage,
               R"({"url":"https://e.example","final_url":"https://e.example",)"
               R"("reason":"access challenge","browser":")" +
                   c.browser + R"("})",
               "URL:    https://e.example\nTitle:  \nReason: access challenge\n" + c.line);
  }
  // These cover a missing URL, a number sent as text, a flag sent as a number, a document that is
  // not an object, and input that is not JSON.
  expectGivesUp(renderPage, {R"({"title":"t"})", R"({"url":"u","status":"200"})",
                             R"({"url":"u","truncated":1})", "[]", "<html>"});
}

TEST(RenderExtract, TagsHeadingsAndTheRenderedComparison) {
  std::string h2;
  // Twelve headings go past the limit of ten, so the expected text needs the "... 2 more" line.
  // The separator is left out before the first item to keep the list valid JSON.
  for (int i = 1; i <= 12; ++i) h2 += fmt::format("{}\"Heading {}\"", i > 1 ? "," : "", i);
  // The input puts h2 before h1 to show that the printed order is fixed, and adds an empty h3 and
  // an h4, neither of which may appear. The space and line break around the colon after "rendered"
  // exercise the whitespace skipping in rawMember, and "rendered2" checks that a longer key with
  // the same beginning does not match.
  expectText(
      renderExtract,
      R"({"url":"https://example.com/","title":"Example","meta_description":"A  description\n)"
      R"(on lines","canonical":"https://example.com/","robots_meta":"index,follow",)"
      R"("headings":{"h2":[)" +
          h2 +
          R"(],"h1":["Welcome"],"h3":[],"h4":["Not shown"]},)"
          R"("open_graph":{"og:title":"Example","og:type":"website"},"word_count":523,)"
          R"("truncated":true,"final_status":200,"redirects":[{"from":"a"},{"from":"b"}],)"
          R"("links":[{"external":true},{"external":false},{"href":"x"}],)"
          R"("rendered" :
 {"lab": {"lcp_ms": 1200.50, "note": "\u00e9"}, "differences": []} , "rendered2": 1})",
      "URL:          https://example.com/\n"
      "Status:       200 (after 2 redirects)\n"
      "Title:        Example\n"
      "Description:  A description on lines\n"
      "Canonical:    https://example.com/\n"
      "Robots:       index,follow\n"
      "Words:        523\n"
      "Links:        3 (1 external)\n"
      "Open Graph:   2 tags\n"
      "H1 (1):\n"
      "  Welcome\n"
      "H2 (12):\n"
      "  Heading 1\n  Heading 2\n  Heading 3\n  Heading 4\n  Heading 5\n"
      "  Heading 6\n  Heading 7\n  Heading 8\n  Heading 9\n  Heading 10\n"
      "  ... 2 more\n"
      "(page content was truncated)\n"
      "\nRendered comparison:\n"
      "{\n  \"lab\": {\n    \"lcp_ms\": 1200.50,\n    \"note\": \"\\u00e9\"\n  },\n"
      "  \"differences\": []\n}\n");

  // Longer than the 160 characters allowed for a description, so 157 letters and three dots are
  // expected.
  const std::string longText(200, 'd');
  // The null level, the empty tag object and the null comparison are all accepted and print
  // nothing. The status has no redirect note because no redirects were sent.
  expectText(renderExtract,
             R"({"url":"https://e.example/","final_status":301,"meta_description":")" + longText +
                 R"(","headings":{"h1":null},"open_graph":{},"rendered":null})",
             "URL:          https://e.example/\n"
             "Status:       301\n"
             "Title:        \n"
             "Description:  " +
                 std::string(157, 'd') +
                 "...\n"
                 "Canonical:    \n"
                 "Robots:       \n"
                 "Words:        0\n"
                 "Links:        0 (0 external)\n");
  // Apart from the empty URL and the null document, each answer has a usable URL and one value of
  // the wrong type, so the refusal can only come from that value. The tag and the link flag matter
  // most: neither is printed as such, yet both must be checked.
  expectGivesUp(renderExtract,
                {R"({"url":""})", R"({"url":"u","headings":{"h1":"Welcome"}})",
                 R"({"url":"u","open_graph":{"og:title":1}})",
                 R"({"url":"u","links":[{"external":"yes"}]})", R"({"url":"u","word_count":1.5})",
                 R"({"url":"u","redirects":[1]})", R"({"url":"u","headings":[]})", "null"});
}

// Pins both sides of the limit of ten, where an off-by-one error in the loop or in the "more" line
// would show.
TEST(RenderExtract, TheFirstTenHeadingsOfALevelAndHowManyMore) {
  // The lines that stay the same in each case. The status line is missing because the inputs have
  // no final status.
  const std::string head =
      "URL:          https://e.example/\nTitle:        \nDescription:  \nCanonical:    \n"
      "Robots:       \nWords:        0\nLinks:        0 (0 external)\n";
  // At 10 the list is complete and has no closing line; at 11 one heading is held back, and at 25
  // the rest is 25 - 10 = 15.
  struct Case {
    int headings;
    std::string more;
  } cases[] = {
      {1, ""}, {9, ""}, {10, ""}, {11, "  ... 1 more\n"}, {25, "  ... 15 more\n"},
  };
  for (const Case& c : cases) {
    // Trying h1 and h3 shows that the limit belongs to each level and is not special to one of
    // them.
    for (std::string_view level : {"h1", "h3"}) {
      // The loops reuse the same assertions, so the trace is what tells which count and level
      // failed.
      SCOPED_TRACE(fmt::format("{} {}", c.headings, level));
      std::string list, shown;
      for (int i = 1; i <= c.headings; ++i) {
        // The full list goes into the input, while the line below adds only the first ten to the
        // expected text.
        list += fmt::format("{}\"T{}\"", i > 1 ? "," : "", i);
        if (i <= 10) shown += fmt::format("  T{}\n", i);
      }
      // The braces are doubled because this raw string is a format pattern; they come out as
      // single JSON braces around the inserted level and list.
      expectText(
          renderExtract,
          fmt::format(R"({{"url":"https://e.example/","headings":{{"{}":[{}]}}}})", level, list),
          head + fmt::format("{} ({}):\n", level == "h1" ? "H1" : "H3", c.headings) + shown +
              c.more);
    }
  }
}

TEST(RenderFetch, HeadersGzipAndBody) {
  // A gzip body that was decompressed and cut short. It gives three different sizes, 2048 sent,
  // 9000 decompressed and 4 shown, so mixing up any two of them would change the text.
  expectText(renderFetch,
             R"({"url":"https://example.com/feed.xml.gz","final_url":"https://cdn.example.com/f",)"
             R"("status":200,"content_type":"application/gzip","content_length":2048,)"
             R"("last_modified":"Mon, 01 Jan 2024 00:00:00 GMT","etag":"\"abc\"","gzip":true,)"
             R"("body_source":"gzip","body_encoding":"utf-8","body":"<tv>","body_bytes":4,)"
             R"("truncated":true,"decompressed_bytes":9000})",
             "URL:    https://example.com/feed.xml.gz\n"
             "Final:  https://cdn.example.com/f\n"
             "Status: 200\n"
             "Type:   application/gzip\n"
             "Length: 2048\n"
             "Modified: Mon, 01 Jan 2024 00:00:00 GMT\n"
             "Gzip:   yes (9000 bytes decompressed; body below is the decompressed prefix)\n"
             "Body:   4 bytes, utf-8 (truncated; raise --bytes)\n\n<tv>\n");
  struct Case {
    std::string data, want;
  };
  // The first case is gzip data that could not be decompressed: the error is shown and the empty
  // body has no block. The second has no decompressed size, which reads "unknown size", and a
  // length of 0 that must still be printed. In the third a null length counts as absent, while the
  // missing status prints as 0.
  const Case cases[] = {
      {R"({"url":"https://e.example/x.gz","status":200,"gzip":true,"body_source":"raw",)"
       R"("gzip_error":"unexpected EOF","body":"","body_bytes":0})",
       "URL:    https://e.example/x.gz\nStatus: 200\n"
       "Gzip:   detected; body below is not a decompressed preview\n"
       "Gzip error: unexpected EOF\n"},
      {R"({"url":"https://e.example/x.gz","final_url":"https://e.example/x.gz","status":200,)"
       R"("gzip":true,"body_source":"gzip","content_length":0,"body":"AAE=",)"
       R"("body_encoding":"base64","body_bytes":2})",
       "URL:    https://e.example/x.gz\nStatus: 200\nLength: 0\n"
       "Gzip:   yes (unknown size; body below is the decompressed prefix)\n"
       "Body:   2 bytes, base64\n\nAAE=\n"},
      {R"({"url":"https://e.example/","content_length":null})",
       "URL:    https://e.example/\nStatus: 0\n"},
  };
  for (const Case& c : cases) expectText(renderFetch, c.data, c.want);
  // The content length is read into an optional, and this checks that a string there is an error
  // and is not quietly taken as absent.
  expectGivesUp(renderFetch, {R"({"status":200})", R"({"url":"u","content_length":"2048"})",
                              R"({"url":"u","gzip":"true"})", "42"});
}

TEST(RenderProbe, StatusRedirectsSizesAndErrors) {
  // Three kinds of result in one answer: a page behind two redirects, where the row shows 301->200
  // and leaves the 302 to the lines below; a compressed file whose URL did not change, so there is
  // no final line; and a failed probe that still lists the hop made before the error.
  expectText(
      renderProbe,
      R"({"requested":3,"answered":2,"results":[)"
      R"({"url":"http://example.com/feed","final_url":"https://www.example.com/feed",)"
      R"("redirects":[{"status":301,"url":"http://example.com/feed",)"
      R"("location":"https://example.com/feed"},{"status":302,)"
      R"("url":"https://example.com/feed","location":"https://www.example.com/feed"}],)"
      R"("status":200,"ok":true,"content_type":"application/xml","content_length":1024,)"
      R"("last_modified":"Tue, 02 Jan 2024 00:00:00 GMT","x_robots_tag":"noindex"},)"
      R"({"url":"https://example.com/guide.xml.gz","final_url":"https://example.com/guide.xml.gz",)"
      R"("status":200,"content_type":"application/gzip","content_length":512,)"
      R"("content_length_compressed":true,"content_encoding":"gzip"},)"
      R"({"url":"https://bad.example/","error":"dns","redirects":[{"status":301,)"
      R"("url":"https://bad.example/","location":"https://worse.example/"}]}]})",
      "301->200  application/xml  http://example.com/feed 1024B modified Tue, 02 Jan 2024 "
      "00:00:00 GMT\n"
      "  X-Robots-Tag: noindex\n"
      "  redirect 301: http://example.com/feed -> https://example.com/feed\n"
      "  redirect 302: https://example.com/feed -> https://www.example.com/feed\n"
      "  final: https://www.example.com/feed\n"
      "200  application/gzip  https://example.com/guide.xml.gz 512B gzip (compressed)\n"
      "ERR  dns  https://bad.example/\n"
      "  redirect 301: https://bad.example/ -> https://worse.example/\n"
      "2 of 3 answered.\n");
  // An answer without a results list is valid as long as the requested count is there.
  expectText(renderProbe, R"({"requested":2,"answered":0})", "0 of 2 answered.\n");
  // The faults inside a result sit one or two levels down, which checks that errors are passed up
  // from the item and redirect readers. A length of 1.0 is refused even though its value is whole.
  expectGivesUp(renderProbe, {R"({"requested":0,"results":[]})", R"({"answered":1})",
                              R"({"requested":1,"results":[{"redirects":[{"status":"301"}]}]})",
                              R"({"requested":1,"results":[{"content_length":1.0}]})",
                              R"({"requested":1,"results":[7]})", "{"});
}

TEST(RenderReadiness, VerdictFactsAgentsByPurposeAndFindings) {
  // The first two agents share a purpose and so share one heading; the third has no "allowed"
  // member and must read "unknown". The second finding has no next step, so only its fact is
  // printed.
  expectText(
      renderReadiness,
      R"({"url":"https://example.com/post","final_url":"https://www.example.com/post",)"
      R"("status":200,"verdict":"readable","verdict_reason":"main text is in the served HTML",)"
      R"("robots_txt":{"status":"ok","agents":[)"
      R"({"agent":"GPTBot","vendor":"OpenAI","purpose":"training","allowed":false,)"
      R"("meaning":"may not train"},)"
      R"({"agent":"CCBot","vendor":"Common Crawl","purpose":"training","allowed":true,)"
      R"("meaning":"may train"},)"
      R"({"agent":"OAI-SearchBot","purpose":"search fetch","meaning":"no rule"}]},)"
      R"("main_text":{"words":812,"container":"article","scripts":14},)"
      R"("dates":{"published_at":"2024-01-02","updated_at":"2024-02-03"},)"
      R"("llms_txt":{"status":"found","url":"https://example.com/llms.txt","title":"Example",)"
      R"("links":12},"structured_data":{"types":["Article","BreadcrumbList"],)"
      R"("jsonld_parse_errors":1},"freshness":{"newest":"2024-02-03","age_days":30},)"
      R"("findings":[{"code":"img_alt","fact":"Two images lack alt text.",)"
      R"("next_step":"Add alt text."},{"code":"ok","fact":"Search fetchers are allowed."}]})",
      "Verdict: readable \u2014 main text is in the served HTML\n"
      "URL:    https://example.com/post\n"
      "Final:  https://www.example.com/post\n"
      "Status: 200\n"
      "Main text: 812 words (article); 14 scripts\n"
      "Declared dates: published 2024-01-02, updated 2024-02-03\n"
      "llms.txt: found (12 links) \u2014 Example\n"
      "Structured data: Article, BreadcrumbList\n"
      "  1 JSON-LD block(s) are not valid JSON\n"
      "Newest date: 2024-02-03 (30 days ago)\n"
      "\nTraining:\n"
      "  GPTBot               blocked  may not train\n"
      "  CCBot                allowed  may train\n"
      "\nSearch fetch:\n"
      "  OAI-SearchBot        unknown  no rule\n"
      "\nFindings:\n"
      "  Fact: Two images lack alt text.\n"
      "  Next step: Add alt text.\n"
      "  Fact: Search fetchers are allowed.\n");

  // Smaller answers, each compared in full, for the lines that depend on a member being absent,
  // empty or set to a certain status.
  struct Case {
    std::string data, want;
  };
  const Case cases[] = {
      // robots.txt unread; a leading agent without purpose gets no heading; no types list, so
      // no structured-data lines and no "none found" date.
      {R"({"url":"https://e.example","status":403,"verdict":"blocked","verdict_reason":"403",)"
       R"("robots_txt":{"status":"unreachable","agents":[{"agent":"X","purpose":""},)"
       R"({"agent":"Y","purpose":"training","allowed":true,"meaning":"m"},)"
       R"({"agent":"Z","purpose":"","allowed":false,"meaning":"n"}]},)"
       R"("dates":{"updated_at":"2024-05-01"},"llms_txt":{"status":"not_found"},)"
       R"("structured_data":{"jsonld_parse_errors":2},"freshness":{"newest":""}})",
       "Verdict: blocked \u2014 403\nURL:    https://e.example\nStatus: 403\n"
       "Main text: 0 words (); 0 scripts\n"
       "Declared dates: updated 2024-05-01\n"
       "llms.txt: not found\n"
       "\nrobots.txt: could not be read; every agent below is unknown.\n"
       "  X                    unknown  \n"
       "\nTraining:\n"
       "  Y                    allowed  m\n"
       "\nAgents:\n"
       "  Z                    blocked  n\n"},
      {R"({"url":"u","verdict":"readable","structured_data":{"types":[]},)"
       R"("llms_txt":{"status":"unavailable"},"robots_txt":{"status":"ok"}})",
       "Verdict: readable \u2014 \nURL:    u\nStatus: 0\nMain text: 0 words (); 0 scripts\n"
       "llms.txt: could not be checked\n"
       "Structured data: none found\n"
       "Newest date: none found\n"},
      {R"({"url":"u","verdict":"hard_to_read","llms_txt":{"status":"found","links":0},)"
       R"("robots_txt":{"status":"ok","agents":[{"agent":"\u00e9t\u00e9bot","purpose":)"
       R"("\u00e9t\u00e9"}]}})",
       "Verdict: hard_to_read \u2014 \nURL:    u\nStatus: 0\nMain text: 0 words (); 0 scripts\n"
       "llms.txt: found (0 links)\n"
       "\n\u00c9t\u00e9:\n"
       "  \u00e9t\u00e9bot               unknown  \n"},
  };
  for (const Case& c : cases) expectText(renderReadiness, c.data, c.want);

  // The first two lack a usable verdict. The others that are objects have one but no URL, which is
  // no reason for refusal here, so it is the wrongly typed nested value that is being tested. This
  // shows that errors inside the section callbacks reach the final check.
  expectGivesUp(renderReadiness, {R"({"url":"u","verdict":""})", R"({"url":"u"})",
                                  R"({"verdict":"v","robots_txt":{"agents":[{"allowed":"yes"}]}})",
                                  R"({"verdict":"v","structured_data":{"types":"Article"}})",
                                  R"({"verdict":"v","freshness":{"age_days":"3"}})",
                                  R"({"verdict":"v","findings":[{"fact":1}]})",
                                  R"({"verdict":"v","dates":[]})", "[]"});
}

}  // namespace
}  // namespace tessolvane
