/*
 * Assembles the map from plan id to capabilities: the general and data plans are written out here,
 * and the Etsy and YouTube ones are derived from their price lists. Small builders fill the fields
 * a line of plans has in common, and what they leave alone keeps its zero or false default.
 * Catalog runs the assembly on its first call and then returns the same map.
 */
#include "packages/plans/catalog.hpp"

#include <string>

#include "packages/plans/etsy.hpp"
#include "packages/plans/youtube.hpp"

namespace plans {

namespace {

constexpr const char* kYearlySuffix = "_yearly";

// A plan of the general line: API and SEO access with its credits, rate, burst and live pages.
Capabilities generalPlan(int monthlyCredits, int ratePerMin, int burst, int dailyLivePages) {
  Capabilities c;
  c.APIAccess = true;
  c.SEOAccess = true;
  c.MonthlyCredits = monthlyCredits;
  c.RateLimitPerMin = ratePerMin;
  c.Burst = burst;
  c.DailyLivePages = dailyLivePages;
  return c;
}

// A data-line plan: API access, its credits and rate, nothing else until the caller sets the one
// confinement flag.
Capabilities dataPlan(int monthlyCredits, int ratePerMin) {
  Capabilities c;
  c.APIAccess = true;
  c.MonthlyCredits = monthlyCredits;
  c.RateLimitPerMin = ratePerMin;
  return c;
}

Capabilities qivPlan(int monthlyCredits, int ratePerMin) {
  Capabilities c = dataPlan(monthlyCredits, ratePerMin);
  c.QivDataOnly = true;
  return c;
}

PlanMap build() {
  PlanMap m;

  Capabilities free = generalPlan(250, 10, 5, 10);
  // In field order: one job per organisation, one per credential, one run per organisation, a page
  // share of 1, and the ceiling flag set.
  free.Concurrency = Concurrency{1, 1, 1, 1, true};
  m["free"] = free;
  m["trial"] = free;

  m["starter"] = generalPlan(10000, 60, 0, 150);
  m["single_module"] = generalPlan(25000, 60, 20, 250);

  // Stored under two ids as separate copies with equal values.
  const Capabilities allAccess = generalPlan(100000, 300, 50, 1500);
  m["all_access"] = allAccess;
  m["pro"] = allAccess;

  Capabilities enterprise = generalPlan(400000, 1000, 100, 6000);
  enterprise.Concurrency = Concurrency{12, 6, 8, 1, false};
  m["enterprise"] = enterprise;

  m["qiv_data_basic"] = qivPlan(100000, 120);
  m["qiv_data_pro"] = qivPlan(300000, 300);
  m["qiv_data_elite"] = qivPlan(1000000, 600);

  m["payg"] = generalPlan(0, 60, 20, 250);

  Capabilities political = dataPlan(100000, 120);
  political.PoliticalDataOnly = true;
  m["political_data"] = political;

  // Assigning through the index replaces an entry already present, so a row's id must not repeat
  // one used above.
  for (const detail::EtsyPlan& p : detail::etsyPlans()) {
    Capabilities c;
    c.APIAccess = p.APIAccess;
    c.RateLimitPerMin = p.RateLimitPerMin;
    c.EtsyOnly = true;
    m[std::string(p.ID)] = c;
    // The yearly entry has the same capabilities: etsy_starter, at 9000 cents a year, also gives
    // etsy_starter_yearly, while etsy_free, at 0, gives no second entry.
    if (p.YearlyPriceCents > 0) m[std::string(p.ID) + kYearlySuffix] = c;
  }

  // API access is not set here and so stays false for these plans.
  for (const detail::YouTubePlan& p : detail::youtubePlans()) {
    Capabilities c;
    c.RateLimitPerMin = p.RateLimitPerMin;
    c.YouTubeOnly = true;
    m[std::string(p.ID)] = c;
    if (p.YearlyPriceCents > 0) m[std::string(p.ID) + kYearlySuffix] = c;
  }

  return m;
}

}  // namespace

const PlanMap& Catalog() {
  static const PlanMap catalog = build();
  return catalog;
}

}  // namespace plans
