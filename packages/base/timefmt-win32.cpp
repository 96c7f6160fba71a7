// Local times on Windows.
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>

#include "packages/base/timefmt.hpp"

namespace base {

// The C runtime names no zone abbreviations (only long names such as "W. Europe Standard Time"),
// so the zone is always shown as its offset, taken from the same settings localtime_s used.
std::string formatLocalMinute(Time t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm local{};
  long westOfUTC = 0;  // seconds, daylight saving time not included
  if (::localtime_s(&local, &secs) != 0 || ::_get_timezone(&westOfUTC) != 0) {
    local = std::tm{};
    westOfUTC = 0;
    if (::gmtime_s(&local, &secs) != 0) local = std::tm{};
  }
  long dstBias = 0;  // seconds added to westOfUTC while daylight saving time is in force
  if (local.tm_isdst > 0 && ::_get_dstbias(&dstBias) != 0) dstBias = 0;
  const long east = -(westOfUTC + dstBias);
  const long minutes = (east < 0 ? -east : east) / 60;
  const std::string zone =
      fmt::format("{}{:02}{:02}", east < 0 ? '-' : '+', minutes / 60, minutes % 60);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return std::string(buf) + " " + zone;
}

}  // namespace base
