/*
 * Table-driven tests for the credit estimate, the --max-credits gate, the search schema check and
 * the argument readers. Rows hold tool arguments as JSON text, which args() parses afresh, so a
 * gate that edits its arguments cannot affect another row. Estimates are pinned as exact credit
 * figures, and refusals are compared word for word after messageOf() unpacks the error. The gate
 * tests also compare the arguments after the call, because the gate may write a budget into them.
 */
#include "cmd/tessolvane/call/max_credits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// A parse failure is recorded but does not stop the test: the row then runs with a null Value, so
// a second failure on the same row may only be a result of the bad JSON.
json::Value args(const std::string& text) {
  auto v = json::parse(text, {.objectsAsMaps = true});
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Checks the error class as well as the text: a refusal that carries a failure must be a
// usage_error with exit code 2. An error of another kind is compared by its message alone.
std::string messageOf(const base::Error& err) {
  const failure* f = err.as<failure>();
  if (f == nullptr) return err.message();
  EXPECT_EQ(f->Type, "usage_error");
  EXPECT_EQ(f->Exit, 2);
  return f->Message;
}

// Pins the size of the set, so adding or removing a free tool means updating this count and the
// one in the header.
TEST(MaxCredits, FreeTools) {
  EXPECT_EQ(freeTools().size(), 28u);
  for (const char* tool : {"account_info", "scraper_run_create", "site_link_sources", "etsy_ideas",
                           "etsy_keyword_products", "serp_volatility_index"}) {
    EXPECT_TRUE(isFreeTool(tool)) << tool;
    // The arguments are a null Value, not an object, so a free tool must come out as 0 and bounded
    // without needing any arguments.
    EXPECT_EQ(estimateCredits(tool, json::Value()).credits, 0);
    EXPECT_TRUE(estimateCredits(tool, json::Value()).bounded);
  }
  // Differs from the free serp_volatility_index only in its last word, so the lookup must match
  // whole names, not prefixes.
  EXPECT_FALSE(isFreeTool("serp_volatility_sensor"));
}

// Only real list sizes have a price. 75 lies between two sizes and gives no price instead of being
// rounded up to 100.
TEST(MaxCredits, ListPrices) {
  EXPECT_EQ(keywordListPrice(150), 65);
  EXPECT_EQ(categoryListPrice(300), 125);
  EXPECT_EQ(keywordListPrice(75), std::nullopt);
}

// Search rows follow from 5 credits per started block of 10 results. A depth of 25.9 is cut to 25,
// which is 3 blocks and 15 credits. web_search adds 1 credit per page read: limit 11 with full
// content is 10 + 11 = 21, and limit 30 with 3 pages is 15 + 3 = 18.
TEST(MaxCredits, EstimateCredits) {
  // Negative, so it cannot clash with a real estimate; 0 would not do, since it is a valid result
  // for calls such as measure:false.
  constexpr int64_t unbounded = -1;
  // A wrongly typed argument must not lower the estimate: measure:"false" on backlinks still costs
  // the full 120, since only a real boolean switches measuring off. For web_search a value that is
  // out of range or of the wrong type makes the call unbounded, while google_serp_scrape falls
  // back to 5 credits for a depth it cannot read.
  struct Case {
    // Keywords are compared without regard to case or spacing, so three spellings of "running
    // shoes" cost the same 6 credits as one keyword.
    std::string tool, args;
    // max_credits acts differently in the two keyword tools. In keyword_clusters a valid value
    // replaces the estimate, even upwards (6 becomes 40). In keyword_research it only lowers it:
    // 175 becomes 120 with a budget of 120 but stays 175 with 500. The keyword_research cost also
    // does not rise steadily with limit: 150 ideas give 660, 300 give 545.
    int64_t want;
  } cases[] = {
      {"google_serp_scrape", "{}", 5},
      {"google_serp_scrape", R"({"depth":10})", 5},
      {"google_serp_scrape", R"({"depth":11})", 10},
      {"google_serp_scrape", R"({"depth":100})", 50},
      {"google_serp_scrape", R"({"depth":25.9})", 15},
      {"google_serp_scrape", R"({"depth":" 25 "})", 15},
      {"google_serp_scrape", R"({"depth":"deep"})", 5},
      {"google_serp_scrape", R"({"depth":true})", 5},
      {"google_serp_scrape", R"({"depth":0})", 5},
      {"web_search", "{}", 10},
      {"web_search", R"({"limit":30,"content":"none"})", 15},
      {"web_search", R"({"limit":30,"max_pages_to_read":3})", 18},
      {"web_search", R"({"limit":11,"content":"full"})", 21},
      {"web_search", R"({"limit":5.0,"max_pages_to_read":0})", 5},
      {"web_search", R"({"estimate_only":true})", 0},
      {"web_search", R"({"estimate_only":false,"limit":20})", 30},
      {"web_search", R"({"estimate_only":"yes"})", unbounded},
      {"web_search", R"({"content":"summary"})", unbounded},
      {"web_search", R"({"content":null})", unbounded},
      {"web_search", R"({"limit":31})", unbounded},
      {"web_search", R"({"limit":0})", unbounded},
      {"web_search", R"({"limit":"5"})", unbounded},
      {"web_search", R"({"limit":5.5})", unbounded},
      {"web_search", R"({"max_pages_to_read":31})", unbounded},
      {"backlinks", "{}", 120},
      {"backlinks", R"({"view":"overview"})", 120},
      {"backlinks", R"({"view":"anchors"})", 60},
      {"backlinks", R"({"view":3})", 120},
      {"backlinks", R"({"measure":false})", 0},
      {"backlinks", R"({"measure":"false"})", 120},
      {"domain_overview", "{}", 100},
      {"domain_overview", R"({"view":"countries"})", 100},
      {"domain_overview", R"({"view":"ads"})", 15},
      {"domain_overview", R"({"view":"google_checks"})", 0},
      {"domain_overview", R"({"view":"keywords"})", 50},
      {"domain_overview", R"({"view":"ads","measure":false})", 0},
      {"url_fetch", "{}", 1},
      {"url_probe", R"({"urls":["a","b",3,"c"]})", 3},
      {"url_probe", R"({"urls":"a"})", 1},
      {"url_probe", R"({"urls":" "})", 0},
      {"web_scrape", R"({"browser":"NeVeR"})", 1},
      {"web_scrape", R"({"browser":"always"})", 5},
      {"web_scrape", "{}", 5},
      {"page_markdown", "{}", 1},
      {"topic_research", "{}", 6},
      {"web_page_scrape", "{}", 5},
      {"keyword_clusters", R"({"keywords":["Running Shoes","running  shoes"," RUNNING shoes "]})",
       6},
      {"keyword_clusters", R"({"keywords":["a","b",""],"figures":false})", 10},
      {"keyword_clusters", R"({"keywords":["a"],"max_credits":40})", 40},
      {"keyword_clusters", R"({"keywords":["a"],"max_credits":0})", 0},
      {"keyword_clusters", R"({"keywords":["a"],"max_credits":100001})", 6},
      {"keyword_research", "{}", 590},
      {"keyword_research", R"({"limit":100})", 620},
      {"keyword_research", R"({"limit":150})", 660},
      {"keyword_research", R"({"limit":300})", 545},
      {"keyword_research", R"({"limit":300,"ads_check":true,"global_volume":true})", 915},
      {"keyword_research", R"({"source":"auto","limit":77})", 445},
      {"keyword_research", R"({"source":"related","limit":100})", 150},
      {"keyword_research", R"({"source":"category","limit":100})", 175},
      {"keyword_research", R"({"source":"category","limit":100,"max_credits":120})", 120},
      {"keyword_research", R"({"source":"category","limit":100,"max_credits":500})", 175},
      {"keyword_research", R"({"max_credits":0})", 590},
      {"keyword_research", R"({"measure":false})", 0},
      {"site_seo_crawler", R"({"urls":["a","b"],"max_pages":500})", 2},
      {"site_seo_crawler", R"({"max_pages":500})", 500},
      {"site_seo_crawler", R"({"max_pages":0})", 30},
      {"site_seo_crawler", "{}", 30},
      {"google_index_check", R"({"urls":["a","b"]})", 10},
      {"aeo_readiness_check", "{}", 1},
      {"content_brief_generator", R"({"page_url":"https://x"})", 16},
      {"content_brief_generator", R"({"page_url":"  "})", 15},
      {"html_metadata_extractor", R"({"render":true})", 5},
      {"html_metadata_extractor", R"({"render":"true"})", 1},
      {"serp_volatility_sensor", "{}", unbounded},
  };
  for (const auto& c : cases) {
    creditEstimate got = estimateCredits(c.tool, args(c.args));
    // For an unbounded call only the flag is checked, as its credits figure carries no meaning.
    if (c.want == unbounded) {
      EXPECT_FALSE(got.bounded) << c.tool << " " << c.args;
    } else {
      EXPECT_TRUE(got.bounded) << c.tool << " " << c.args;
      EXPECT_EQ(got.credits, c.want) << c.tool << " " << c.args;
    }
  }
}

// What counts is the exact numeric value, not its spelling: 50E-1 and 0.5e1 are both 5. 1e-400
// must be refused although a double would round it to 0, which is in range. 31 is refused, not
// clamped to 30.
TEST(MaxCredits, BoundedSearchInteger) {
  struct Case {
    // Kept as raw text and spliced into the object, because the length limit applies to the number
    // as written: "5." plus 126 zeros is 128 characters and passes, one more zero fails.
    std::string value;  // JSON
    bool usable;
    int64_t want;
  } cases[] = {
      {"5", true, 5},
      {"5.0", true, 5},
      {"5e0", true, 5},
      {"50E-1", true, 5},
      {"0.5e1", true, 5},
      {"-0", true, 0},
      {"5.5", false, 0},
      {"1e-1", false, 0},
      {"1e400", false, 0},
      {"1e-400", false, 0},
      {"\"5\"", false, 0},
      {"null", false, 0},
      {"true", false, 0},
      {"31", false, 0},
      {"5." + std::string(126, '0'), true, 5},   // 128 characters
      {"5." + std::string(127, '0'), false, 0},  // longer than 128 characters
  };
  for (const auto& c : cases) {
    // The default of 7 matches no expected value in the table, so a reader that wrongly fell back
    // to it would show up.
    boundedInteger got = boundedSearchInteger(args("{\"n\":" + c.value + "}"), "n", 7, 0, 30);
    EXPECT_EQ(got.usable, c.usable) << c.value;
    if (c.usable) {
      EXPECT_EQ(got.value, c.want) << c.value;
    }
  }
  EXPECT_EQ(boundedSearchInteger(args("{}"), "n", 7, 0, 30).value, 7);
  // Both ends of int64_t need exact integer handling. As a double, INT64_MAX rounds up to
  // 9223372036854775808, so a floating-point range check would let the second value through.
  EXPECT_TRUE(
      boundedSearchInteger(args(R"({"n":-9223372036854775808})"), "n", 0, INT64_MIN, 0).usable);
  EXPECT_FALSE(
      boundedSearchInteger(args(R"({"n":9223372036854775808})"), "n", 0, 0, INT64_MAX).usable);
}

// A ceiling of 0 turns the gate off, even for a tool whose cost has no bound, and a cost equal to
// the ceiling passes. keyword_research is not held to its worst case: with a ceiling of 45 the
// default call passes, though its estimate is 590, because the list price of 40 fits and the
// ceiling is written in as its budget.
TEST(MaxCredits, CheckMaxCredits) {
  struct Case {
    // The caller's own max_credits can only tighten this. With a ceiling of 100, a budget of 40
    // stays, 400 becomes 100, and 30 is refused with 30 named in the message, as the smaller
    // figure is the one that applies. An unusable budget is refused by keyword_research but
    // overwritten by keyword_clusters.
    int64_t ceiling;
    std::string tool, args;
    std::string refusal;    // empty: the call passes
    // Rows with a refusal leave this empty, so they also prove that a refused call keeps its
    // arguments as they were.
    std::string argsAfter;  // compact JSON after the gate (empty: unchanged)
  } cases[] = {
      {0, "serp_volatility_sensor", "{}", "", ""},
      {5, "google_serp_scrape", R"({"depth":10})", "", ""},
      {5, "google_serp_scrape", R"({"depth":11})",
       "--max-credits 5 would be exceeded: google_serp_scrape can cost up to 10 credits (worst "
       "case, live prices); nothing was spent",
       ""},
      {1000, "serp_volatility_sensor", "{}",
       "--max-credits cannot bound the cost of serp_volatility_sensor, so it is not supported for "
       "this call; lower the work or drop --max-credits",
       ""},
      {1, "etsy_keyword", "{}", "", ""},
      {9, "web_search", "{}",
       "--max-credits 9 would be exceeded: web_search can cost up to 10 credits (worst case, live "
       "prices); nothing was spent",
       ""},
      // keyword_clusters always gets a budget no higher than the ceiling.
      {20, "keyword_clusters", R"({"keywords":["a","A"]})", "",
       R"({"keywords":["a","A"],"max_credits":20})"},
      {20, "keyword_clusters", R"({"max_credits":50})", "", R"({"max_credits":20})"},
      {20, "keyword_clusters", R"({"max_credits":10})", "", R"({"max_credits":10})"},
      {20, "keyword_clusters", R"({"max_credits":"10"})", "", R"({"max_credits":20})"},
      // keyword_research: the list price must fit, and the ceiling is passed on.
      {30, "keyword_research", R"({"limit":50})",
       "--max-credits 30 is below this search's own list: 40 credits for 50 ideas; nothing was "
       "spent",
       ""},
      {45, "keyword_research", R"({"limit":50})", "", R"({"limit":50,"max_credits":45})"},
      {45, "keyword_research", "{}", "", R"({"max_credits":45})"},
      {45, "keyword_research", R"({"limit":50,"source":"category"})",
       "--max-credits 45 is below this search's own category list: 65 credits for 50 ideas; "
       "nothing was spent",
       ""},
      {500, "keyword_research", R"({"limit":75})", "limit must be 50, 100, 150 or 300", ""},
      {500, "keyword_research", R"({"limit":"100"})", "", R"({"limit":"100","max_credits":500})"},
      {30, "keyword_research", R"({"limit":50,"measure":false})", "", ""},
      {100, "keyword_research", R"({"max_credits":40})", "", R"({"max_credits":40})"},
      {100, "keyword_research", R"({"max_credits":30})",
       "--max-credits 30 is below this search's own list: 40 credits for 50 ideas; nothing was "
       "spent",
       ""},
      {100, "keyword_research", R"({"max_credits":400})", "", R"({"max_credits":100})"},
      {100, "keyword_research", R"({"max_credits":0})",
       "max_credits must be a whole number from 1 to 100000; nothing was spent", ""},
      {100, "keyword_research", R"({"max_credits":100001})",
       "max_credits must be a whole number from 1 to 100000; nothing was spent", ""},
      {100, "keyword_research", R"({"max_credits":"40"})",
       "max_credits must be a whole number from 1 to 100000; nothing was spent", ""},
  };
  for (const auto& c : cases) {
    json::Value a = args(c.args);
    base::Error err = checkMaxCredits(c.ceiling, c.tool, a);
    std::string label = std::to_string(c.ceiling) + " " + c.tool + " " + c.args;
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << label << ": " << err.message();
    } else {
      EXPECT_EQ(messageOf(err), c.refusal) << label;
    }
    // The expected side is parsed again from the row's text, since the gate may have changed `a`.
    // Writing both sides out the same way keeps spacing from mattering.
    EXPECT_EQ(json::write(a), c.argsAfter.empty() ? json::write(args(c.args)) : c.argsAfter)
        << label;
  }
}

// A call without arguments may arrive as null, so the gate has to turn it into an object before it
// can store the budget.
TEST(MaxCredits, GateWritesIntoANullArgumentMap) {
  json::Value none;
  EXPECT_FALSE(checkMaxCredits(20, "keyword_clusters", none));
  EXPECT_EQ(json::write(none), R"({"max_credits":20})");
}

// A default is needed only for an argument the call leaves out: a schema without defaults fails
// for {} but passes when limit and content are both given. Likewise max_pages_to_read must be
// declared if it is passed, and estimate_only if it is true, since the estimate counts on those
// being honoured.
TEST(MaxCredits, CompatibleSearchBudgetSchema) {
  // The enum has one value more than needed, which is allowed; a missing "full" is not. The limit
  // range must match exactly, so a maximum of 50 fails.
  const std::string good = R"({"type":"object","properties":{
    "limit":{"type":"integer","minimum":1,"maximum":30,"default":5},
    "content":{"type":"string","enum":["none","excerpt","full","extra"],"default":"excerpt"},
    "max_pages_to_read":{"type":"integer","minimum":0,"maximum":30},
    "estimate_only":{"type":"boolean"}}})";
  struct Case {
    // A default of 5.0 is refused here, although boundedSearchInteger() accepts 5.0 as an
    // argument.
    std::string schema, args;
    bool want;
  } cases[] = {
      {good, "{}", true},
      {good, R"({"limit":3,"content":"none","max_pages_to_read":2,"estimate_only":true})", true},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":50,"default":5},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"}}})",
       "{}", false},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"}}})",
       "{}", false},  // no default limit
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30},
          "content":{"type":"string","enum":["none","excerpt","full"]}}})",
       R"({"limit":5,"content":"full"})", true},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30,"default":5.0},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"}}})",
       "{}", false},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30,"default":5},
          "content":{"type":"string","enum":["none","excerpt"],"default":"excerpt"}}})",
       "{}", false},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30,"default":5},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"},
          "other":{"type":["string","null"]}}})",
       "{}", false},  // a property that does not decode spoils the whole schema
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30,"default":5},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"}}})",
       R"({"max_pages_to_read":3})", false},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30,"default":5},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"}}})",
       R"({"estimate_only":true})", false},
      {R"({"properties":{"limit":{"type":"integer","minimum":1,"maximum":30,"default":5},
          "content":{"type":"string","enum":["none","excerpt","full"],"default":"excerpt"}}})",
       R"({"estimate_only":false})", true},
      {"", "{}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compatibleSearchBudgetSchema(c.schema, args(c.args)), c.want)
        << c.schema << " " << c.args;
  }
}

// argInt() trims and reads whole-number strings and cuts fractions towards zero (-2.9 gives -2),
// but "5.0" as a string or a boolean gives the default. argStrings() skips list items that are not
// strings, takes a lone string as a list of one, and trims nothing, so callers must deal with
// blanks themselves.
TEST(MaxCredits, ArgumentReaders) {
  json::Value a =
      args(R"({"i":"  -7 ","f":-2.9,"e":"5.0","b":true,"l":["x",1," ","y"],"s":" z "})");
  EXPECT_EQ(argInt(a, "i", 1), -7);
  EXPECT_EQ(argInt(a, "f", 1), -2);
  EXPECT_EQ(argInt(a, "e", 1), 1);
  EXPECT_EQ(argInt(a, "b", 1), 1);
  EXPECT_EQ(argInt(a, "missing", 1), 1);
  EXPECT_EQ(argStrings(a, "l"), (std::vector<std::string>{"x", " ", "y"}));
  EXPECT_EQ(argStrings(a, "s"), std::vector<std::string>{" z "});
  EXPECT_TRUE(argStrings(a, "b").empty());
}

}  // namespace
}  // namespace tessolvane
