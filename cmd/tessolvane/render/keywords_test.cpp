/*
 * Pins the wording of the keyword report by feeding JSON answers to renderKeywords and comparing
 * what lands on two captured streams: the report itself on out, the source, charge and price
 * sentences on err. The first half drives the whole renderer, from a full answer down to input it
 * must reject without printing. The second half fills records by hand and calls the helpers for
 * single cells and sentences, which makes edge cases cheaper to reach than through JSON. Cases
 * share no state: a new Streams is made for each rendering, because text from an earlier one would
 * break the exact comparisons.
 */
#include "cmd/tessolvane/render/keywords.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/testing/streams.hpp"

namespace tessolvane {
namespace {

using testing::Streams;

// Column heading expected above the seed, the ideas and the ideas listed apart, so one change of
// width has to be made here and in the row literals below. It is a std::string and not a char
// pointer because the tests join it to string literals with +, which two literals do not allow.
const std::string header =
    "     Volume                CPC         Comp.   KD  Intent         Keyword\n";

// Turns a literal time into the value the records hold. A bad literal is reported with
// EXPECT_TRUE, since the ASSERT macros work only in functions that return void; the default time
// is then returned just so that the caller can go on to its own comparisons.
base::Time at(std::string_view rfc3339) {
  auto t = base::parseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : base::Time{};
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, std::string_view prefix) {
  // Lines come back in printed order and without their newline, so expected values carry none. An
  // empty result means the section was not printed, which several cases below rely on.
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// One answer that fills nearly all sections at once, so the order of sections and the blank lines
// between them are checked along with the wording. The times carry offsets on purpose: 23:30 on 30
// August at -02:00 is 01:30 UTC on the 31st, and 01:00 on 1 September at +02:00 is 23:00 UTC on 31
// August, so both must print as 2026-08-31. Printing the date as written would give the 30th and
// the 1st.
TEST(RenderKeywords, FullReport) {
  const std::string answer = R"({
    "seed": "running shoes", "status": "MEASURED", "country": "GB", "language": "en",
    "provider": "DataForSEO Labs Google", "source": "auto",
    "seed_row": {"keyword": "running shoes", "search_volume": 1234567, "cpc": null,
      "competition": 0.5, "keyword_difficulty": null, "intent": "commercial",
      "status": "MEASURED", "provider": "Google Ads",
      "source_updated_at": "2026-08-30T23:30:00-02:00",
      "fetched_at": "2026-09-01T10:05:00Z", "cached": true},
    "rows": [
      {"keyword": "trail running shoes", "search_volume": 9900, "cpc": 5.891,
       "cpc_month": "2026-08", "competition": 0.914, "competition_provider": "Google Ads",
       "keyword_difficulty": 45, "intent": " ", "status": "MEASURED",
       "fetched_at": "2026-09-01T10:05:00Z", "cached": false, "competition_level": "HIGH"},
      {"keyword": "løbesko", "search_volume": null, "cpc": 1.2, "cpc_provider": "Google Ads",
       "competition": 0.33, "competition_month": "2026-07", "keyword_difficulty": 3,
       "intent": "información", "status": "NO_VOLUME"}
    ],
    "partial_rows": [
      {"keyword": "running shoes near me", "search_volume": 720, "cpc_status": "bid_range_only",
       "low_top_of_page_bid": 1.2, "high_top_of_page_bid": 3, "keyword_difficulty": 12,
       "intent": "transactional", "status": "MEASURED"}
    ],
    "partial": 2, "partial_listed": false, "hidden": 1, "total": 300, "complete": false,
    "filtered_out": 4, "rows_before_filters": 9,
    "topics": [{"topic": "trail", "label": "Trail running", "keywords": 12},
               {"topic": "kids", "label": "kids", "keywords": 3}],
    "sources": [
      {"source": "phrase", "provider": "DataForSEO Labs Google", "status": "MEASURED",
       "rows_in_table": 2, "partial": 1, "credits_used": 40, "total": 812, "complete": false},
      {"source": "related", "provider": " ", "status": "FAILED", "message": "timed out",
       "credits_used": null},
      {"source": "category", "provider": "DataForSEO Labs Categories", "status": "SKIPPED"}
    ],
    "coverage": {"rows": 2, "search_volume": 1, "cpc": 2, "competition": 2,
      "keyword_difficulty": 2, "all_figures": 1, "note": "Figures are monthly averages.",
      "partial_cpc_bid_range_only": 1, "partial_cpc_no_bid_data": 0,
      "partial_cpc_not_returned": 2, "partial_competition_not_reported": 2,
      "partial_competition_not_returned": 1},
    "history_fill": {"status": "checked", "message": "2 months had no data.",
      "window_months": 12, "asked": 3, "cpc_filled": 1, "competition_filled": 1},
    "ads_check": {"status": "partly_checked", "checked_at": "2026-09-01T01:00:00+02:00",
      "asked": 3, "answered": 2, "cpc_filled": 1, "bid_range_filled": 1,
      "competition_filled": 1},
    "accounting": {"credits_used": 52},
    "credits_to_measure": 40,
    "price": {"most": 300, "max_credits": 60, "default_cap": false, "charged": 52,
      "parts": {"list": 40, "history": 12, "top_ups": 0},
      "skipped": [{"part": "list", "source": "related", "credits": 40, "offset": 0},
                  {"part": "ads_check", "credits": 185}]},
    "search_would_buy": {"credits_most": 225,
      "lists": [{"source": "related", "credits": 40}, {"source": "auto_page", "credits": 40}],
      "lookups": 1},
    "stale": false, "fetched_at": null, "purchase_refused": null
  })";
  Streams s;
  ASSERT_TRUE(renderKeywords(s.make(), answer));
  // Details that are easy to break: a null volume prints "<10" for a NO_VOLUME row, a blank intent
  // or provider prints a dash, and the star marks a figure whose provider is Google Ads. Padding
  // counts characters and not bytes: "información" has 11 characters in 12 bytes and still gets
  // four spaces to fill 15 columns. The 3 ideas in the "Left out" line are the one listed apart
  // plus the two in "partial". The seed and the first idea share a purchase time, and the seed's
  // cached flag decides the closing words.
  EXPECT_EQ(s.out.str(),
            "Keyword research for \"running shoes\" (GB, en)\n"
            "\n"
            "Seed\n" +
                header +
                "  1,234,567                  -          0.50    -  commercial     running shoes\n"
                "  No CPC: the data source returned no figure for this keyword. Not zero.\n"
                "  No difficulty (KD): DataForSEO's keyword database does not hold this keyword "
                "yet, and Google Ads, which measured it, gives no difficulty. Run `tessolvane "
                "serp` to see who ranks for it.\n"
                "\n"
                "Ideas (2 with volume, CPC, competition and difficulty; 1 without a CPC or "
                "competition figure listed apart below; 2 with no CPC or competition in any source "
                "checked left out (drop --complete-only to list them); 1 without volume or "
                "difficulty left out; the source holds 300, raise --limit for more)\n"
                "Filters left out 4 of 9 ideas.\n"
                "Topics: Trail running (12; --topic trail), kids (3) (--topic WORD narrows to "
                "one)\n" +
                header +
                "      9,900     5.89 (2026-08)         0.91*   45  -              trail running "
                "shoes\n"
                "        <10              1.20* 0.33 (2026-07)    3  información    løbesko\n"
                "\n"
                "Ideas without a CPC or competition figure (1, not in the table above; a dash or "
                "\"no bid est.\" says which is missing)\n" +
                header +
                "        720          1.20-3.00             -   12  transactional  running shoes "
                "near me\n"
                "\n"
                "Idea sources: Google 2 in the table, 1 apart (credits 40); - timed out; "
                "Categories not read.\n"
                "\n"
                "Coverage of the table: volume 1/2, CPC 2/2, competition 2/2, difficulty 2/2; all "
                "four figures 1/2.\n"
                "Left out: 3 ideas; CPC: 1 bid range only, 0 no bid estimate reported, 2 not "
                "returned; competition: 2 not reported, 1 not returned.\n"
                "Figures are monthly averages.\n"
                "Monthly history (last 12 months): 3 ideas missing a figure looked up; 1 CPC and 1 "
                "competition figures filled from an earlier month, shown with that month.\n"
                "Monthly history: 2 months had no data.\n"
                "Google Ads check 2026-08-31: 3 keywords missing a figure asked, 2 answered; it "
                "supplied 1 CPC, 1 bid ranges and 1 competition figures (marked *).\n"
                "Data: source updated 2026-08-31; bought 2026-09-01 10:05 UTC (from the shared "
                "cache).\n");
  // Money goes to err, apart from the report. The part "top_ups" cost 0 and is not named, so 52
  // reads as list 40 plus lookup 12. The 225 is credits_most as the answer gives it, not a sum
  // worked out from the prices in the sentence, and a single lookup takes the singular "1 idea".
  EXPECT_EQ(s.err.str(),
            "Source: DataForSEO Labs Google. Credits used: 52.\n"
            "Charged 52 credits (list 40, lookup of missing figures 12). Not bought within "
            "--max-credits 60: the related list (40 credits), the Google Ads check (185 "
            "credits).\n"
            "A search with these arguments would still buy more ideas from the related searches "
            "list (40 credits), the next page of the keyword list (40 credits) and the missing CPC "
            "or competition of 1 idea, for at most 225 credits in all (--max-credits caps it).\n");

