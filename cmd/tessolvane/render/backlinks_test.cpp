/*
 * Checks the backlinks text report by feeding small JSON answers to the two render functions and
 * comparing what reaches standard output and standard error, in most tests byte for byte. Each
 * check builds its own Streams, so text from one case can't leak into the next. The report goes to
 * standard output, while the source, credits and refused-purchase lines go to standard error; the
 * expectations keep the two apart. The disavow tests add a third result, the `missing` sentence,
 * which is told apart from a decoding failure by the return value.
 */
#include "cmd/tessolvane/render/backlinks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/testing/streams.hpp"

namespace tessolvane {
namespace {

using testing::Streams;

// n comma-separated copies of `item` with "#" replaced by the 1-based index.
std::string items(int n, const std::string& item) {
  // The copies are joined without brackets, so the caller supplies them, and n = 0 gives an empty
  // string that still makes a legal empty JSON array.
  std::string list;
  for (int i = 1; i <= n; ++i) {
    // The comma goes before each copy but the first, since JSON allows no trailing comma.
    if (i > 1) list += ",";
    std::string one = item;
    // Each search starts again at the front of the string. It ends because the replacement holds
    // only digits, so no new "#" can appear; an item with several "#" gets the same index in each
    // place.
    for (size_t at = one.find('#'); at != std::string::npos; at = one.find('#')) {
      one.replace(at, 1, std::to_string(i));
    }
    list += one;
  }
  return list;
}

// The input puts history before summary and adds a view called "nonsense"; the report must still
// print summary first and skip the unknown view without failing. Absent and null figures both
// print as "-", while a real 0 prints as 0: see "Broken pages", "User-content (ugc) links" and
// "Broken backlinks".
TEST(RenderBacklinks, SummaryWithProfileThenHistory) {
  Streams s;
  ASSERT_TRUE(renderBacklinks(s.make(), R"({
    "target": "example.com",
    "counts": {"note": "Counts from the live index.", "history_note": "History is monthly."},
    "history_check": {"history_note": "unused"},
    "profile": {
      "note": "Of the links the index holds.",
      "links": {"total": 100, "followed": 80, "nofollow": 20, "nofollow_pct": 20,
                "sponsored": 3, "ugc": null},
      "referring_ips": 1500, "referring_subnets": 900,
      "link_types": {"rows": [{"label": "anchor", "links": 90, "pct": 90},
                              {"label": "image", "links": 10, "pct": 10}]},
      "tlds": {"rows": [{"ending": "com", "links": 70, "pct": 70.5}], "other": 29},
      "countries": {"rows": [], "no_country": 100, "no_country_pct": 100, "basis": "By server."}
    },
    "results": {
      "history": {"status": "MEASURED", "total_count": 90,
        "history": [{"month": "2026-01", "backlinks": 12345, "referring_domains": 400,
                     "new_backlinks": 10, "lost_backlinks": 2, "new_referring_domains": 1,
                     "lost_referring_domains": 0},
                    {"month": "2026-02"}]},
      "summary": {"status": "MEASURED", "total_count": 5, "fetched_at": "2026-03-05T09:07:00Z",
        "summary": {"backlinks": 12345, "referring_domains": 400, "referring_pages": 9000,
                    "rank": 41, "backlinks_spam_score": 3, "target_spam_score": 1,
                    "broken_backlinks": 0}},
      "nonsense": {"status": "MEASURED"}
    },
    "accounting": {"credits_used": 20}
  })"));
  // Both views carry a total_count (5 and 90), yet no "rows in the index" line is expected for
  // either. The history note comes from "counts", not from "history_check". The three breakdown
  // lines of the profile read as one list: the first two end in ";" and the last does not. The
  // fetch time prints after the profile, because the profile belongs to the summary section.
  EXPECT_EQ(s.out.str(),
            "\nexample.com — Summary\n"
            "  Backlinks                                 12,345\n"
            "  Referring domains                            400\n"
            "  Referring pages                            9,000\n"
            "  Site strength (0-100)                         41\n"
            "  Spam score of linking sites (0-100)            3\n"
            "  Spam score of this site (0-100)                1\n"
            "  Broken backlinks                               0\n"
            "  Broken pages                                   -\n"
            "  Counts from the live index.\n"
            "\n  Profile\n"
            "  Of the links the index holds.\n"
            "  Sponsored (paid) links                         3\n"
            "  User-content (ugc) links                       -\n"
            "  Referring IPs                              1,500\n"
            "  Referring subnets                            900\n"
            "  Link types: anchor 90 (90%); image 10 (10%);\n"
            "  Address endings: com 70 (70.5%); other 29;\n"
            "  Countries: no country 100 (100%)\n"
            "  By server.\n"
            "  Updated 2026-03-05 09:07 UTC (measured now).\n"
            "\nexample.com — Monthly history since 2019\n"
            "  Month       Backlinks    Domains      New     Lost   New dom.  Lost dom.\n"
            "  2026-01        12,345        400       10        2          1          0\n"
            "  2026-02             -          -        -        -          -          -\n"
            "  History is monthly.\n");
  EXPECT_EQ(s.err.str(), "Source: DataForSEO Backlinks index sample. Credits used: 20.\n");
}

// The views are given in the reverse of their printing order, so passing depends on the report's
// own order. Follow has three states: true gives "dofollow", false gives "nofollow" and an absent
// value gives "-". An empty anchor text and an absent one both print as "-". Dates are cut to the
// day from either notation, "2021-05-01 10:00:00 +00:00" or "2021-05-01T10:00:00Z".
TEST(RenderBacklinks, ListViews) {
  Streams s;
  ASSERT_TRUE(renderBacklinks(s.make(), R"({"target":"ex.com","provider":"Idx","results":{
    "pages":{"status":"MEASURED","pages":[{"url":"https://ex.com/","backlinks":1200,
      "referring_domains":80,"rank":55}]},
    "anchors":{"status":"MEASURED","anchors":[{"anchor":"example","backlinks":50,
      "referring_domains":5,"rank":300,"spam_score":2},{"anchor":""}]},
    "referring_domains":{"status":"MEASURED","total_count":12345,"referring_domains":[
      {"domain":"blog.org","rank":310,"backlinks":4,"spam_score":12,
       "first_seen":"2021-05-01 10:00:00 +00:00"}]},
    "backlinks":{"status":"MEASURED","links":[
      {"source_url":"https://blog.org/p","target_url":"https://ex.com/","anchor":"Example",
       "link_type":"anchor","dofollow":true,"domain_rank":310,"spam_score":12,
       "first_seen":"2021-05-01T10:00:00Z","last_seen":"2026-03-01T00:00:00Z"},
      {"source_url":"https://b.org/","target_url":"https://ex.com/x","link_type":"image",
       "dofollow":false},
      {"source_url":"s","target_url":"t","link_type":"anchor"}]}}})"));
  // Only the referring domains view carries a total_count, so it alone gets the line with the size
  // of the index; the number is the total of 12,345, not the one row shown.
  EXPECT_EQ(s.out.str(),
            "\nex.com — Backlinks\n"
            "  Site strength Spam  Follow    First seen Last seen  Source → target [anchor]\n"
            "  310           12    dofollow  2021-05-01 2026-03-01 https://blog.org/p → "
            "https://ex.com/ [anchor Example]\n"
            "  -             -     nofollow  -          -          https://b.org/ → "
            "https://ex.com/x [image -]\n"
            "  -             -     -         -          -          s → t [anchor -]\n"
            "\nex.com — Referring domains\n"
            "  Link value      Spam   Backlinks First seen Domain\n"
            "  310             12             4 2021-05-01 blog.org\n"
            "  12,345 rows in the index for this tab.\n"
            "\nex.com — Anchors\n"
            "   Backlinks  Domains Link value      Spam  Anchor\n"
            "          50        5 300             2     example\n"
            "           -        - -               -     -\n"
            "\nex.com — Top pages\n"
            "   Backlinks  Domains Page strength Page\n"
            "       1,200       80 55            https://ex.com/\n");
  // "provider" replaces the default source name, and without "accounting" the credits print as "-"
  // rather than 0.
  EXPECT_EQ(s.err.str(), "Source: Idx index sample. Credits used: -.\n");
}

// The row limit is tested from both sides: 100 links leave 100 - 25 = 75 unprinted, and 26 gap
// domains leave just 1. History is exempt, so 90 months go in and the last must come out.
TEST(RenderBacklinks, ListsStopAtTwentyFiveButHistoryPrintsEveryMonth) {
  const std::string data =
      R"({"target":"ex.com","results":{"backlinks":{"status":"MEASURED","total_count":100,
        "links":[)" +
      items(100, R"({"source_url":"https://s#.org/","target_url":"t","link_type":"anchor"})") +
      R"(]},"history":{"status":"MEASURED","history":[)" + items(90, R"({"month":"m#"})") + R"(]},
        "link_gap":{"status":"MEASURED","request":{"compare_to":"mine.com"},
        "quality_filter":{"note":"Link farms left out."},"referring_domains":[)" +
      items(26, R"({"domain":"d#.org","referring_pages":3})") + "]}}}";
  Streams s;
  ASSERT_TRUE(renderBacklinks(s.make(), data));
  const std::string text = s.out.str();
  // Two different counts follow the rows: first what this answer holds but the report left out,
  // then the total the index reports.
  EXPECT_NE(text.find("https://s25.org/ → t [anchor -]\n"
                      "  … 75 more rows in this answer (--json shows them all)\n"
                      "  100 rows in the index for this tab.\n"),
            std::string::npos)
      << text;
  // Looking for row 26 catches a limit that is off by one, which the text after row 25 alone would
  // not show if the row were printed elsewhere.
  EXPECT_EQ(text.find("s26.org"), std::string::npos);
  EXPECT_NE(text.find("  m90 "), std::string::npos);
  // The gap view takes the name of the other site from its request's "compare_to", and has a Pages
  // column that the plain referring domains table lacks.
  EXPECT_NE(text.find("\nex.com — Backlink gap\n"
                      "  Domains linking to ex.com but not to mine.com:\n"
                      "  Link farms left out.\n"
                      "  Link value      Spam   Backlinks    Pages First seen Domain\n"
                      "  -               -              -        3 -          d1.org\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("d25.org\n  … 1 more rows in this answer (--json shows them all)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("d26.org"), std::string::npos);
}

// Each view takes a different path. A view that is not stored, or has no data, prints one sentence
// in place of its table, and the NO_DATA view drops its total_count and fetch time too. A measured
// view without rows keeps its column heads, and a total_count of 0 is still printed, unlike an
// absent one.
TEST(RenderBacklinks, StatusesAndTailLines) {
  Streams s;
  ASSERT_TRUE(renderBacklinks(s.make(), R"({"target":"ex.com",
    "last_totals":{"note":"Last bought totals: 1,200 backlinks."},
    "results":{
      "summary":{"status":"NOT_STORED","message":"Not stored: ask with measure to buy it."},
      "history":{"status":"NOT_STORED"},
      "anchors":{"status":"NO_DATA","total_count":5,"fetched_at":"2026-03-05T09:07:00Z"},
      "pages":{"status":"MEASURED","total_count":0,"fetched_at":"2026-03-05T09:07:00Z",
               "stale":true,"age_days":2,"cached":true,"partial":true,
               "message":"The index sent part of the list."},
      "referring_domains":{"status":"MEASURED","fetched_at":"2026-03-05T09:07:00Z",
               "stale":true,"age_days":1,"partial":true}
    },"credits_to_measure":40,"purchase_refused":{"message":"over the limit"}})"));
  // Pages is both stale and cached, and the wording for an older copy wins. The ages of 1 and 2
  // check "day" against "days". Both tables are partial, but only the one with a message prints a
  // line about it.
  EXPECT_EQ(s.out.str(),
            "\nex.com — Summary\n"
            "  Not stored: run the command without --stored to buy it.\n"
            "  Last bought totals: 1,200 backlinks.\n"
            "\nex.com — Monthly history since 2019\n"
            "  Not measured.\n"
            "\nex.com — Referring domains\n"
            "  Link value      Spam   Backlinks First seen Domain\n"
            "  Updated 2026-03-05 09:07 UTC (an older kept copy, 1 day old; run without --stored "
            "to buy today's figures).\n"
            "\nex.com — Anchors\n"
            "  The index has no links to this target.\n"
            "\nex.com — Top pages\n"
            "   Backlinks  Domains Page strength Page\n"
            "  0 rows in the index for this tab.\n"
            "  Updated 2026-03-05 09:07 UTC (an older kept copy, 2 days old; run without --stored "
            "to buy today's figures).\n"
            "  The index sent part of the list.\n");
  // The refusal comes before the source line and gains a closing full stop that its message lacks.
  // The price of the missing views is added to the source line even though the credits used are
  // unknown.
  EXPECT_EQ(s.err.str(),
            "Nothing more was bought: over the limit.\n"
            "Source: DataForSEO Backlinks index sample. Credits used: -; measuring what is "
            "missing costs 40.\n");
}

// A measured summary without its "summary" object prints no rows of figures, and neither the
// counts note nor the total of 12,345 appears. The profile does not depend on those figures: its
// four fixed rows print as "-", while breakdowns that are null or absent lose their whole line.
TEST(RenderBacklinks, SummaryWithoutFiguresStillPrintsTheProfileAndNoRowsLine) {
  Streams s;
  ASSERT_TRUE(renderBacklinks(s.make(), R"({"target":"ex.com","counts":{"note":"n"},
    "profile":{"countries":null},
    "results":{"summary":{"status":"MEASURED","total_count":12345}}})"));
  EXPECT_EQ(s.out.str(),
            "\nex.com — Summary\n"
            "\n  Profile\n"
            "  Sponsored (paid) links                         -\n"
            "  User-content (ugc) links                       -\n"
            "  Referring IPs                                  -\n"
            "  Referring subnets                              -\n");
}

// An empty "results" object is a valid answer with no sections, so just the credits handling shows
// here.
TEST(RenderBacklinks, RunningTotalAndReplay) {
  const std::string data = R"({"results":{},"accounting":{"credits_used":20}})";
  {
    Streams s;
    output o = s.make(true);
    o.credits = std::make_shared<creditSum>();
    ASSERT_TRUE(renderBacklinks(o, data));
    ASSERT_TRUE(renderBacklinks(o, data));
    EXPECT_EQ(s.err.str(), "");
    // Nothing was printed for either call, yet both must be added to the shared sum: 20 + 20 = 40
    // over 2 calls.
    EXPECT_EQ(o.credits->total, 40);
    EXPECT_EQ(o.credits->calls, 2);
  }
  {
    Streams s;
    output o = s.make();
    o.credits = std::make_shared<creditSum>();
    ASSERT_TRUE(renderBacklinks(o, data));
    // With a running sum attached, the source line leaves out the credits of the single call,
    // which would otherwise read as the total.
    EXPECT_EQ(s.err.str(), "Source: DataForSEO Backlinks index sample.\n");
  }
  {
    Streams s;
    output o = s.make();
    // This block sets only `billing`, so that alone must keep the answer's 20 credits out of the
    // source line.
    o.billing = std::make_shared<callBilling>(callBilling{0, true});
    ASSERT_TRUE(renderBacklinks(o, data));
    EXPECT_EQ(s.err.str(), "Source: DataForSEO Backlinks index sample.\n");
  }
}

// The list holds 2 + 24 = 26 sites, one more than the report prints. The second site has a level
// and a decision outside the known words; "Keep" with a capital does not match "keep".
TEST(RenderBacklinks, Audit) {
  const std::string sites =
      R"({"domain":"spam.biz","toxic_score":92,"level":"toxic","spam_score":80,
          "site_strength":1,"links":1200,"first_seen":"2025-01-02T03:04:05Z","anchor":"cheap",
          "decision":"disavow","in_disavow_file":true,
          "reasons":[{"text":"Spam score 80"},{"text":"Many links from one site"}]},
         {"domain":"odd.net","toxic_score":40,"level":"weird","decision":"Keep"},)" +
      items(24, R"({"domain":"f#.com","level":"fine","decision":"keep","anchor":""})");
  Streams s;
  ASSERT_TRUE(renderBacklinks(s.make(), R"({"target":"ex.com","audit":{"sites_checked":26,
      "coverage":"The 26 sites with the most links.","counts":{"toxic":1,"review":0,"fine":24},
      "sites":[)" + sites + R"(],"decisions":{"disavow":1,"keep":4,"disavow_elsewhere":2},
      "disavow_sites":3,"disavow_file":"domain:spam.biz\n","note":"Review before uploading."},
      "results":{"audit":{"status":"MEASURED","total_count":26}}})"));
  const std::string text = s.out.str();
  // The text is cut at the first generated row, leaving the header and the two handwritten sites.
  // An unknown level leaves its column blank, while an unknown decision prints "-". The cut also
  // relies on an absent toxic_score printing as 0, not "-"; if that changed, find would give npos
  // and the whole text would be compared and fail.
  EXPECT_EQ(text.substr(0, text.find("  0     Fine")),
            "\nex.com — Backlink audit\n"
            "  Toxic 1 · Review 0 · Fine 24 (26 sites checked)\n"
            "  The 26 sites with the most links.\n"
            "  Score Level  Spam  Strength    Links First seen Choice   Site [link text]\n"
            "  92    Toxic  80    1           1,200 2025-01-02 Disavow  spam.biz [cheap]\n"
            "        - Spam score 80\n"
            "        - Many links from one site\n"
            "  40           -     -               - -          -        odd.net [-]\n");
  // f23.com is the 25th row, after the two handwritten sites. The 3 marked Disavow are 1 from
  // "disavow" plus 2 from "disavow_elsewhere", so choices for sites outside this list count as
  // well.
  EXPECT_NE(text.find("f23.com [-]\n"
                      "  … 1 more sites in this answer (--json shows them all)\n"
                      "  Disavow file: 3 sites (3 marked Disavow, 4 marked Keep left out); print "
                      "it with --disavow.\n"
                      "  Review before uploading.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("f24.com"), std::string::npos);
  // The audit view has a total_count of 26, but the line about index rows must stay out of this
  // section.
  EXPECT_EQ(text.find("rows in the index"), std::string::npos);
}

// A null audit prints a single sentence, while an audit object with no sites still prints the
// counts and column heads. Choices that could not be read take priority over a disavow_sites of 3:
// no file size is given, since the file depends on those choices.
TEST(RenderBacklinks, AuditDisavowLine) {
  struct Case {
    std::string audit, want;
  } cases[] = {
      {"null", "  The audit list holds no linking sites.\n"},
      {R"({"decisions_unavailable":true,"disavow_sites":3})",
       "  Toxic 0 · Review 0 · Fine 0 (0 sites checked)\n"
       "  Score Level  Spam  Strength    Links First seen Choice   Site [link text]\n"
       "  No disavow file: your saved Disavow and Keep choices could not be read just now; try "
       "again in a minute.\n"},
      {R"({"sites_checked":4})",
       "  Toxic 0 · Review 0 · Fine 0 (4 sites checked)\n"
       "  Score Level  Spam  Strength    Links First seen Choice   Site [link text]\n"
       "  Disavow file: no site is in it (no toxic site, none marked Disavow).\n"},
  };
  for (const Case& c : cases) {
    Streams s;
    ASSERT_TRUE(renderBacklinks(s.make(), R"({"target":"ex.com","audit":)" + c.audit +
                                              R"(,"results":{"audit":{"status":"MEASURED"}}})"));
    EXPECT_EQ(s.out.str(), "\nex.com — Backlink audit\n" + c.want) << c.audit;
  }
}

// One wrong type anywhere rejects the whole answer, even in a part the called function would not
// print: a bad profile also stops the disavow file. Counts must be whole numbers, so 1.5 fails,
// and a null "results" is treated like an absent one, whereas an empty object is accepted.
TEST(RenderBacklinks, AnswersThatDoNotDecodePrintNothing) {
  const std::string cases[] = {
      "",
      "{",
      R"({"target":"ex.com"})",
      R"({"results":null})",
      R"({"results":{"summary":{"status":"MEASURED","summary":{"backlinks":1.5}}}})",
      R"({"results":{"summary":{"status":"MEASURED","fetched_at":"yesterday"}}})",
      R"({"results":{"backlinks":{"links":[{"dofollow":"yes"}]}}})",
      R"({"results":{},"audit":{"sites":[{"reasons":"none"}]}})",
      R"({"results":{},"profile":{"tlds":{"rows":{}}}})",
      R"({"results":{},"credits_to_measure":2.5})",
  };
  for (const std::string& data : cases) {
    Streams s;
    EXPECT_FALSE(renderBacklinks(s.make(), data)) << data;
    std::string missing;
    EXPECT_FALSE(renderDisavowFile(s.make(), data, missing)) << data;
    // An empty `missing` together with false means the answer was unreadable; a filled one comes
    // with true. Callers need both to tell the cases apart.
    EXPECT_EQ(missing, "") << data;
    // Both functions wrote to the same streams, so this one check covers the two calls and both
    // outputs.
    EXPECT_EQ(s.out.str() + s.err.str(), "") << data;
  }
}

// The return value is true in all these cases, even where no file can be made, because the answer
// itself decoded. The escapes inside the raw strings are JSON escapes, turned into characters by
// the decoder and not by the C++ compiler.
TEST(RenderDisavowFile, PrintsOnlyTheFileOrSaysWhyThereIsNone) {
  // The reason carries no newline, unlike the note for an empty file, because it is handed back to
  // the command instead of being printed.
  const std::string unread =
      "No disavow file: your saved Disavow and Keep choices could not be read just now; try "
      "again in a minute.";
  // The first two cases fix how the file text is written: "\r\n" becomes "\n", the escape
  // character is dropped but the "[0m" after it stays, and no newline is added at the end.
  // Unreadable choices win even when a file text is present. A view's message gets a full stop
  // only if it has none, so "Not bought" gains one and "yet.." stays as it is.
  struct Case {
    std::string data, out, err, missing;
  } cases[] = {
      {R"({"results":{},"audit":{"disavow_file":"# from the audit\r\ndomain:spam.biz\ndomain:x.io"}})",
       "# from the audit\ndomain:spam.biz\ndomain:x.io", "", ""},
      {R"({"results":{},"audit":{"disavow_file":"domain:spam.biz\n\u001b[0m"}})",
       "domain:spam.biz\n[0m", "", ""},
      // Empty by right: a note, and no failure.
      {R"({"results":{},"audit":{}})", "",
       "No disavow file: no site is in it (no toxic site, none marked Disavow).\n", ""},
      // No file can be made: nothing printed, the reason for the command to fail with.
      {R"({"results":{},"audit":{"decisions_unavailable":true,"disavow_file":"domain:a.b\n"}})", "",
       "", unread},
      {R"({"results":{"audit":{"status":"NOT_STORED","message":"The audit is not bought yet.."}}})",
       "", "", "No disavow file: The audit is not bought yet.."},
      {R"({"results":{"audit":{"status":"NOT_STORED","message":"The audit is not bought yet."}}})",
       "", "", "No disavow file: The audit is not bought yet."},
      {R"({"results":{"audit":{"status":"NOT_STORED","message":"Not bought"}}})", "", "",
       "No disavow file: Not bought."},
      {R"({"results":{"audit":{"status":"NOT_STORED"}}})", "", "",
       "No disavow file: the audit list is not stored yet."},
      {R"({"results":{}})", "", "", "No disavow file: the audit list is not stored yet."},
  };
  for (const Case& c : cases) {
    Streams s;
    std::string missing;
    ASSERT_TRUE(renderDisavowFile(s.make(), c.data, missing)) << c.data;
    EXPECT_EQ(s.out.str(), c.out) << c.data;
    EXPECT_EQ(s.err.str(), c.err) << c.data;
    EXPECT_EQ(missing, c.missing) << c.data;
  }
}

}  // namespace
}  // namespace tessolvane
