/*
 * Pins down the exact text that renderClusters and renderCreditHistory print for JSON answers, and
 * the answers they refuse. The tests go through the render helper, which captures both streams and
 * turns a refusal into the marker <false>. For each renderer there is a full sample answer, then
 * smaller ones for single rules such as missing figures, column widths and row limits, and a table
 * of answers that must be refused whole. The JSON sits in raw strings, so an escape such as \n
 * inside it is decoded by the JSON parser, not by C++.
 */
#include "cmd/tessolvane/render/clusters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace tessolvane {
namespace {

// Runs a renderer; the printed text, or "<false>" when it gave up (and then checks it printed
// nothing).
template <class R>
std::string render(R renderer, std::string_view data) {
  // Separate streams keep the answer's text apart from messages: a renderer that writes anything
  // to err fails the test, whether it returns true or false.
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  const bool ok = renderer(o, data);
  EXPECT_TRUE(err.str().empty());
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. The marker
  // keeps a refusal apart from a renderer that returns true but prints nothing, which would give
  // an empty string.
  if (!ok) {
    EXPECT_TRUE(out.str().empty()) << data;
    return "<false>";
  }
  return out.str();
}

// Puts topics, single pages, ungrouped keywords, notes and a receipt in one answer, so that their
// order and the blank lines between them are fixed too. Members such as run_id, credits,
// keyword_difficulty and the url in your_site are sent but must not show up in the text.
TEST(RenderClusters, FullStrategy) {
  const std::string data = R"({
    "answer": "12 keywords make 5 pages in 1 topic.", "country": "GB", "language": "en",
    "keywords": 12, "pages": 5, "run_id": "run_1",
    "credits": {"google_pages": 12, "figures": 2, "total": 14},
    "topics": [{
      "word": "running", "search_volume": 5400,
      "pillar": {"main_keyword": "running shoes", "search_volume": 1500,
                 "your_site": {"position": 7, "url": "https://mine.com/shoes"},
                 "keywords": [
                   {"keyword": "running shoes", "search_volume": 1200, "keyword_difficulty": 40},
                   {"keyword": "running shoes sale", "figures_status": "NO_VOLUME",
                    "shared_with_main": 4},
                   {"keyword": "running trainers", "search_volume": 90, "shared_with_main": 0}
                 ]},
      "pages": [
        {"main_keyword": "trail running", "keywords": [{"keyword": "trail running",
                                                        "search_volume": 880}]},
        {"main_keyword": "running socks", "keywords": []}
      ]
    }],
    "single_pages": [
      {"main_keyword": "marathon plan", "search_volume": 12000,
       "keywords": [{"keyword": "marathon plan", "search_volume": 9900}]},
      {"main_keyword": "hill running", "your_site": {"position": 1},
       "keywords": [{"keyword": "hill running", "figures_status": "NO_VOLUME"},
                    {"keyword": "hill sprints", "figures_status": "OK", "shared_with_main": 2}]}
    ],
    "not_grouped": [{"keyword": "shoes", "reason": "too broad"}],
    "notes": ["Figures are monthly averages.", "Two keywords had no results."],
    "receipt": "  Receipt: 14 credits.  "
  })";
  // The topic is named after its pillar's main_keyword, not its word, and its 3 pages are the
  // pillar plus the 2 in pages. The pillar shows two figures: 1,200 belongs to its keyword
  // "running shoes", 1,500 to the page. That keyword gets no + line of its own. "hill sprints" has
  // the status OK but no volume, so its searches are not known. The receipt keeps its outer
  // spaces.
  EXPECT_EQ(render(renderClusters, data),
            "Keyword strategy for 12 keywords [GB/en]\n"
            "12 keywords make 5 pages in 1 topic.\n"
            "\nTopic: running shoes \u00b7 3 pages that all hold \"running\" \u00b7 5,400/mo\n"
            "  Pillar page: running shoes (1,200/mo; the page 1,500/mo across its 3 keywords)"
            " \u00b7 your site #7\n"
            "      + running shoes sale (fewer than 10 searches/mo, 4 of 10 top pages shared)\n"
            "      + running trainers (90/mo, 0 of 10 top pages shared)\n"
            "  Page: trail running (880/mo)\n"
            "  Page: running socks (searches not known)\n"
            "\nPages of their own\n"
            "  Page: marathon plan (12,000/mo)\n"
            "  Page: hill running (fewer than 10 searches/mo) \u00b7 your site #1\n"
            "      + hill sprints (searches not known, 2 of 10 top pages shared)\n"
            "\nNot grouped\n"
            "  shoes: too broad\n"
            "Note: Figures are monthly averages.\n"
            "Note: Two keywords had no results.\n"
            "\n  Receipt: 14 credits.  \n");
}