  // Quiet mode may drop the err sentences but must leave the report identical to the last
  // character, so the first run's output serves as the expected value.
  Streams quiet;
  ASSERT_TRUE(renderKeywords(quiet.make(true), answer));
  EXPECT_EQ(quiet.out.str(), s.out.str());
  EXPECT_EQ(quiet.err.str(), "");
}

// Missing figures must not look like zeros. The null volume gives a dash here and not "<10",
// because the status is MEASURED and not NO_VOLUME. The Google Ads provider adds no star to "no
// bid est.", an absent provider falls back to the general name, and absent credits print as a
// dash, which sets them apart from a real 0.
TEST(RenderKeywords, BareMeasuredAnswerShowsDashesNotZeros) {
  Streams s;
  ASSERT_TRUE(renderKeywords(s.make(), R"({"status": "MEASURED",
    "rows": [{"keyword": "x", "search_volume": null, "cpc_status": "no_bid_data",
              "cpc_provider": "Google Ads", "status": "MEASURED"}]})"));
  EXPECT_EQ(s.out.str(),
            "Keyword research for \"\" (, )\n"
            "\n"
            "Ideas (1 with search volume and difficulty)\n" +
                header + "          -        no bid est.             -    -  -              x\n");
  EXPECT_EQ(s.err.str(), "Source: DataForSEO Labs. Credits used: -.\n");
}

// The hint to raise --limit depends on a sum: shown, listed apart, left out and hidden ideas
// against "total". With 2 shown and 3 hidden out of 10, 5 are unaccounted for and the hint
// appears; with 1 + 1 + 2 out of 4 nothing remains and it does not. "complete": true replaces the
// hint even when total is 900 and one row is shown. The mere presence of "partial_rows", even
// empty, switches the wording from "search volume and difficulty" to all four figures.
TEST(RenderKeywords, IdeasLine) {
  struct Case {
    std::string members;
    std::string want;
  } cases[] = {
      {R"("rows": [{}, {}], "hidden": 3, "total": 10)",
       "Ideas (2 with search volume and difficulty; 3 without them left out; the source holds 10, "
       "raise --limit for more)"},
      {R"("rows": [{}], "hidden": 0, "total": 1)", "Ideas (1 with search volume and difficulty)"},
      {R"("rows": [{}], "total": 900, "complete": true)",
       "Ideas (1 with search volume and difficulty; every idea the source holds)"},
      // Listed apart and left out count towards what the source holds.
      {R"("rows": [{}], "partial_rows": [{}], "partial": 2, "partial_listed": false,
          "total": 4)",
       "Ideas (1 with volume, CPC, competition and difficulty; 1 without a CPC or competition "
       "figure listed apart below; 2 with no CPC or competition in any source checked left out "
       "(drop --complete-only to list them))"},
      // Without partial_listed false, "partial" is no left-out count.
      {R"("rows": [], "partial_rows": [], "partial": 2, "total": 1)",
       "Ideas (0 with volume, CPC, competition and difficulty; the source holds 1, raise --limit "
       "for more)"},
      {R"("rows": [], "partial_rows": [], "partial": 2, "partial_listed": true, "hidden": 1)",
       "Ideas (0 with volume, CPC, competition and difficulty; 1 without volume or difficulty "
       "left out)"},
  };
  for (const auto& c : cases) {
    Streams s;
    ASSERT_TRUE(renderKeywords(s.make(), R"({"status": "MEASURED", )" + c.members + "}"))
        << c.members;
    // The bracket belongs to the prefix: the table of ideas listed apart has a title that starts
    // with "Ideas without", and a shorter prefix would count it as a second line.
    auto lines = linesStarting(s.out.str(), "Ideas (");
    ASSERT_EQ(lines.size(), 1u) << s.out.str();
    EXPECT_EQ(lines[0], c.want) << c.members;
  }
}

