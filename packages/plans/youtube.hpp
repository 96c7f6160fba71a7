// The YouTube research plans, as the price list shows them. Internal to the catalogue.
#pragma once

#include <span>
#include <string_view>

namespace plans::detail {

struct YouTubePlan {
  std::string_view ID;
  std::string_view Name;
  std::string_view Tagline;
  int MonthlyPriceCents = 0;
  int YearlyPriceCents = 0;  // 0: not offered yearly
  std::string_view BillingPeriod;
  int RateLimitPerMin = 0;
  std::string_view Limits;  // usage limits as shown to the buyer
};

// The YouTube plans, the free one first.
std::span<const YouTubePlan> youtubePlans();

}  // namespace plans::detail