// Fixes which volume a page shows. With several keywords, the main keyword's figure and the page's
// are both given; with a single keyword the page's figure stands alone, so 50 and 70 give 70/mo.
// Without a page figure the main keyword's is used. A volume of 0 is a known figure and wins over
// NO_VOLUME, while PENDING without a volume reads as not known.
TEST(RenderClusters, PageTexts) {
  // One page per case in "single_pages"; the expected lines after the heading.
  struct Case {
    // A JSON object, placed as the only element of single_pages.
    std::string page;
    // The page's line and its + lines; as the whole text is compared, nothing may follow them.
    std::string want;
  } cases[] = {
      {R"({"main_keyword": "a", "keywords": [{"keyword": "a", "search_volume": 1200},
           {"keyword": "b", "figures_status": "NO_VOLUME", "shared_with_main": 4}],
           "search_volume": 1500})",
       "  Page: a (1,200/mo; the page 1,500/mo across its 2 keywords)\n"
       "      + b (fewer than 10 searches/mo, 4 of 10 top pages shared)\n"},
      {R"({"main_keyword": "a", "keywords": [{"keyword": "a", "search_volume": 50},
           {"keyword": "b", "search_volume": 10}]})",
       "  Page: a (50/mo)\n      + b (10/mo)\n"},
      {R"({"main_keyword": "a", "keywords": [{"keyword": "a", "search_volume": 50}],
           "search_volume": 70})",
       "  Page: a (70/mo)\n"},
      {R"({"main_keyword": "a", "keywords": [{"keyword": "a", "search_volume": 50}]})",
       "  Page: a (50/mo)\n"},
      {R"({"main_keyword": "a", "keywords": [{"keyword": "a", "figures_status": "PENDING"}]})",
       "  Page: a (searches not known)\n"},
      {R"({"main_keyword": "a", "search_volume": 0})", "  Page: a (0/mo)\n"},
      {R"({"main_keyword": "a", "keywords": [{"keyword": "a", "search_volume": 0,
           "figures_status": "NO_VOLUME"}]})",
       "  Page: a (0/mo)\n"},
  };
  for (const auto& c : cases) {
    // Only pages is given beside the list, so this also fixes the defaults: a missing keywords
    // count prints as 0, missing country and language leave [/], and a missing answer leaves an
    // empty line ahead of the blank line before the heading.
    EXPECT_EQ(render(renderClusters, R"({"pages": 1, "single_pages": [)" + c.page + "]}"),
              "Keyword strategy for 0 keywords [/]\n\n\nPages of their own\n" + c.want)
        << c.page;
  }
}

// Empty lists must not leave their headings behind, and a receipt of nothing but whitespace adds
// no line, not even a blank one. The topic has no pages member, so its count of 1 is the pillar
// alone.
TEST(RenderClusters, TopicWithoutFiguresAndBlankReceipt) {
  EXPECT_EQ(render(renderClusters, R"({"keywords": 2, "pages": 1, "answer": "One topic.",
      "topics": [{"word": "tea", "pillar": {"main_keyword": "green tea"}}],
      "single_pages": [], "not_grouped": [], "receipt": " \n\t "})"),
            "Keyword strategy for 2 keywords [/]\nOne topic.\n"
            "\nTopic: green tea \u00b7 1 pages that all hold \"tea\" \u00b7 searches not known\n"
            "  Pillar page: green tea (searches not known)\n");
}

