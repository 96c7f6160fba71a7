/*
 * Feeds JSON answers to renderDomain, compares what it writes with the expected text, and then
 * checks the small cell helpers directly. Each render test takes an output from a Streams object,
 * whose out receives the report and whose err receives the source and credits line, so the two can
 * be checked apart. Long answers are built in loops to go past the row limits. Many expectations
 * are whole reports, so a changed column width, trailing space or rounding rule fails them, while
 * the long tables are searched for fragments.
 */
#include "cmd/tessolvane/render/domain.hpp"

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

// A list of n keyword rows "kw1".."kwn".
std::string keywordRows(int n) {
  std::string rows;
  for (int i = 1; i <= n; ++i) {
    // The comma goes before each row but the first, because JSON allows none before the first or
    // after the last.
    if (i > 1) rows += ",";
    // The row number is also the position and the end of the URL, so a test can tell from the last
    // address printed where a table was cut.
    rows += R"({"keyword":"kw)" + std::to_string(i) + R"(","position":)" + std::to_string(i) +
            R"(,"url":"https://ex.com/)" + std::to_string(i) + R"("})";
  }
  return rows;
}

// The answer gives top_pages before keywords, yet the report must print keywords first: the order
// on screen is the report's own and not the answer's.
TEST(RenderDomain, OverviewPrintsKeywordsAndTopPages) {
  const std::string data = R"({
    "target": "example.com",
    "results": {
      "top_pages": {"status": "MEASURED", "total_count": 1200,
        "fetched_at": "2026-03-05T09:07:00Z", "cached": true,
        "request": {"country": "GB"},
        "top_pages": [{"url": "https://example.com/", "keywords": 1500, "traffic": 8200.5},
                      {"url": "https://example.com/b", "keywords": null}]},
      "keywords": {"status": "MEASURED", "total_count": 12345,
        "fetched_at": "2026-03-05T09:07:59Z",
        "request": {"country": "GB", "language": "en"},
        "domain": {"keywords": 12345, "traffic": 45678.4, "traffic_value_usd": 0.5,
                   "pos_1": 10, "pos_2_3": 20, "pos_4_10": 300, "pos_11_20": 4000,
                   "pos_21_100": 8015, "down": 7},
        "brand": {"name": "Ex\"ample", "keywords": 40, "branded_keywords": 12,
                  "branded_share": 31.25},
        "keywords": [
          {"keyword": "example shoes", "position": 1, "url": "https://example.com/shoes",
           "search_volume": 22000, "cpc": 1.5, "difficulty": 45, "traffic": 6820.7,
           "change": "up", "places_moved": 3, "branded": true},
          {"keyword": "cheap boots", "position": 14, "url": "https://example.com/boots",
           "change": "down"}
        ]}
    },
    "accounting": {"credits_used": 100}
  })";
  Streams s;
  ASSERT_TRUE(renderDomain(s.make(), data));
  // Whole-number cells round a half up, so 0.5 prints as 1 and 8200.5 as 8,201, while the share of
  // 31.25 becomes 31.2%. The answer has no "new" or "up" count, so both show "-" next to 7 down.
  // The quote inside the brand name comes out escaped, and the seconds of fetched_at are dropped.
  EXPECT_EQ(s.out.str(),
            "\n"
            "example.com — Keywords (GB, en)\n"
            "  Organic traffic (est./mo)        45,678\n"
            "  Ranked keywords (top 100)        12,345\n"
            "  Traffic value (USD/mo)                1\n"
            "  Positions 1 / 2-3 / 4-10 / 11-20 / 21-100 10 / 20 / 300 / 4,000 / 8,015\n"
            "  Since the previous check   - new / - up / 7 down (lost: --view lost_keywords)\n"
            "  Branded (holds \"Ex\\\"ample\"): 12 of these 40 keywords, 31.2% of their visits.\n"
            "  Pos   Move    Volume  Traffic    KD     CPC  Keyword                          URL\n"
            "  1       +3    22,000    6,821    45    1.50  example shoes (b)                "
            "https://example.com/shoes\n"
            "  14    down         -        -     -       -  cheap boots                      "
            "https://example.com/boots\n"
            "  12,345 rows in Labs for this view.\n"
            "  Updated 2026-03-05 09:07 UTC (measured now).\n"
            "\n"
            "example.com — Top pages (GB)\n"
            "   Traffic  Keywords  Page\n"
            "     8,201     1,500  https://example.com/\n"
            "         -         -  https://example.com/b\n"
            "  1,200 rows in Labs for this view.\n"
            "  Updated 2026-03-05 09:07 UTC (from the shared cache).\n");
  // The source and the cost go to err, so out holds the report alone and can be piped or saved
  // without them.
  EXPECT_EQ(s.err.str(), "Source: DataForSEO Labs (traffic is an estimate). Credits used: 100.\n");
}