// Each case adds one or two members to a minimal answer and looks at the lines with one prefix, so
// a section can be checked without spelling out the whole report. Counts absent from a section
// print as 0, while absent credits print as a dash. A zero and a null also differ for
// "filtered_out": 0 prints "0 of 5 ideas", null prints no line.
TEST(RenderKeywords, OptionalSections) {
  struct Case {
    std::string members;
    std::string prefix;
    // All lines expected for the prefix, in order; an empty list demands that there be none. The
    // first case uses the short prefix "Idea" so that it would catch both the "Ideas (" line and
    // an "Idea sources" line, and the single expected entry then proves that one source prints no
    // sources line.
    std::vector<std::string> want;
  } cases[] = {
      // One source prints no sources line.
      {R"("sources": [{"provider": "DataForSEO Labs Google", "status": "MEASURED"}])",
       "Idea",
       {"Ideas (0 with search volume and difficulty)"}},
      {R"("sources": [{"provider": "Labs", "status": "MEASURED", "rows_in_table": 1},
                      {"provider": "DataForSEO Labs ", "status": "MEASURED", "credits_used": 7}])",
       "Idea sources",
       {"Idea sources: Labs 1 in the table, 0 apart (credits -);  0 in the table, 0 apart "
        "(credits 7)."}},
      {R"("coverage": {"rows": 3, "search_volume": 3, "cpc": 1, "competition": 0,
                       "keyword_difficulty": 2})",
       "Coverage",
       {"Coverage: volume 3/3, CPC 1/3, competition 0/3, difficulty 2/3."}},
      {R"("partial_rows": [{}, {}], "coverage": {"rows": 0})",
       "Listed apart",
       {"Listed apart: 2 ideas; CPC: 0 bid range only, 0 no bid estimate reported, 0 not "
        "returned; competition: 0 not reported, 0 not returned."}},
      {R"("history_fill": {"status": "failed", "message": "lookup timed out"})",
       "Monthly",
       {"Monthly history: lookup timed out"}},
      {R"("ads_check": {"status": "checked", "asked": 1})",
       "Google Ads",
       {"Google Ads check: 1 keywords missing a figure asked, 0 answered; it supplied 0 CPC, 0 "
        "bid ranges and 0 competition figures (marked *)."}},
      {R"("ads_check": {"status": "skipped", "message": "over the cap"})",
       "Google Ads",
       {"Google Ads check: over the cap"}},
      {R"("ads_check": {"status": "skipped"})", "Google Ads", {}},
      {R"("topics": [{"topic": "a", "label": "", "keywords": 2}])",
       "Topics",
       {"Topics: a (2) (--topic WORD narrows to one)"}},
      {R"("filtered_out": 0, "rows_before_filters": 5)",
       "Filters",
       {"Filters left out 0 of 5 ideas."}},
      {R"("filtered_out": null, "rows_before_filters": 5)", "Filters", {}},
  };
  for (const auto& c : cases) {
    Streams s;
    ASSERT_TRUE(renderKeywords(s.make(), R"({"status": "MEASURED", )" + c.members + "}"))
        << c.members;
    // Comparing whole vectors checks the number of lines as well as their text, so a section
    // printed twice fails too.
    EXPECT_EQ(linesStarting(s.out.str(), c.prefix), c.want) << c.members;
  }
}

