/*
 * Holds the Etsy price list as constant data and returns a view of it, from which the catalogue
 * builds its Etsy entries.
 */
#include "packages/plans/etsy.hpp"

#include <array>

namespace plans::detail {

namespace {

// The first row must keep a yearly price of 0, which gives it no yearly entry.
constexpr std::array<EtsyPlan, 4> kEtsyPlans{{
    {"etsy_free", "Etsy Free", "Try keyword and listing research", 0, 0, "month", false, 20,
     "25 searches a day"},
    {"etsy_starter", "Etsy Starter", "For sellers finding their first winners", 900, 9000, "month",
     false, 30, "250 searches a day"},
    {"etsy_pro", "Etsy Pro", "For growing shops, with API access", 2900, 29000, "month", true, 60,
     "1,000 searches a day"},
    {"etsy_business", "Etsy Business", "For agencies and multi-shop sellers", 7900, 79000, "month",
     true, 120, "5,000 searches a day"},
}};

}  // namespace

std::span<const EtsyPlan> etsyPlans() {
  return kEtsyPlans;
}

}  // namespace plans::detail
