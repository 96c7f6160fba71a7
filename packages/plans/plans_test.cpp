/*
 * Checks the plan catalogue against a table of expected entries written independently of the code
 * that builds it. Local builders make the expected capabilities, and the tests compare them with
 * the map in both size and content. Further tests cover ids that must be absent, pairs that must
 * be equal, rules across the whole map, and agreement with the Etsy and YouTube price lists. A
 * changed plan figure therefore has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "packages/plans/catalog.hpp"
#include "packages/plans/etsy.hpp"
#include "packages/plans/youtube.hpp"

namespace plans {
namespace {

// Every entry the catalogue must hold, with the figures each plan is sold with.
struct Expected {
  std::string_view id;
  Capabilities caps;
};

// Builders spelled out field by field, independently of the catalogue's own helpers.
Capabilities general(int credits, int rate, int burst, int dailyPages, Concurrency cc = {}) {
  Capabilities c;
  c.APIAccess = true;
  c.SEOAccess = true;
  c.MonthlyCredits = credits;
  c.RateLimitPerMin = rate;
  c.Burst = burst;
  c.DailyLivePages = dailyPages;
  c.Concurrency = cc;
  return c;
}

// Burst, daily pages and SEO access keep their defaults, so a catalogue entry that set one of them
// would compare unequal.
Capabilities qiv(int credits, int rate) {
  Capabilities c;
  c.APIAccess = true;
  c.MonthlyCredits = credits;
  c.RateLimitPerMin = rate;
  c.QivDataOnly = true;
  return c;
}

Capabilities political(int credits, int rate) {
  Capabilities c;
  c.APIAccess = true;
  c.MonthlyCredits = credits;
  c.RateLimitPerMin = rate;
  c.PoliticalDataOnly = true;
  return c;
}

// Credits stay 0: the Etsy plans are told apart here by API access and rate alone.
Capabilities etsy(bool api, int rate) {
  Capabilities c;
  c.APIAccess = api;
  c.RateLimitPerMin = rate;
  c.EtsyOnly = true;
  return c;
}

// API access stays false, so a YouTube entry that gained it would fail the comparison.
Capabilities youtube(int rate) {
  Capabilities c;
  c.RateLimitPerMin = rate;
  c.YouTubeOnly = true;
  return c;
}

const Concurrency kFreeConcurrency{1, 1, 1, 1, true};
const Concurrency kEnterpriseConcurrency{12, 6, 8, 1, false};

// The order of the rows is free, since each is looked up by id, but an id must not appear twice:
// the size comparison would then no longer prove that nothing extra is in the catalogue.
const Expected kExpected[] = {
    {"free", general(250, 10, 5, 10, kFreeConcurrency)},
    {"trial", general(250, 10, 5, 10, kFreeConcurrency)},
    {"starter", general(10000, 60, 0, 150)},
    {"single_module", general(25000, 60, 20, 250)},
    {"all_access", general(100000, 300, 50, 1500)},
    {"pro", general(100000, 300, 50, 1500)},
    {"enterprise", general(400000, 1000, 100, 6000, kEnterpriseConcurrency)},
    {"qiv_data_basic", qiv(100000, 120)},
    {"qiv_data_pro", qiv(300000, 300)},
    {"qiv_data_elite", qiv(1000000, 600)},
    {"payg", general(0, 60, 20, 250)},
    {"political_data", political(100000, 120)},
    {"etsy_free", etsy(false, 20)},
    {"etsy_starter", etsy(false, 30)},
    {"etsy_starter_yearly", etsy(false, 30)},
    {"etsy_pro", etsy(true, 60)},
    {"etsy_pro_yearly", etsy(true, 60)},
    {"etsy_business", etsy(true, 120)},
    {"etsy_business_yearly", etsy(true, 120)},
    {"youtube_free", youtube(20)},
    {"youtube_creator", youtube(30)},
    {"youtube_creator_yearly", youtube(30)},
    {"youtube_studio", youtube(60)},
    {"youtube_studio_yearly", youtube(60)},
};

TEST(Catalog, HoldsExactlyTheExpectedEntries) {
  const PlanMap& cat = Catalog();
  // Twelve plans written out, seven Etsy entries (four rows, three of them also yearly) and five
  // YouTube entries (three rows, two also yearly) make 24.
  EXPECT_EQ(cat.size(), 24u);
  EXPECT_EQ(cat.size(), std::size(kExpected));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(std::string(e.id));
    auto it = cat.find(e.id);
    // Ends the test on a missing id, because the next line dereferences the iterator.
    ASSERT_NE(it, cat.end());
    EXPECT_TRUE(it->second == e.caps);
  }
}

// Lookup is by exact text: case and spaces count, and the yearly suffix makes a known id only for
// a plan that has a yearly price.
TEST(Catalog, UnknownIdsHaveNoEntry) {
  const std::string_view unknown[] = {
      "",
      "FREE",
      "free ",
      " free",
      "free_yearly",
      "etsy_free_yearly",
      "_yearly",
      "youtube_free_yearly",
      "enterprise_yearly",
      "unknown",
  };
  for (std::string_view id : unknown) {
    EXPECT_FALSE(Catalog().contains(id)) << id;
  }
}

// Compares entries within the catalogue itself, so a change made to one of a pair but not the
// other is caught whatever the figures are.
TEST(Catalog, CopiesAndYearlyTwinsMatchTheirPlan) {
  const PlanMap& cat = Catalog();
  const std::pair<std::string_view, std::string_view> twins[] = {
      {"free", "trial"},
      {"all_access", "pro"},
      {"etsy_starter", "etsy_starter_yearly"},
      {"etsy_pro", "etsy_pro_yearly"},
      {"etsy_business", "etsy_business_yearly"},
      {"youtube_creator", "youtube_creator_yearly"},
      {"youtube_studio", "youtube_studio_yearly"},
  };
  for (const auto& [a, b] : twins) {
    ASSERT_TRUE(cat.contains(a) && cat.contains(b)) << a << " / " << b;
    EXPECT_TRUE(cat.find(a)->second == cat.find(b)->second) << a << " / " << b;
  }
}

// These rules are applied to whatever the map holds, so a newly added plan is covered without a
// row of its own. One with concurrency limits must be added to the list below.
TEST(Catalog, RulesHoldForEveryEntry) {
  const std::string_view withConcurrency[] = {"free", "trial", "enterprise"};
  for (const auto& [id, c] : Catalog()) {
    SCOPED_TRACE(id);
    bool limited = false;
    for (std::string_view w : withConcurrency) limited = limited || id == w;
    // A default Concurrency means that the plan sets no limits, so differing from it must coincide
    // with being on the list.
    EXPECT_EQ(c.Concurrency != Concurrency{}, limited);
    EXPECT_EQ(c.MonthlyLivePages, 0);
    EXPECT_EQ(c.MonthlyCrawlPages, 0);
    EXPECT_EQ(c.MonthlyDemandKeywords, 0);
    // Each flag counts as 0 or 1: a general plan sums to 0 and a confined one to 1, while 2 would
    // mean a plan confined to two areas at once.
    EXPECT_LE(int(c.QivDataOnly) + int(c.PoliticalDataOnly) + int(c.EtsyOnly) + int(c.YouTubeOnly),
              1);
    EXPECT_GT(c.RateLimitPerMin, 0);
  }
}

// Each row of the price lists gives its entry, and a "_yearly" twin exactly when it has a yearly
// price; the free rows have none.
TEST(Catalog, PriceListRowsGiveTheirEntries) {
  const PlanMap& cat = Catalog();
  // The row count is fixed first, so an empty list cannot pass by skipping the loop, and front()
  // below has a row to read.
  ASSERT_EQ(detail::etsyPlans().size(), 4u);
  EXPECT_EQ(detail::etsyPlans().front().YearlyPriceCents, 0);
  for (const detail::EtsyPlan& p : detail::etsyPlans()) {
    SCOPED_TRACE(std::string(p.ID));
    ASSERT_TRUE(cat.contains(p.ID));
    // The expected value comes from the row itself, which ties the entry to the price list rather
    // than to the table above.
    EXPECT_TRUE(cat.find(p.ID)->second == etsy(p.APIAccess, p.RateLimitPerMin));
    // Compares two truth values, so both a missing yearly entry and a surplus one fail.
    EXPECT_EQ(cat.contains(std::string(p.ID) + "_yearly"), p.YearlyPriceCents > 0);
  }
  ASSERT_EQ(detail::youtubePlans().size(), 3u);
  EXPECT_EQ(detail::youtubePlans().front().YearlyPriceCents, 0);
  for (const detail::YouTubePlan& p : detail::youtubePlans()) {
    SCOPED_TRACE(std::string(p.ID));
    ASSERT_TRUE(cat.contains(p.ID));
    EXPECT_TRUE(cat.find(p.ID)->second == youtube(p.RateLimitPerMin));
    EXPECT_EQ(cat.contains(std::string(p.ID) + "_yearly"), p.YearlyPriceCents > 0);
  }
}

TEST(Catalog, BuiltOnceAndDated) {
  // Equal addresses show that both calls return the same map, not a copy built anew.
  EXPECT_EQ(&Catalog(), &Catalog());
  // That is 20,748 days of 86,400 seconds, plus 40,553 seconds for 11:15:53.
  EXPECT_EQ(CatalogDate.time_since_epoch().count(), 1792667753);  // 2026-10-22T11:15:53Z
}

}  // namespace
}  // namespace plans