// An answer with keywords and topics but no pages is refused, and so is one whose pages is null.
// Most later cases give a valid pages, so that a wrong type elsewhere is what causes the refusal,
// from the top level down to a keyword inside a pillar. Types matter even for members that are not
// printed, such as run_id and keyword_difficulty.
TEST(RenderClusters, AnswersThatDoNotDecode) {
  const char* cases[] = {
      "{",
      "[]",
      "null",
      "{}",
      R"({"keywords": 3, "topics": [{"word": "x"}]})",
      R"({"pages": null})",
      R"({"pages": "3"})",
      R"({"pages": 2.5})",
      R"({"pages": 1, "keywords": "3"})",
      R"({"pages": 1, "answer": 1})",
      R"({"pages": 1, "notes": "n"})",
      R"({"pages": 1, "receipt": {}})",
      R"({"pages": 1, "run_id": 9})",
      R"({"pages": 1, "topics": {}})",
      R"({"pages": 1, "topics": [{"word": 1}]})",
      R"({"pages": 1, "topics": [{"search_volume": "1"}]})",
      R"({"pages": 1, "topics": [{"pillar": []}]})",
      R"({"pages": 1, "topics": [{"pillar": {"keywords": [{"search_volume": "9"}]}}]})",
      R"({"pages": 1, "topics": [{"pages": [{"your_site": {"position": "1"}}]}]})",
      R"({"pages": 1, "single_pages": [{"your_site": true}]})",
      R"({"pages": 1, "single_pages": [{"keywords": [{"keyword_difficulty": 3.5}]}]})",
      R"({"pages": 1, "single_pages": [{"keywords": [{"shared_with_main": "4"}]}]})",
      R"({"pages": 1, "single_pages": [{"keywords": [{"figures_status": 0}]}]})",
      R"({"pages": 1, "not_grouped": [{"reason": []}]})",
  };
  // The input goes into the failure message, since the compared strings alone would not tell which
  // case broke.
  for (const char* data : cases) EXPECT_EQ(render(renderClusters, data), "<false>") << data;
}

// With not_itemised at 0 the usage fits in one sentence, without the split into listed and other
// credits that the next test covers.
TEST(RenderCreditHistory, ItemisedStatement) {
  const std::string data = R"({
    "from": "2026-02-04", "to": "2026-03-05", "days": 30,
    "credits_used": 1234, "itemised_credits": 1234, "not_itemised": 0, "charges": 41,
    "credits_remaining": 8766,
    "by_tool": [{"name": "google_serp_scrape", "credits": 1200, "charges": 40},
                {"name": "web_search", "credits": 34, "charges": 1}],
    "entries": [
      {"at": "2026-03-05T14:07:33Z", "name": "google_serp_scrape", "subject": " best shoes ",
       "credits": 1, "charges": 1},
      {"at": "2026-03-05T15:30:00.5+02:00", "name": "web_search", "subject": "  ",
       "credits": 34}
    ],
    "entries_total": 2,
    "note": "Charges older than 90 days are summarised."
  })";
  // Names are padded to the longest, here 18 characters, and credits are right-aligned in 8. Times
  // are converted to UTC and cut to the minute, so 15:30:00.5+02:00 becomes 13:30. Subjects are
  // trimmed, and a blank one shows as a dash. The second entry lacks charges and still prints, as
  // its line does not show that count.
  EXPECT_EQ(render(renderCreditHistory, data),
            "Credit history 2026-02-04 to 2026-03-05 (UTC, last 30 days)\n"
            "1,234 credits used in 41 charges. Balance now: 8,766 credits.\n"
            "\nBy tool (the charges listed one by one)\n"
            "  google_serp_scrape     1,200  40 charges\n"
            "  web_search                34  1 charge\n"
            "\nNewest charges\n"
            "  05 Mar 14:07 UTC  google_serp_scrape \u00b7 best shoes \u00b7 1 credit\n"
            "  05 Mar 13:30 UTC  web_search \u00b7 - \u00b7 34 credits\n"
            "\nCharges older than 90 days are summarised.\n");
}

