// Local times on POSIX systems.
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>

#include "packages/base/timefmt.hpp"

namespace base {

std::string formatLocalMinute(Time t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm local{};
  ::localtime_r(&secs, &local);
  char buf[64];
  std::string zone = local.tm_zone ? local.tm_zone : "";
  if (zone.empty()) {
    std::strftime(buf, sizeof buf, "%z", &local);
    zone = buf;
  }
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return std::string(buf) + " " + zone;
}

}  // namespace base