// Both tables get 30 rows against a limit of 25, which leaves 5 for the closing "more" line.
TEST(RenderDomain, TablesStopAtTwentyFiveRows) {
  std::string markets;
  for (int i = 1; i <= 30; ++i) {
    if (i > 1) markets += ",";
    // The first market has no country name, only a location code, so its cell falls back to "loc
    // 2826". The others have a country but no keyword count, which must show as "-" and not as 0.
    markets += i == 1 ? R"({"country":"","location_code":2826,"language":"en","keywords":5})"
                      : R"({"country":"DE","language":"de"})";
  }
  const std::string data = R"({"target":"ex.com","results":{
      "keyword_gap":{"status":"MEASURED","request":{"compare_to":"mine.com"},"keywords":[)" +
                           keywordRows(30) + R"(]},
      "countries":{"status":"MEASURED","markets":[)" +
                           markets + R"(]}}})";
  Streams s;
  ASSERT_TRUE(renderDomain(s.make(), data));
  const std::string text = s.out.str();
  // The request's compare_to supplies the domain named in the heading. Without it the heading is
  // just "Keyword gap", as the test of the other statuses shows.
  EXPECT_NE(
      text.find("\nex.com — Keywords it ranks for that mine.com does not\n"
                "  Pos     Volume  Traffic    KD     CPC  Keyword                          URL\n"
                "  1            -        -     -       -  kw1                              "
                "https://ex.com/1\n"),
      std::string::npos)
      << text;
  // The fragment starts inside row 25, so it also proves that the "more" line follows that row
  // directly. 30 - 25 gives the 5.
  EXPECT_NE(text.find("https://ex.com/25\n"
                      "  … 5 more rows in this answer (--json shows them all)\n"),
            std::string::npos)
      << text;
  // kw26 is the first row past the limit, so finding it would mean the table ran on too long.
  EXPECT_EQ(text.find("kw26"), std::string::npos);
  EXPECT_NE(text.find("  Market   Lang      Keywords      Traffic   Share\n"
                      "  loc 2826 en               5            -       -\n"
                      "  DE       de               -            -       -\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  … 5 more markets in this answer (--json shows them all)\n"),
            std::string::npos);
}

TEST(RenderDomain, StatusesOtherThanMeasured) {
  // NO_DATA is answered in two ways. The competitors view prints the answer's own message, while
  // keywords, keyword_gap and countries print fixed sentences, so "whatever it says" must not
  // appear in the output.
  const std::string data = R"({"target":"ex.com","results":{
      "competitors":{"status":"NO_DATA","message":"labs has no competitors here",
                     "total_count":5,"fetched_at":"2026-03-05T09:07:00Z"},
      "keywords":{"status":"NO_DATA","message":"whatever it says"},
      "keyword_gap":{"status":"NO_DATA"},
      "countries":{"status":"NO_DATA"},
      "top_pages":{"status":"NOT_STORED","message":"Not stored: ask with measure to buy it"},
      "lost_keywords":{"status":"NOT_STORED"},
      "ads":{"status":"NOT_STORED","message":"confirm purchase with measure=true; ask with measure to buy it"}
    },"credits_to_measure":50,"purchase_refused":{"message":"the plan allows no more"}})";
  Streams s;
  ASSERT_TRUE(renderDomain(s.make(), data));
  // The competitors message gains a capital and a full stop, and that view's total_count and
  // fetched_at are left out. In NOT_STORED messages the phrases about measure turn into advice on
  // the --stored option, twice in the ads message because it holds both phrases. A NOT_STORED view
  // without a message reads "Not measured."
  EXPECT_EQ(s.out.str(),
            "\nex.com — Keywords\n"
            "  Not enough data: DataForSEO Labs has not seen this domain rank in Google's top 100 "
            "here.\n"
            "\nex.com — Top pages\n"
            "  Not stored: run the command without --stored to buy it\n"
            "\nex.com — Lost keywords (ranked at the previous check, not at the latest)\n"
            "  Not measured.\n"
            "\nex.com — Keyword gap\n"
            "  Not enough data: DataForSEO Labs holds no keyword this domain ranks for here that "
            "yours does not.\n"
            "\nex.com — Organic competitors (most shared keywords first)\n"
            "  Labs has no competitors here.\n"
            "\nex.com — Keywords and visits by market\n"
            "  Not enough data: DataForSEO Labs has not seen this domain rank in Google's top 100 "
            "here.\n"
            "\nex.com — Google search ads (Google's Ads Transparency Center)\n"
            "  run the command without --stored to buy it; run the command without --stored to "
            "buy it\n");
  // The refused purchase is reported first, with a full stop added. The answer has no accounting,
  // so the credits used show "-", yet the price of measuring the missing views is known and still
  // printed.
  EXPECT_EQ(s.err.str(),
            "Nothing more was bought: the plan allows no more.\n"
            "Source: DataForSEO Labs (traffic is an estimate). Credits used: -; measuring what is "
            "missing costs 50.\n");
}