// A stale answer is a stored list shown in place of a new one. The flag overrides the row's own
// "cached": false, which would otherwise read "measured now". The purchase at 23:00 on 2 May,
// offset -03:00, is 02:00 UTC on 3 May, so the data line and the kept-copy note must both name the
// 3rd. The refusal's message ends with a full stop already and must not get a second one.
TEST(RenderKeywords, KeptListAndRefusedPurchase) {
  Streams s;
  ASSERT_TRUE(renderKeywords(s.make(), R"({"status": "MEASURED", "seed": "a", "stale": true,
    "age_days": 3, "fetched_at": "2026-05-02T23:00:00-03:00", "credits_to_measure": 50,
    "rows": [{"keyword": "a", "search_volume": 10, "fetched_at": "2026-05-02T23:00:00-03:00",
              "cached": false}],
    "purchase_refused": {"code": "INSUFFICIENT_CREDITS", "message": "Not enough credits."},
    "accounting": {"credits_used": 0}})"));
  auto out = s.out.str();
  EXPECT_EQ(
      linesStarting(out, "Data:"),
      std::vector<std::string>{"Data: bought 2026-05-03 02:00 UTC (kept from an earlier search)."});
  EXPECT_EQ(linesStarting(out, "Kept copy"),
            std::vector<std::string>{
                "Kept copy: these figures are from 2026-05-03 (3 days old), kept from an earlier "
                "search; run without --stored to buy today's list (50 credits for the list)."});
  EXPECT_EQ(linesStarting(out, "Today's"),
            std::vector<std::string>{"Today's list was not bought: Not enough credits."});
  // The zero is printed as 0 because the answer states it. With no "price" and no
  // "search_would_buy" in the answer, the source line is all that err receives.
  EXPECT_EQ(s.err.str(), "Source: DataForSEO Labs. Credits used: 0.\n");

  // A refusal without a full stop gets one; without "stale" no kept-copy lines at all.
  Streams t;
  ASSERT_TRUE(renderKeywords(t.make(), R"({"status": "MEASURED", "stale": true, "age_days": 1,
    "purchase_refused": {"message": "over the cap"}})"));
  EXPECT_EQ(linesStarting(t.out.str(), "Today's"),
            std::vector<std::string>{"Today's list was not bought: over the cap."});
  Streams u;
  ASSERT_TRUE(renderKeywords(u.make(), R"({"status": "MEASURED", "stale": false,
    "purchase_refused": {"message": "over the cap"}})"));
  EXPECT_EQ(u.out.str().find("Kept"), std::string::npos);
  EXPECT_EQ(u.out.str().find("Today's"), std::string::npos);
}

TEST(RenderKeywords, EveryTimeOfTheCalendarPrintsAsItself) {
  // The epoch is no "no time", and times past 2262 (the usual "never") are times too: none of
  // them sends the report to its JSON form.
  struct Case {
    // The input and its two printed forms in UTC: the day alone for source updates, the check and
    // the kept copy, and the day with hour and minute for the purchase. Seconds are cut, not
    // rounded: 23:59:59 prints as 23:59, so the last case does not spill into the next day.
    std::string time, date, minute;
  } cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01", "1970-01-01 00:00"},
      {"1969-07-20T20:17:40Z", "1969-07-20", "1969-07-20 20:17"},
      {"2262-04-12T00:00:00Z", "2262-04-12", "2262-04-12 00:00"},
      {"9999-12-31T23:59:59Z", "9999-12-31", "9999-12-31 23:59"},
  };
  // The same time is put in four places of one answer: the list's purchase, the ads check, the
  // row's purchase and the row's source update. The first and third are separate fields, the
  // list's feeding the kept-copy note and the row's feeding the data line. A special value treated
  // as "no time" in one of those paths would drop its date and fail the matching check below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    Streams s;
    ASSERT_TRUE(renderKeywords(s.make(), R"({"status": "MEASURED", "seed": "a", "stale": true,
      "age_days": 3, "fetched_at": ")" + c.time +
                                             R"(",
      "ads_check": {"status": "checked", "checked_at": ")" +
                                             c.time + R"("},
      "rows": [{"keyword": "a", "search_volume": 10, "fetched_at": ")" +
                                             c.time + R"(",
                "source_updated_at": ")" + c.time +
                                             R"(", "cached": false}]})"));
    const std::string out = s.out.str();
    EXPECT_EQ(linesStarting(out, "Data:"),
              std::vector<std::string>{"Data: source updated " + c.date + "; bought " + c.minute +
                                       " UTC (kept from an earlier search)."});
    const auto kept = linesStarting(out, "Kept copy");
    ASSERT_EQ(kept.size(), 1u) << out;
    EXPECT_TRUE(kept[0].starts_with("Kept copy: these figures are from " + c.date + " (3 days"))
        << kept[0];
    const auto ads = linesStarting(out, "Google Ads check");
    ASSERT_EQ(ads.size(), 1u) << out;
    EXPECT_TRUE(ads[0].starts_with("Google Ads check " + c.date + ": ")) << ads[0];
  }
}

// Guards against a silent cap on the table: all 400 rows must appear, the last one included.
TEST(RenderKeywords, EveryRowPrints) {
  std::string rows;
  for (int i = 0; i < 400; ++i) {
    // JSON allows no trailing comma, so the separator goes before each row but the first; an extra
    // one would make the whole answer undecodable.
    if (i > 0) rows += ",";
    rows += R"({"keyword": "k)" + std::to_string(i) + R"(", "search_volume": 10})";
  }
  Streams s;
  ASSERT_TRUE(renderKeywords(s.make(), R"({"status": "MEASURED", "rows": [)" + rows + "]}"));
  // The prefix is the full volume column, 11 characters wide, plus the space after it, so only
  // table rows match. The keyword check next to it includes the newline, which proves that the
  // last row ends with its keyword.
  EXPECT_EQ(linesStarting(s.out.str(), "         10 ").size(), 400u);
  EXPECT_NE(s.out.str().find(" k399\n"), std::string::npos);
}