TEST(RenderCreditHistory, NotItemisedCreditsAndCodePointWidths) {
  // In UTF-8 é takes two bytes, so the first name has 8 bytes but 6 code points. Padding by code
  // points puts 4 spaces after "ab", plus the 2 between columns; padding by bytes would put 6.
  // Both amounts are wider than the 8 characters reserved for them and are printed whole, which
  // shifts the rest of their lines.
  EXPECT_EQ(render(renderCreditHistory, R"({
      "from": "a", "to": "b", "days": 7, "credits_used": 1234, "itemised_credits": 1231,
      "not_itemised": 3, "charges": 1, "credits_remaining": 1,
      "by_tool": [{"name": "r\u00e9sum\u00e9", "credits": 12345678, "charges": 0},
                  {"name": "ab", "credits": 123456789, "charges": 2}]})"),
            "Credit history a to b (UTC, last 7 days)\n"
            "1,234 credits used; 1,231 of them in 1 listed charge. Balance now: 1 credit.\n"
            "The other 3 credits can't be listed charge by charge (see the note below); the "
            "balance is the true figure.\n"
            "\nBy tool (the charges listed one by one)\n"
            "  r\u00e9sum\u00e9  12,345,678  0 charges\n"
            "  ab      123,456,789  2 charges\n");

  // The value of not_itemised alone decides the wording: used and itemised credits are both 0
  // here, so their difference would call for no second sentence, yet it is printed. Missing from
  // and to print as empty text.
  EXPECT_EQ(render(renderCreditHistory,
                   R"({"credits_used": 0, "not_itemised": 1, "charges": 0, "days": 1})"),
            "Credit history  to  (UTC, last 1 days)\n"
            "0 credits used; 0 of them in 0 listed charges. Balance now: 0 credits.\n"
            "The other 1 credit can't be listed charge by charge (see the note below); the "
            "balance is the true figure.\n");
}