TEST(RenderDomain, FreshnessNotes) {
  // Each case adds members to the same view and names the note they must give. A stale copy
  // outranks the cached flag, one day is singular, and age_days without stale changes nothing: the
  // figures still count as measured now.
  struct Case {
    std::string members, want;
  } cases[] = {
      {R"("stale":true,"age_days":1,"cached":true)",
       "an older kept copy, 1 day old; run without --stored to buy today's figures"},
      {R"("stale":true,"age_days":12)",
       "an older kept copy, 12 days old; run without --stored to buy today's figures"},
      {R"("cached":true)", "from the shared cache"},
      {R"("age_days":3)", "measured now"},
  };
  for (const Case& c : cases) {
    Streams s;
    // The time carries an offset, so 23:59:59+02:00 must print as 21:59 UTC, with the seconds
    // dropped and not rounded up. The JSON before the members ends in a comma, so a case with
    // empty members would not parse.
    ASSERT_TRUE(renderDomain(
        s.make(),
        R"({"results":{"top_pages":{"status":"MEASURED","fetched_at":"2026-01-02T23:59:59+02:00",)" +
            c.members + "}}}"));
    // The answer has no target, so the heading starts with the space before its dash. The page
    // table prints its column line even with no rows.
    EXPECT_EQ(s.out.str(),
              "\n — Top pages\n"
              "   Traffic  Keywords  Page\n"
              "  Updated 2026-01-02 21:59 UTC (" +
                  c.want + ").\n")
        << c.members;
  }
}

TEST(RenderDomain, PartialMessageFollowsTheFreshnessLines) {
  Streams s;
  // An empty lost_keywords list prints a sentence in place of the table. The total of 0 is still
  // shown because the answer gives it, the missing fetched_at leaves out the "Updated" line, and
  // the partial message comes last.
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"ex.com","results":{"lost_keywords":{
      "status":"MEASURED","partial":true,"message":"Only the first 1000 rows.","total_count":0}}})"));
  EXPECT_EQ(s.out.str(),
            "\nex.com — Lost keywords (ranked at the previous check, not at the latest)\n"
            "  No lost keywords: every keyword it ranked for at the previous checks still ranks.\n"
            "  0 rows in Labs for this view.\n"
            "  Only the first 1000 rows.\n");
}

TEST(RenderDomain, LostKeywordsAndCompetitorsTables) {
  Streams s;
  // The second keyword's checked_at is not a timestamp. That costs only its cell, which shows "-",
  // whereas a bad fetched_at on a view makes the whole answer undecodable.
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"ex.com","results":{
    "lost_keywords":{"status":"MEASURED","keywords":[{"keyword":"old term","position":8,
      "url":"https://ex.com/o","search_volume":1000,"difficulty":12,"cpc":0.125,
      "checked_at":"2026-02-01T10:00:00Z"},{"keyword":"x","checked_at":"yesterday"}]},
    "competitors":{"status":"MEASURED","competitors":[{"domain":"rival.com","shared_keywords":1234,
      "shared_percent":12.34,"average_position":4.25,"shared_traffic":99.5,"keywords":50000,
      "traffic":1e6,"closeness":7},{"domain":"bare.com"}]}}})"));
  // Exact halves in the decimal cells go to the even digit, so 0.125 gives 0.12 and 4.25 gives
  // 4.2, but the whole-number cell turns 99.5 into 100. The keyword without a URL still gets its
  // column padding, so the spaces at the end of that row are part of the expected text.
  EXPECT_EQ(
      s.out.str(),
      "\nex.com — Lost keywords (ranked at the previous check, not at the latest)\n"
      "  Last pos     Volume    KD     CPC  Lost by     Keyword                          URL\n"
      "  8             1,000    12    0.12  2026-02-01  old term                         "
      "https://ex.com/o\n"
      "  -                 -     -       -  -           x                                \n"
      "\nex.com — Organic competitors (most shared keywords first)\n"
      "  Competitor                       Shared Of yours  Avg pos Its visits Its keywords  Its "
      "traffic Like you\n"
      "  rival.com                         1,234   12.3%      4.2       100       50,000    "
      "1,000,000     7.0%\n"
      "  bare.com                              -       -        -         -            -         "
      "   -        -\n"
      "  Shared: keywords both rank for in the top 100; Avg pos and Its visits: the competitor's "
      "on them.\n"
      "  Like you: shared keywords as a share of every keyword either site ranks for (high = same "
      "size, same searches).\n");
}