// Statuses other than MEASURED give a title, one sentence and perhaps a price. The answer's
// message is used when it has text, and "Not measured." stands in when it is absent or empty.
// NOT_MEASURED has its own sentence and the comparison with the workspace price: 40 + 5 = 45, or
// at most 80 + 5 = 85 when lookups can add to the list price. REFUSED gives the price without that
// comparison, and a credit count of 0 or null gives no price at all.
TEST(RenderKeywords, ShortReport) {
  struct Case {
    std::string members;
    std::string out, err;
  } cases[] = {
      {R"("status": "NOT_MEASURED", "source": "auto", "credits_to_measure": 40)",
       "  Not stored yet: nobody has bought this list, and this read bought nothing.\n",
       "A new search for 50 ideas costs 40 credits. The workspace's Keyword research shows 45 for "
       "the same 50 ideas: it adds 5 for Google's top 10 results, which this command does not buy "
       "(tessolvane serp does).\n"},
      {R"("status": "NOT_MEASURED", "credits_to_measure": 40, "price": {"most": 80})",
       "  Not stored yet: nobody has bought this list, and this read bought nothing.\n",
       "A new search for 50 ideas costs 40 credits for its list and at most 80 in all, with the "
       "lookup of figures some ideas lack (--max-credits sets another cap). The workspace's "
       "Keyword research shows at most 85 for the same 50 ideas: it adds 5 for Google's top 10 "
       "results, which this command does not buy (tessolvane serp does).\n"},
      {R"("status": "REFUSED", "message": "Over your cap.", "credits_to_measure": 40,
          "price": {"most": 90})",
       "  Over your cap.\n",
       "A new search for 50 ideas costs 40 credits for its list and at most 90 in all, with the "
       "lookup of figures some ideas lack (--max-credits sets another cap).\n"},
      {R"("status": "FAILED", "credits_to_measure": 0)", "  Not measured.\n", ""},
      {R"("status": "FAILED", "message": "", "credits_to_measure": null)", "  Not measured.\n", ""},
  };
  for (const auto& c : cases) {
    Streams s;
    // Each answer carries a row although its status is not MEASURED. The exact comparison of out
    // then proves that the table stays hidden whatever "rows" holds.
    ASSERT_TRUE(renderKeywords(s.make(), R"({"seed": "x", "country": "US", "language": "en",
      "rows": [{"keyword": "never shown"}], )" +
                                             c.members + "}"))
        << c.members;
    EXPECT_EQ(s.out.str(), "Keyword research for \"x\" (US, en)\n" + c.out) << c.members;
    EXPECT_EQ(s.err.str(), c.err) << c.members;
  }
}

// Decoding is all or nothing: one member of the wrong type, however deep, rejects the answer, and
// a missing, empty or null status does the same. Integer fields accept neither 1.5 nor 1e2,
// although the latter equals 100; figures in quotes, an empty time and a month 13 are refused as
// well. The false result tells the caller that it has to show the answer some other way.
TEST(RenderKeywords, AnswersThatDoNotDecodePrintNothing) {
  const std::string cases[] = {
      "",
      "not json",
      "null",
      "[]",
      R"({})",
      R"({"status": ""})",
      R"({"status": null, "rows": []})",
      R"({"status": 3})",
      R"({"status": "MEASURED", "rows": {}})",
      R"({"status": "MEASURED", "rows": [3]})",
      R"({"status": "MEASURED", "rows": [{"search_volume": "12"}]})",
      R"({"status": "MEASURED", "rows": [{"search_volume": 1.5}]})",
      R"({"status": "MEASURED", "rows": [{"keyword_difficulty": 1e2}]})",
      R"({"status": "MEASURED", "rows": [{"cpc": "1.20"}]})",
      R"({"status": "MEASURED", "rows": [{"fetched_at": "yesterday"}]})",
      R"({"status": "MEASURED", "rows": [{"cached": "true"}]})",
      R"({"status": "MEASURED", "partial_rows": [{"source_updated_at": 20260101}]})",
      R"({"status": "MEASURED", "seed_row": "running shoes"})",
      R"({"status": "MEASURED", "fetched_at": ""})",
      R"({"status": "MEASURED", "partial_listed": "no"})",
      R"({"status": "MEASURED", "topics": [{"keywords": "3"}]})",
      R"({"status": "MEASURED", "sources": [{"credits_used": true}]})",
      R"({"status": "MEASURED", "coverage": {"rows": "2"}})",
      R"({"status": "MEASURED", "ads_check": {"checked_at": "2026-13-01T00:00:00Z"}})",
      R"({"status": "MEASURED", "accounting": {"credits_used": 1.5}})",
      R"({"status": "MEASURED", "price": {"parts": {"list": "40"}}})",
      R"({"status": "MEASURED", "price": {"skipped": [{"offset": null, "credits": "x"}]}})",
      R"({"status": "MEASURED", "search_would_buy": {"lists": [{"credits": []}]}})",
      R"({"status": "NOT_MEASURED", "credits_to_measure": "40"})",
      R"({"status": "NOT_MEASURED", "purchase_refused": []})",
  };
  for (const auto& data : cases) {
    Streams s;
    EXPECT_FALSE(renderKeywords(s.make(), data)) << data;
    // Nothing may be written before decoding has succeeded. A renderer that printed the title
    // first and then found a bad row would leave half a report in front of whatever the caller
    // prints instead.
    EXPECT_EQ(s.out.str(), "") << data;
    EXPECT_EQ(s.err.str(), "") << data;
  }
}

