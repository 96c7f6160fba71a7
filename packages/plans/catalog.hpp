// The plan catalogue: what each of the service's subscription plans includes, by plan id. Built
// once from constant data on first use and only read afterwards, so any thread may read it without
// locking. The service stays the authority on what a credential may do; this is its plan
// vocabulary.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace plans {

// Concurrency limits of a plan; all zero when the plan sets none.
struct Concurrency {
  int JobsPerOrganization = 0;
  int JobsPerCredential = 0;
  int RunsPerOrganization = 0;
  int PageShare = 0;
  bool Ceiling = false;

  friend bool operator==(const Concurrency&, const Concurrency&) = default;
};

// What a plan includes. Counts are 0 when the plan sets none.
struct Capabilities {
  bool APIAccess = false;  // may use the API and the MCP endpoint
  bool SEOAccess = false;  // includes the search and SEO research tools
  int MonthlyCredits = 0;  // 0 for none, pay as you go included
  int RateLimitPerMin = 0;
  int Burst = 0;  // requests allowed in a burst above the rate
  // The product area the plan is confined to, if any.
  bool QivDataOnly = false;        // the football trading data line
  bool PoliticalDataOnly = false;  // political data
  bool EtsyOnly = false;           // Etsy research
  bool YouTubeOnly = false;        // YouTube research
  int DailyLivePages = 0;
  int MonthlyLivePages = 0;
  int MonthlyCrawlPages = 0;
  int MonthlyDemandKeywords = 0;
  plans::Concurrency Concurrency;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Plan id -> capabilities. A plan billed yearly has its own entry under the id followed by
// "_yearly". An id that is not in the map is not a known plan.
using PlanMap = std::map<std::string, Capabilities, std::less<>>;

// The catalogue, built on the first call (thread-safe) and never changed afterwards.
const PlanMap& Catalog();

// When the catalogue was drawn up: 2026-10-22 11:15:53 UTC.
inline constexpr std::chrono::sys_seconds CatalogDate =
    std::chrono::sys_days{std::chrono::year{2026} / 10 / 22} + std::chrono::hours{11} +
    std::chrono::minutes{15} + std::chrono::seconds{53};

}  // namespace plans