TEST(RenderDomain, SourceAndCreditsLine) {
  // The source depends on which views the answer holds. Ads alone or google_checks alone name
  // their own source; ads together with keywords, an unknown view or no view at all name
  // DataForSEO Labs.
  struct Case {
    std::string results;
    bool runningTotal, replay;
    std::string want;
  } cases[] = {
      {R"({"ads":{"status":"NOT_STORED"}})", false, false,
       "Source: Google's Ads Transparency Center, via DataForSEO. Credits used: 15.\n"},
      {R"({"ads":{"status":"NOT_STORED"},"keywords":{"status":"NOT_STORED"}})", false, false,
       "Source: DataForSEO Labs (traffic is an estimate). Credits used: 15.\n"},
      {R"({"google_checks":{"status":"NOT_STORED"}})", false, false,
       "Source: Tessolvane's own Google checks (real positions, each dated). Credits used: 15.\n"},
      {R"({"elsewhere":{"status":"NOT_STORED"}})", true, false,
       "Source: DataForSEO Labs (traffic is an estimate); measuring what is missing costs 50.\n"},
      {R"({})", false, true, "Source: DataForSEO Labs (traffic is an estimate).\n"},
  };
  for (const Case& c : cases) {
    Streams s;
    output o = s.make();
    // With a running total set, the line must leave out this call's credits, which are added to
    // the sum instead.
    if (c.runningTotal) o.credits = std::make_shared<creditSum>();
    // With this billing record the line drops its credits part, although the answer itself reports
    // 15 used.
    if (c.replay) o.billing = std::make_shared<callBilling>(callBilling{0, true});
    // Only the running-total case gets a price for the missing views, which shows that the price
    // is printed even when the credits used are not.
    std::string extra = c.runningTotal ? R"(,"credits_to_measure":50)" : "";
    ASSERT_TRUE(renderDomain(
        o, R"({"results":)" + c.results + R"(,"accounting":{"credits_used":15})" + extra + "}"));
    EXPECT_EQ(s.err.str(), c.want) << c.results;
    if (c.runningTotal) {
      // The test keeps its own hold on the sum through o, so it can read it after the call: 15
      // credits from one call.
      EXPECT_EQ(o.credits->total, 15);
      EXPECT_EQ(o.credits->calls, 1);
    }
  }
}

TEST(RenderDomain, QuietStillCountsTheCallInTheRunningTotal) {
  Streams s;
  // The true argument makes the output quiet. That must silence the closing line on err without
  // skipping the addition to the running total, or a quiet call would be missing from the sum.
  output o = s.make(true);
  o.credits = std::make_shared<creditSum>();
  ASSERT_TRUE(renderDomain(o, R"({"results":{},"accounting":{"credits_used":50}})"));
  EXPECT_EQ(s.err.str(), "");
  EXPECT_EQ(o.credits->total, 50);
}

TEST(RenderDomain, EmptyResultsPrintOnlyTheWarningAndTheClosingLine) {
  Streams s;
  // The site check found nothing at this host, so a warning with both suggestions, joined by a
  // comma, goes to out. With no views in the answer nothing follows it there, and err still gets
  // its closing line.
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"exmaple.com","results":{},
      "site_check":{"found":false,"host":"exmaple.com","message":"exmaple.com does not answer",
                    "did_you_mean":["example.com","exmaple.org"]}})"));
  EXPECT_EQ(s.out.str(),
            "\nWarning: exmaple.com does not answer\n  Try: example.com, exmaple.org\n");
  EXPECT_EQ(s.err.str(), "Source: DataForSEO Labs (traffic is an estimate). Credits used: -.\n");
}

TEST(RenderDomain, AnswersThatDoNotDecodePrintNothing) {
  // The results member is required and must be an object, so a missing one, null and an array all
  // fail. The target may be absent, as other tests show, but may not be a number. A position has
  // to be a whole number, and fetched_at a real timestamp. One bad value deep inside a single view
  // is enough to refuse the whole answer.
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "null",
      R"({"target":"ex.com"})",
      R"({"results":null})",
      R"({"results":[]})",
      R"({"target":5,"results":{}})",
      R"({"results":{"keywords":{"status":"MEASURED","keywords":[{"position":1.5}]}}})",
      R"({"results":{"keywords":{"status":"MEASURED","fetched_at":"5 March"}}})",
      R"({"results":{"keywords":7}})",
      R"({"results":{"unknown_view":{"status":3}}})",
      R"({"results":{},"accounting":{"credits_used":"ten"}})",
      R"({"results":{},"site_check":{"found":"no"}})",
  };
  for (const std::string& data : cases) {
    Streams s;
    EXPECT_FALSE(renderDomain(s.make(), data)) << data;
    // Joining both streams checks them at once. It also shows that decoding finishes before
    // printing starts, since the cases with a valid target and a bad view would otherwise leave
    // half a report behind.
    EXPECT_EQ(s.out.str() + s.err.str(), "") << data;
  }
}