// At most 15 entries are printed, and the more-line counts what remains of the larger of
// entries_total and the number received. So 40 of 40 leaves 25, 3 of 1,020 leaves 1,017, and 16
// with a total of 0 leaves 1. A total below the number received, as with 12 and 10, must not yield
// a negative count.
TEST(RenderCreditHistory, NewestChargesAndTheMoreLine) {
  // The answer would be refused without credits_used; its 5 need not match the sum of the entries.
  // The entries are identical so that one expected line can be counted.
  auto answer = [](int entries, int64_t total) {
    std::string list;
    for (int i = 0; i < entries; ++i) {
      if (i > 0) list += ",";
      list += R"({"at": "2026-01-02T03:04:05Z", "name": "t", "subject": "s", "credits": 2})";
    }
    return R"({"credits_used": 5, "entries_total": )" + std::to_string(total) +
           R"(, "entries": [)" + list + "]}";
  };
  // The search resumes one character after each match, so the position grows until find reports
  // npos.
  auto count = [](const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string entryLine = "  02 Jan 03:04 UTC  t \u00b7 s \u00b7 2 credits\n";
  struct Case {
    // May differ from total in either direction, as an answer can carry fewer entries than exist
    // or a total that is too low.
    int entries;
    int64_t total;
    size_t printed;
    std::string more;  // empty: no more-line
  } cases[] = {
      {40, 40, 15, "25"}, {12, 10, 12, ""},      {15, 15, 15, ""}, {15, 0, 15, ""},
      {16, 0, 15, "1"},   {3, 1020, 3, "1,017"}, {0, 50, 0, ""},  // no entries received: no section
                                                                  // at all
  };
  for (const auto& c : cases) {
    const std::string text = render(renderCreditHistory, answer(c.entries, c.total));
    EXPECT_EQ(count(text, entryLine), c.printed) << c.entries << "/" << c.total;
    EXPECT_EQ(count(text, "\nNewest charges\n"), c.entries > 0 ? 1u : 0u);
    const std::string more =
        "  \u2026 " + c.more +
        " more; --json lists them (limit= up to 5000), or Download CSV on Billing.\n";
    if (c.more.empty()) {
      // In these texts the ellipsis belongs to the more-line alone, so finding none shows that the
      // line was left out.
      EXPECT_EQ(count(text, "\u2026"), 0u) << text;
    } else {
      // The more-line follows the last entry without a blank line and ends the text, because these
      // answers carry no note.
      EXPECT_TRUE(text.ends_with(entryLine + more)) << text;
    }
  }
}

TEST(RenderCreditHistory, EveryTimeOfTheCalendarPrintsAsItself) {
  // The epoch is no "no time", and times past 2262 (the usual "never") are times too: none of
  // them sends the statement to its JSON form.
  const std::string text = render(renderCreditHistory, R"({"credits_used": 4, "entries": [
    {"at": "1970-01-01T00:00:00Z", "name": "a", "subject": "s", "credits": 1},
    {"at": "1969-07-20T20:17:40Z", "name": "b", "subject": "s", "credits": 1},
    {"at": "2262-04-12T00:00:00Z", "name": "c", "subject": "s", "credits": 1},
    {"at": "9999-12-31T23:59:59Z", "name": "d", "subject": "s", "credits": 1},
    {"name": "e", "subject": "s", "credits": 1}]})");
  // Only this section is compared, as other tests fix the lines above it. 1969 lies before the
  // epoch and is negative as Unix time, 2262-04-12 is the first full day beyond a signed 64-bit
  // count of nanoseconds, and 9999 is the last year with four digits. The year itself is not
  // printed.
  EXPECT_NE(text.find("\nNewest charges\n"
                      "  01 Jan 00:00 UTC  a \u00b7 s \u00b7 1 credit\n"
                      "  20 Jul 20:17 UTC  b \u00b7 s \u00b7 1 credit\n"
                      "  12 Apr 00:00 UTC  c \u00b7 s \u00b7 1 credit\n"
                      "  31 Dec 23:59 UTC  d \u00b7 s \u00b7 1 credit\n"
                      // An entry without a time shows none.
                      "  -  e \u00b7 s \u00b7 1 credit\n"),
            std::string::npos)
      << text;
}

// A statement without credits_used is refused whatever else it holds. An entry may lack its time,
// as the test above shows, but an empty one, a number, or one with a space in place of the T is an
// error, and one bad entry discards the whole statement even after a good one. 1e2 is refused for
// entries_total although it equals 100.
TEST(RenderCreditHistory, AnswersThatDoNotDecode) {
  const char* cases[] = {
      "nope",
      "[]",
      "null",
      "{}",
      R"({"from": "a", "by_tool": [{"name": "t", "credits": 1}]})",
      R"({"credits_used": null})",
      R"({"credits_used": "5"})",
      R"({"credits_used": 5.5})",
      R"({"credits_used": 5, "days": "7"})",
      R"({"credits_used": 5, "from": 1})",
      R"({"credits_used": 5, "not_itemised": true})",
      R"({"credits_used": 5, "entries_total": 1e2})",
      R"({"credits_used": 5, "note": ["n"]})",
      R"({"credits_used": 5, "by_tool": {}})",
      R"({"credits_used": 5, "by_tool": [{"charges": "1"}]})",
      R"({"credits_used": 5, "entries": [1]})",
      R"({"credits_used": 5, "entries": [{"at": "yesterday"}]})",
      R"({"credits_used": 5, "entries": [{"at": ""}]})",
      R"({"credits_used": 5, "entries": [{"at": "2026-03-05 14:07:33Z"}]})",
      R"({"credits_used": 5, "entries": [{"at": 1767225600}]})",
      R"({"credits_used": 5, "entries": [{"at": "2026-03-05T14:07:33Z", "charges": "1"}]})",
      R"({"credits_used": 5, "entries": [{"at": "2026-03-05T14:07:33Z"}, {"at": "x"}]})",
  };
  for (const char* data : cases) EXPECT_EQ(render(renderCreditHistory, data), "<false>") << data;
}

}  // namespace
}  // namespace tessolvane