// A record with the fields that `set` gives it.
template <class T, class F>
T with(F set) {
  // Value initialisation matters: fields the callback leaves alone hold their defaults, so each
  // case differs from an empty record just in what it names. The callbacks take auto&, which lets
  // this one helper build rows, price blocks and would-buy blocks.
  T v{};
  set(v);
  return v;
}

// The text is the bare figure, and the cell adds the month or the star to it. A CPC of 0 is a
// figure and prints "0.00". Without a CPC the status decides: "bid_range_only" prints the range,
// or one bound with <= or >= when the other is missing, and "no_bid_data" prints "no bid est.".
// Bids without that status are ignored, as the last case shows with 1 and 2 giving a dash. Neither
// a dash nor "no bid est." gets a star.
TEST(KeywordCPC, Cells) {
  struct Case {
    keywordRow row;
    std::string text, cell;
  } cases[] = {
      {with<keywordRow>([](auto& r) {
         r.cpc = 5.891;
         r.cpcMonth = "2026-08";
       }),
       "5.89", "5.89 (2026-08)"},
      {with<keywordRow>([](auto& r) {
         r.cpc = 5.891;
         r.cpcProvider = "Google Ads";
       }),
       "5.89", "5.89*"},
      {with<keywordRow>([](auto& r) { r.cpc = 0.0; }), "0.00", "0.00"},
      // A month without a CPC is not shown; the provider's star still is.
      {with<keywordRow>([](auto& r) {
         r.cpcStatus = "bid_range_only";
         r.lowBid = 1.2;
         r.highBid = 3;
         r.cpcProvider = "Google Ads";
         r.cpcMonth = "2026-08";
       }),
       "1.20-3.00", "1.20-3.00*"},
      {with<keywordRow>([](auto& r) {
         r.cpcStatus = "bid_range_only";
         r.highBid = 3;
       }),
       "<=3.00", "<=3.00"},
      {with<keywordRow>([](auto& r) {
         r.cpcStatus = "bid_range_only";
         r.lowBid = 0.5;
       }),
       ">=0.50", ">=0.50"},
      {with<keywordRow>([](auto& r) { r.cpcStatus = "bid_range_only"; }), "-", "-"},
      {with<keywordRow>([](auto& r) {
         r.cpcStatus = "no_bid_data";
         r.cpcProvider = "Google Ads";
       }),
       "no bid est.", "no bid est."},
      {with<keywordRow>([](auto& r) { r.cpcProvider = "Google Ads"; }), "-", "-"},
      {with<keywordRow>([](auto& r) {
         r.lowBid = 1;
         r.highBid = 2;
       }),
       "-", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keywordCPCText(c.row), c.text) << c.cell;
    EXPECT_EQ(keywordCPC(c.row), c.cell);
  }
}