TEST(RenderDomain, TextFromTheAnswerIsMadeTerminalSafe) {
  Streams s;
  // The JSON escapes decode to the ESC and BEL control characters, which must be dropped. The
  // printable "[2J" stays as plain text, but without its ESC a terminal no longer takes it as an
  // order to clear the screen.
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"ex\u001b[2J.com","results":{
      "top_pages":{"status":"MEASURED","top_pages":[{"url":"https://ex.com/\u0007a"}]}}})"));
  EXPECT_EQ(s.out.str(),
            "\nex[2J.com — Top pages\n"
            "   Traffic  Keywords  Page\n"
            "         -         -  https://ex.com/a\n");
}

TEST(RenderDomain, AdsView) {
  std::string ads;
  for (int i = 1; i <= 30; ++i) {
    if (i > 1) ads += ",";
    // i % 9 + 1 stays between 1 and 9, so the fixed "0" in front of it gives a two-digit day: i =
    // 2 makes 2026-01-03 and i = 9 makes 2026-01-01.
    ads += R"({"advertiser":"Example Ltd","format":"text","first_shown":"2026-01-0)" +
           std::to_string(i % 9 + 1) + R"(T10:00:00Z","google_url":"https://g.co/)" +
           std::to_string(i) + R"("})";
  }
  std::string advertisers;
  for (int i = 1; i <= 8; ++i) {
    if (i > 1) advertisers += ",";
    // Only the first advertiser has the verified member. The others leave it out, and their lines
    // must then carry no mark.
    advertisers += R"({"name":"Adv )" + std::to_string(i) + R"(","ads":)" + std::to_string(i * 10) +
                   (i == 1 ? R"(,"verified":true})" : "}");
  }
  Streams s;
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"ex.com","results":{"ads":{"status":"MEASURED",
      "ads_summary":{"google_count":1200,"read":30,"shown_recently":4,"recent_days":30,
      "advertisers":[)" + advertisers + R"(]},"ads":[)" +
                                         ads + "]}}}"));
  const std::string text = s.out.str();
  // The text is cut before the first ad row, whose format cell is "text", leaving the summary and
  // the column line. Eight advertisers were given and five are listed, with no note about the
  // other three.
  EXPECT_EQ(text.substr(0, text.find("  text ")),
            "\nex.com — Google search ads (Google's Ads Transparency Center)\n"
            "  Google lists about 1,200 search ads that send people to it; 30 newest read, 4 shown "
            "in the last 30 days.\n"
            "     10 ads  Adv 1 (verified)\n"
            "     20 ads  Adv 2\n"
            "     30 ads  Adv 3\n"
            "     40 ads  Adv 4\n"
            "     50 ads  Adv 5\n"
            "  Format First shown Last shown  Advertiser                   On Google\n");
  // This is the row for i = 2. It has no last_shown, so that cell is "-".
  EXPECT_NE(text.find("  text   2026-01-03  -           Example Ltd                  "
                      "https://g.co/2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("https://g.co/25\n  … 5 more ads in this answer (--json shows them all)\n"),
            std::string::npos);

  // With neither a summary nor any ads, the sentence about Google's count and the advertiser list
  // disappear, but the column line stays.
  Streams bare;
  ASSERT_TRUE(
      renderDomain(bare.make(), R"({"target":"ex.com","results":{"ads":{"status":"MEASURED"}}})"));
  EXPECT_EQ(bare.out.str(),
            "\nex.com — Google search ads (Google's Ads Transparency Center)\n"
            "  Format First shown Last shown  Advertiser                   On "
            "Google\n");
}

