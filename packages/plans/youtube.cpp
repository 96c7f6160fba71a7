/*
 * Holds the YouTube price list as constant data and returns a view of it for the catalogue to
 * read.
 */
#include "packages/plans/youtube.hpp"

#include <array>

namespace plans::detail {

namespace {

// Prices are in cents, monthly before yearly: 1200 and 12000 make a year cost ten months.
constexpr std::array<YouTubePlan, 3> kYouTubePlans{{
    {"youtube_free", "YouTube Free", "Try topic and channel research", 0, 0, "month", 20,
     "25 searches a day"},
    {"youtube_creator", "YouTube Creator", "For creators planning their next videos", 1200, 12000,
     "month", 30, "300 searches a day"},
    {"youtube_studio", "YouTube Studio", "For studios running several channels", 3900, 39000,
     "month", 60, "1,500 searches a day"},
}};

}  // namespace

std::span<const YouTubePlan> youtubePlans() {
  return kYouTubePlans;
}

}  // namespace plans::detail