// Notes come in a fixed order: volume, CPC, competition, difficulty. For NO_VOLUME one note covers
// CPC and competition together, and either figure alone silences it, even a competition of 0. For
// MEASURED each missing figure has its own note. A difficulty of 0 counts as present. An unknown
// or empty status gives no notes, so a seed that was never measured is not described as lacking
// figures.
TEST(SeedGapNotes, ByStatus) {
  const std::string noVolume =
      "Fewer than 10 searches a month: too few for Google to give an exact number.";
  const std::string noAds =
      "No CPC or ad competition: Google Ads was asked and has none for a search this small. Not "
      "zero; advertisers rarely bid on it.";
  const std::string noCPC =
      "No CPC: the data source returned no figure for this keyword. Not zero.";
  const std::string noComp =
      "No ad competition: the data source returned no figure for this keyword. Not zero.";
  const std::string noKD =
      "No difficulty (KD): the data source returned none for this keyword. Run `tessolvane serp` "
      "to see who ranks for it.";
  // Replaces the plain difficulty note when the row's provider mentions Google Ads. The case below
  // uses a combined provider name, so the name has to be searched for that part and not compared
  // as a whole.
  const std::string noKDAds =
      "No difficulty (KD): DataForSEO's keyword database does not hold this keyword yet, and "
      "Google Ads, which measured it, gives no difficulty. Run `tessolvane serp` to see who ranks "
      "for it.";
  struct Case {
    keywordRow row;
    std::vector<std::string> want;
  } cases[] = {
      {with<keywordRow>([](auto& r) { r.status = "NO_VOLUME"; }), {noVolume, noAds, noKD}},
      {with<keywordRow>([](auto& r) {
         r.status = "NO_VOLUME";
         r.cpc = 0.1;
         r.difficulty = 0;
       }),
       {noVolume}},
      {with<keywordRow>([](auto& r) {
         r.status = "NO_VOLUME";
         r.competition = 0;
         r.difficulty = 4;
       }),
       {noVolume}},
      {with<keywordRow>([](auto& r) {
         r.status = "MEASURED";
         r.provider = "DataForSEO Labs + Google Ads";
       }),
       {noCPC, noComp, noKDAds}},
      // A bid range or "no bid est." fills the CPC cell, so no CPC note.
      {with<keywordRow>([](auto& r) {
         r.status = "MEASURED";
         r.cpcStatus = "bid_range_only";
         r.highBid = 2;
         r.competition = 0.2;
         r.difficulty = 9;
       }),
       {}},
      {with<keywordRow>([](auto& r) {
         r.status = "MEASURED";
         r.cpcStatus = "no_bid_data";
         r.competition = 0.2;
       }),
       {noKD}},
      {with<keywordRow>([](auto& r) {
         r.status = "MEASURED";
         r.cpc = 0;
         r.competition = 0;
         r.difficulty = 0;
       }),
       {}},
      {with<keywordRow>([](auto& r) { r.status = "PENDING"; }), {}},
      {keywordRow{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(seedGapNotes(c.row), c.want) << c.row.status;
}

// The two times are picked independently, so one sentence can join the source update of one row
// with the purchase of another. The words in brackets follow the row that supplied the purchase
// time, unless the list is a kept copy, which overrides them.
TEST(NewestUpdate, LatestTimesAndHowTheyWereBought) {
  const auto cachedRow = with<keywordRow>([](auto& r) {
    r.fetchedAt = at("2026-03-04T05:06:07Z");
    r.cached = true;
  });
  const auto freshRow = with<keywordRow>([](auto& r) { r.fetchedAt = at("2026-03-04T05:06:07Z"); });
  // Written as 08:00 at +02:00, which is 06:00 UTC and so later than the 05:06 of the other rows.
  // Its source update, 1 February, is older than the one in updatedRow, so this row wins the
  // purchase time and loses the update time.
  const auto laterRow = with<keywordRow>([](auto& r) {
    r.sourceUpdatedAt = at("2026-02-01T00:00:00Z");
    r.fetchedAt = at("2026-03-04T08:00:00+02:00");
  });
  // 22:00 on 28 February at -05:00 is 03:00 UTC on 1 March, so the printed date falls in the next
  // month.
  const auto updatedRow =
      with<keywordRow>([](auto& r) { r.sourceUpdatedAt = at("2026-02-28T22:00:00-05:00"); });

  // Of equal times the first one walked wins.
  EXPECT_EQ(newestUpdate(std::nullopt, {cachedRow, freshRow}, false),
            "Data: bought 2026-03-04 05:06 UTC (from the shared cache).");
  EXPECT_EQ(newestUpdate(freshRow, {cachedRow}, false),
            "Data: bought 2026-03-04 05:06 UTC (measured now).");
  EXPECT_EQ(newestUpdate(freshRow, {cachedRow}, true),
            "Data: bought 2026-03-04 05:06 UTC (kept from an earlier search).");
  // A strictly later time replaces the kept one; the seed row is walked first.
  EXPECT_EQ(newestUpdate(updatedRow, {cachedRow, laterRow}, false),
            "Data: source updated 2026-03-01; bought 2026-03-04 06:00 UTC (measured now).");
  EXPECT_EQ(newestUpdate(updatedRow, {}, false), "Data: source updated 2026-03-01.");
  // A row without times leaves nothing to say, and the kept flag alone must not produce a
  // sentence.
  EXPECT_EQ(newestUpdate(std::nullopt, {keywordRow{}}, true), "");
}

// An age of exactly 1 takes "day"; 0 and 12 take "days". Without a time the words "from" and the
// date go, but the age stays. A price of 0 is treated like a missing one: the bracket is dropped,
// so the note does not offer a list for 0 credits.
TEST(KeptListNote, Forms) {
  EXPECT_EQ(keptListNote(at("2026-01-02T03:04:05Z"), 1, 40),
            "Kept copy: these figures are from 2026-01-02 (1 day old), kept from an earlier "
            "search; run without --stored to buy today's list (40 credits for the list).");
  EXPECT_EQ(keptListNote(std::nullopt, 0, 0),
            "Kept copy: these figures are (0 days old), kept from an earlier search; run without "
            "--stored to buy today's list.");
  EXPECT_EQ(keptListNote(std::nullopt, 12, std::nullopt),
            "Kept copy: these figures are (12 days old), kept from an earlier search; run without "
            "--stored to buy today's list.");
}

// Builds one unbought part. The source matters for lists, and the tests pass it empty for the
// other parts. The offset tells the first page of a list, at 0, from a later one.
skippedPart skipped(std::string part, std::string source, int64_t credits, int64_t offset) {
  skippedPart s;
  s.part = std::move(part);
  s.source = std::move(source);
  s.credits = credits;
  s.offset = offset;
  return s;
}

// Parts are printed in a fixed order, whatever order they arrive in: list, history, top_ups,
// ads_check, global_volume. A charged part with an unknown name is left out, so 100 + 5 + 80 + 185
// + 185 = 555 is shown without the 9 of "other", whereas an unknown skipped part prints under its
// own name. A charge of 0 drops the first sentence and keeps the second. Parts without a charged
// total print nothing.
TEST(ChargedLine, PartsAndSkipped) {
  const skippedPart related = skipped("list", "related", 40, 0);
  // Same source and price as the one above, but the offset of 100 changes the words from "the
  // related list" to "the next page of the keyword list".
  const skippedPart nextPage = skipped("list", "related", 40, 100);
  struct Case {
    std::optional<priceBlock> price;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {with<priceBlock>([](auto& p) {
         p.charged = 52;
         p.parts = {{"list", 40}, {"history", 12}, {"top_ups", 0}};
       }),
       "Charged 52 credits (list 40, lookup of missing figures 12)."},
      {with<priceBlock>([](auto& p) {
         p.charged = 555;
         p.parts = {{"global_volume", 185}, {"ads_check", 185}, {"top_ups", 80},
                    {"list", 100},          {"history", 5},     {"other", 9}};
       }),
       "Charged 555 credits (list 100, lookup of missing figures 5, extra lists 80, Google Ads "
       "check 185, global volume 185)."},
      {with<priceBlock>([&](auto& p) {
         p.maxCredits = 60;
         p.charged = 40;
         p.parts = {{"list", 40}};
         p.skipped = {related};
       }),
       "Charged 40 credits (list 40). Not bought within --max-credits 60: the related list (40 "
       "credits)."},
      {with<priceBlock>([&](auto& p) {
         p.maxCredits = 60;
         p.charged = 40;
         p.parts = {{"list", 40}};
         p.skipped = {nextPage};
       }),
       "Charged 40 credits (list 40). Not bought within --max-credits 60: the next page of the "
       "keyword list (40 credits)."},
      // Without the cap in force nothing is said about what was left unbought.
      {with<priceBlock>([&](auto& p) {
         p.charged = 40;
         p.parts = {{"list", 40}};
         p.skipped = {related};
       }),
       "Charged 40 credits (list 40)."},
      {with<priceBlock>([](auto& p) {
         p.maxCredits = 200;
         // Selects the wording for a cap the user did not set: it speaks of the usual cap and says
         // that a higher --max-credits buys the rest, where a cap given by the user is just quoted
         // back.
         p.defaultCap = true;
         p.charged = 0;
         p.skipped = {skipped("history", "", 12, 0), skipped("ads_check", "", 185, 0),
                      skipped("global_volume", "", 185, 0), skipped("mystery", "", 1, 0)};
       }),
       "Not bought within the usual cap of 200 credits (a higher --max-credits buys them): the "
       "lookup of missing figures (12 credits), the Google Ads check (185 credits), the global "
       "volume (185 credits), mystery (1 credits)."},
      {with<priceBlock>([](auto& p) {
         p.parts = {{"list", 40}};
       }),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chargedLine(c.price), c.want);
}

// The credit total decides whether anything is for sale: without it the line says that nothing
// more is bought, even with 3 lookups waiting. With a total, the sentence names the lists, then
// the lookups, and falls back to "what the stored list lacks" when there are neither. In the last
// case the total is the sum of its lists, 65 + 40 = 105.
TEST(WouldBuyLine, Forms) {
  struct Case {
    std::optional<wouldBuyBlock> block;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {with<wouldBuyBlock>([](auto& w) { w.lookups = 3; }),
       "A search with these arguments opens this stored list and buys nothing more for it."},
      {with<wouldBuyBlock>([](auto& w) {
         w.creditsMost = 12;
         w.lookups = 2;
       }),
       "A search with these arguments would still buy the missing CPC or competition of 2 ideas, "
       "for at most 12 credits in all (--max-credits caps it)."},
      {with<wouldBuyBlock>([](auto& w) { w.creditsMost = 9; }),
       "A search with these arguments would still buy what the stored list lacks, for at most 9 "
       "credits in all (--max-credits caps it)."},
      {with<wouldBuyBlock>([](auto& w) {
         w.creditsMost = 105;
         w.lists = {{"category", 65}, {"questions", 40}};
       }),
       "A search with these arguments would still buy more ideas from the topic ideas list (65 "
       "credits), the questions list (40 credits), for at most 105 credits in all (--max-credits "
       "caps it)."},
  };
  for (const auto& c : cases) EXPECT_EQ(wouldBuyLine(c.block), c.want);
}

// A price block with nothing but the upper limit, the one field varied in the cases below.
priceBlock most(int64_t credits) {
  return with<priceBlock>([&](auto& p) { p.most = credits; });
}

// The number of ideas is worked back from the source and the list price: 40 means 50 ideas and 65
// means 150 for "auto", but 65 means 50 for "category". A price with no matching size, such as 77,
// or 40 for "category", loses both the count and the workspace sentence, because there is no size
// to compare. A limit equal to the list price adds nothing and gives the short form. Otherwise the
// workspace figure is the limit plus 5, as in 105 + 5 = 110.
TEST(NewSearchPrice, SubjectTotalAndWorkspaceSentence) {
  const std::string workspace45 =
      " The workspace's Keyword research shows 45 for the same 50 ideas: it adds 5 for Google's "
      "top 10 results, which this command does not buy (tessolvane serp does).";
  struct Case {
    std::string source;
    int64_t credits;
    std::optional<priceBlock> price;
    std::string want;
  } cases[] = {
      {"auto", 40, std::nullopt, "A new search for 50 ideas costs 40 credits." + workspace45},
      {"auto", 40, most(40), "A new search for 50 ideas costs 40 credits." + workspace45},
      {"", 77, std::nullopt, "A new search costs 77 credits."},
      {"auto", 65, std::nullopt,
       "A new search for 150 ideas costs 65 credits. The workspace's Keyword research shows 70 for "
       "the same 150 ideas: it adds 5 for Google's top 10 results, which this command does not buy "
       "(tessolvane serp does)."},
      // The category table; the total adds the keyword list price of the same size (50: 40).
      {"category", 65, most(105),
       "A new search for 50 ideas costs 65 credits for its list and at most 105 in all, with the "
       "lookup of figures some ideas lack (--max-credits sets another cap). The workspace's "
       "Keyword research shows at most 110 for the same 50 ideas: it adds 5 for Google's top 10 "
       "results, which this command does not buy (tessolvane serp does)."},
      {"category", 40, std::nullopt, "A new search costs 40 credits."},
      {"auto", 77, most(117),
       "A new search costs 77 credits for its list and at most 117 in all, with the lookup of "
       "figures some ideas lack (--max-credits sets another cap)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newSearchPrice(c.source, c.credits, c.price), c.want) << c.source << c.credits;
  }
}

}  // namespace
}  // namespace tessolvane