TEST(RenderDomain, PaidViews) {
  std::string rivals;
  for (int i = 1; i <= 30; ++i) {
    if (i > 1) rivals += ",";
    rivals += R"({"domain":"r)" + std::to_string(i) + R"(.com","shared_keywords":3})";
  }
  Streams s;
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"ex.com","results":{
    "paid_keywords":{"status":"MEASURED",
      "paid":{"keywords":321,"traffic":1500.49},
      "paid_keywords":[{"keyword":"buy shoes","ad_position":2,"search_volume":900,"cpc":2,
        "clicks":12.5,"headline":"Shoes at Ex"},{"keyword":"boots"}],
      "ad_copies":[{"headline":"Shoes at Ex","description":"d","keywords":4}]},
    "paid_competitors":{"status":"MEASURED","competitors":[)" +
                                         rivals + "]}}}"));
  const std::string text = s.out.str();
  // Cutting before the first rival leaves the whole paid_keywords view plus the next heading.
  // Clicks of 12.5 round to 13 and 1500.49 to 1,500. The missing cost, and all that "boots" lacks,
  // show as "-". An ad copy prints only its keyword count and headline, not its description.
  EXPECT_EQ(text.substr(0, text.find("  r1.com")),
            "\nex.com — Keywords its ads were seen on (DataForSEO Labs, a sample)\n"
            "  Keywords its ads were seen on           321\n"
            "  Clicks from them (est./mo)            1,500\n"
            "  Their cost (est. USD/mo)                  -\n"
            "  Ad     Volume     CPC   Clicks  Keyword                          Headline\n"
            "  2         900    2.00       13  buy shoes                        Shoes at Ex\n"
            "  -           -       -        -  boots                            -\n"
            "  Ad copy (1 different ads; --json shows each one's text):\n"
            "    4 keyword(s)  Shoes at Ex\n"
            "  Labs sees ads only on the Google pages it collects: --view ads gives Google's own "
            "count of its ads.\n"
            "\nex.com — Other advertisers on its paid keywords\n"
            "  Advertiser                       Shared   Avg ad  Its paid kw   Its clicks\n");
  EXPECT_NE(
      text.find("  r25.com                               3        -            -            -\n"
                "  Shared: paid keywords both were seen advertising on; Avg ad: its average "
                "place among the ads.\n"),
      std::string::npos)
      << text;
  // This table also stops at 25 rows.
  EXPECT_EQ(text.find("r26.com"), std::string::npos);
  // Unlike the keyword, market and ads tables, this one does not say how many rows it left out.
  // The search covers the whole text, so the word "more" may not turn up anywhere in either paid
  // view.
  EXPECT_EQ(text.find("more"), std::string::npos);
}

TEST(RenderDomain, GoogleChecksView) {
  std::string trend;
  for (int d = 1; d <= 10; ++d) {
    if (d > 1) trend += ",";
    // Days below 10 get a leading zero and day 10 does not, which keeps each date at ten
    // characters. Day 10 is also the one without an average position.
    trend += R"({"day":"2026-03-)" + std::string(d < 10 ? "0" : "") + std::to_string(d) +
             R"(","checked":10,"seen":)" + std::to_string(d) + R"(,"top10":1)" +
             (d == 10 ? "}" : R"(,"average_position":5.25})");
  }
  Streams s;
  // The three searches stand for three states. Red has a place now and before; blue has a place
  // now, an empty URL and only the date of the earlier check; green has no place now, so its row
  // must use the depth and the last sighting.
  ASSERT_TRUE(renderDomain(s.make(), R"({"target":"ex.com","results":{"google_checks":{
    "status":"MEASURED","total_count":3,"on_latest_check":2,"fetched_at":"2026-03-10T08:05:00Z",
    "request":{"country":"GB"},
    "searches":[
      {"keyword":"red shoes","device":"mobile","location":"Manchester,England,United Kingdom",
       "position":3,"url":"https://ex.com/red","checked_at":"2026-03-10T07:00:00Z",
       "previous_position":7,"previous_at":"2026-03-05T07:00:00Z",
       "search_console":{"listed":true,"clicks":12.4,"impressions":300,"position":4.04}},
      {"keyword":"blue shoes","device":"desktop","position":2,"url":"",
       "previous_at":"2026-03-09T07:00:00Z","search_console":{"listed":false,"clicks":1}},
      {"keyword":"green shoes","device":"desktop","depth":100,"last_seen_position":14,
       "last_seen_at":"2026-02-20T07:00:00Z","previous_position":4,"previous_at":"2026-03-01T00:00:00Z"}
    ],
    "search_console":{"status":"MEASURED","project_name":"Ex","country":"GB","start":"2026-02-01",
      "end":"2026-02-28","matched":1,"clicks":40,"impressions":1234.5,
      "not_checked":[{"query":"ex shop","clicks":3,"impressions":90,"position":2.25}]},
    "trend":[)" + trend + R"(],
    "competitors":[{"domain":"rival.com","searches":2,"ahead_on":1,"average_position":3,
      "your_average_position":4.5}],"competitor_searches":2}}})"));
  // Red goes from 7 to 3, which is up 4, and blue counts as new; green had a place before but has
  // none now, so the sentence on moves leaves it out. The location is cut at its first comma. Blue
  // is not listed in Search Console, so only red gets a row there. Of ten trend days the last
  // seven print, 4 to 10 March. The time at the end reads "Latest check" instead of "Updated".
  EXPECT_EQ(
      s.out.str(),
      "\nex.com — Seen in Tessolvane's own Google checks (free) (GB)\n"
      "  3 searches showed it; 2 of them on their latest check.\n"
      "  Pos  Checked     Where                    Keyword                          Page\n"
      "  3    2026-03-10  mobile, Manchester       red shoes                        "
      "https://ex.com/red\n"
      "  2    -           desktop                  blue shoes                       (Google gave "
      "no address on this check)\n"
      "  -    -           desktop                  green shoes                      not in its "
      "top 100; last #14 on 2026-02-20\n"
      "  From Google pages Tessolvane fetched: your organization's searches and rank checks, and "
      "searches 5+ organizations made. A sample, not every keyword.\n"
      "  Since the check before: red shoes up 4 since 5 Mar; blue shoes new since 9 Mar.\n"
      "\n  Your Search Console (project Ex, searches made in GB, 2026-02-01 to 2026-02-28, all "
      "devices):\n"
      "  40 clicks, 1,235 times shown in all; 1 of the searches above is in its top 500.\n"
      "  Search                             Clicks    Shown  Avg pos\n"
      "  red shoes                              12      300      4.0\n"
      "  Search Console searches not above (most shown first): ex shop (90 shown, avg #2.2).\n"
      "  Track them in Rank tracking to see your real Google position for each.\n"
      "\n  Day by day (UTC): searches checked, showing it, in the top 10, its average position "
      "there:\n"
      "  2026-03-04    10 checked    4 showing it    1 top 10   avg 5.2\n"
      "  2026-03-05    10 checked    5 showing it    1 top 10   avg 5.2\n"
      "  2026-03-06    10 checked    6 showing it    1 top 10   avg 5.2\n"
      "  2026-03-07    10 checked    7 showing it    1 top 10   avg 5.2\n"
      "  2026-03-08    10 checked    8 showing it    1 top 10   avg 5.2\n"
      "  2026-03-09    10 checked    9 showing it    1 top 10   avg 5.2\n"
      "  2026-03-10    10 checked   10 showing it    1 top 10   avg -\n"
      "\n  Sites most often beside it on the latest checks (of 2 searches):\n"
      "  Site                             Shared  Ahead on  Its avg     Yours\n"
      "  rival.com                             2         1      3.0       4.5\n"
      "  Ahead on: shared searches where it is above this site (or this site is not on that "
      "check).\n"
      "  Latest check 2026-03-10 08:05 UTC.\n");
}

TEST(RenderDomain, GoogleChecksSmallCases) {
  // The first case has one of each thing, which calls for the singular wording. In the second the
  // missing on_latest_check means the one search is not on its latest check, and the BROKEN
  // console prints its message right after the heading. In the third a NO_DATA console keeps the
  // full heading with project and dates and puts its message below.
  struct Case {
    std::string entry, want;
  } cases[] = {
      // One day of trend, one site beside it, no searches: console totals without the match
      // count, most-shown searches.
      {R"("status":"MEASURED","total_count":1,"on_latest_check":1,
          "trend":[{"day":"2026-03-01","checked":2,"seen":1,"top10":0}],
          "competitors":[{"domain":"r.com"}],"competitor_searches":1,
          "search_console":{"status":"MEASURED","not_checked":[{"query":"q","impressions":2.5,"position":1}]})",
       "  1 search showed it; it is on its latest check.\n"
       "  Pos  Checked     Where                    Keyword                          Page\n"
       "  From Google pages Tessolvane fetched: your organization's searches and rank checks, and "
       "searches 5+ organizations made. A sample, not every keyword.\n"
       "\n  Your Search Console (project , searches made in ,  to , all devices):\n"
       "  - clicks, - times shown in all.\n"
       "  Its most-shown searches: q (3 shown, avg #1.0).\n"
       "  Track them in Rank tracking to see your real Google position for each.\n"
       "\n  Day by day (UTC): searches checked, showing it, in the top 10, its average position "
       "there:\n"
       "  2026-03-01     2 checked    1 showing it    0 top 10   avg -\n"
       "  One day of checks so far: each new day of checks adds a point.\n"
       "\n  Sites beside it on the latest check (of 1 search):\n"
       "  Site                             Shared  Ahead on  Its avg     Yours\n"
       "  r.com                                 -         -        -         -\n"
       "  Ahead on: shared searches where it is above this site (or this site is not on that "
       "check).\n"},
      {R"("status":"MEASURED","total_count":1,"search_console":{"status":"BROKEN","message":"Reconnect it."})",
       "  1 search showed it; not on its latest check.\n"
       "  Pos  Checked     Where                    Keyword                          Page\n"
       "  From Google pages Tessolvane fetched: your organization's searches and rank checks, and "
       "searches 5+ organizations made. A sample, not every keyword.\n"
       "\n  Your Search Console: Reconnect it.\n"},
      // NO_DATA with a message: the message, then the console block.
      {R"("status":"NO_DATA","message":"no check saw it",
          "search_console":{"status":"NO_DATA","message":"No clicks yet.","project_name":"P",
          "country":"GB","start":"a","end":"b"})",
       "  No check saw it.\n"
       "\n  Your Search Console (project P, searches made in GB, a to b, all devices):\n"
       "  No clicks yet.\n"},
  };
  for (const Case& c : cases) {
    Streams s;
    ASSERT_TRUE(renderDomain(s.make(), R"({"results":{"google_checks":{)" + c.entry + "}}}"))
        << c.entry;
    // These answers have no target and no request country, so the heading is the same for each
    // case and only the body is compared with want.
    EXPECT_EQ(s.out.str(), "\n — Seen in Tessolvane's own Google checks (free)\n" + c.want);
  }
}

TEST(RenderDomain, MovesStopAfterFive) {
  std::string searches;
  for (int i = 1; i <= 6; ++i) {
    if (i > 1) searches += ",";
    // Equal positions give "same as". The previous_at is not a date, so the word "later" is
    // printed as it stands where a day would go.
    searches += R"({"keyword":"k)" + std::to_string(i) +
                R"(","position":5,"previous_position":5,"previous_at":"later"})";
  }
  Streams s;
  ASSERT_TRUE(renderDomain(s.make(), R"({"results":{"google_checks":{"status":"MEASURED",
      "searches":[)" + searches + "]}}}"));
  // Six searches have a move to report and five are named. The full stop straight after k5 shows
  // that the sixth is dropped without a note.
  EXPECT_NE(s.out.str().find("  Since the check before: k1 same as later; k2 same as later; k3 "
                             "same as later; k4 same as later; k5 same as later.\n"),
            std::string::npos)
      << s.out.str();
}

TEST(DomainCells, MoveText) {
  using opt = std::optional<std::string>;
  // The sign for "down" is already in the number, so -3 prints as it is, while "up" gets a plus,
  // even for 0. "new" and "same" ignore the places. An unknown word or a missing change gives "-"
  // even when places are present.
  struct Case {
    opt change;
    std::optional<int64_t> places;
    std::string want;
  } cases[] = {
      {"up", 3, "+3"},   {"down", -3, "-3"},   {"up", 0, "+0"},      {"down", std::nullopt, "down"},
      {"new", 4, "new"}, {"same", {}, "same"}, {"sideways", 2, "-"}, {std::nullopt, 2, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(moveText(c.change, c.places), c.want);
}

TEST(DomainCells, DayOrDashAndEstimate) {
  EXPECT_EQ(dayOrDash(std::nullopt), "-");
  // The day is taken in UTC: 23:30 at offset -02:00 is 01:30 on the next day, so 5 March becomes 6
  // March.
  EXPECT_EQ(dayOrDash("2026-03-05T23:30:00-02:00"), "2026-03-06");
  // A bare date is not a full timestamp, so it gives "-" and is not passed through.
  EXPECT_EQ(dayOrDash("2026-03-05"), "-");

  // The results match adding 0.5 and dropping the fraction: 0.49 becomes 0.99 and then 0, -1.2
  // becomes -0.7 and then 0, and -2.5 becomes -2. 1e20 is larger than an int64_t can hold, so the
  // value may not go through that type on its way to text.
  struct Case {
    std::optional<double> v;
    std::string want;
  } cases[] = {
      {std::nullopt, "-"}, {0.0, "0"},
      {0.5, "1"},          {0.49, "0"},
      {1234.4, "1,234"},   {999.5, "1,000"},
      {-1.2, "0"},         {-2.5, "-2"},
      {1e6, "1,000,000"},  {1e20, "100,000,000,000,000,000,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(estimateText(c.v), c.want);
}

TEST(DomainCells, GoogleCheckMoveAndCountLine) {
  // The arguments are the place now, the place before and the time of the earlier check. A smaller
  // place is better, so going from 7 to 3 is up 4, and the day prints without a leading zero.
  EXPECT_EQ(googleCheckMove(3, 7, "2026-03-05T07:00:00Z"), "up 4 since 5 Mar");
  EXPECT_EQ(googleCheckMove(7, 3, "2026-03-05T07:00:00Z"), "down 4 since 5 Mar");
  EXPECT_EQ(googleCheckMove(3, 3, "2026-12-25T00:00:00Z"), "same as 25 Dec");
  // No earlier place means the site is new on this search. Text that is not a timestamp is
  // repeated unchanged after "since".
  EXPECT_EQ(googleCheckMove(3, std::nullopt, "a while ago"), "new since a while ago");

  EXPECT_EQ(googleChecksCountLine(1, 1), "1 search showed it; it is on its latest check.");
  // With a single search the line speaks of that one search, so a missing count of latest checks
  // reads as "not on its latest check" and not as "-".
  EXPECT_EQ(googleChecksCountLine(1, std::nullopt), "1 search showed it; not on its latest check.");
  EXPECT_EQ(googleChecksCountLine(2500, 1),
            "2,500 searches showed it; 1 of them on their latest check.");
  // When the total is missing too, the plural form is used and both numbers show "-".
  EXPECT_EQ(googleChecksCountLine(std::nullopt, std::nullopt),
            "- searches showed it; - of them on their latest check.");
}

}  // namespace
}  // namespace tessolvane
