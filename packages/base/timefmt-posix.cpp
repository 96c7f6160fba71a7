// Local times on POSIX systems.
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>

#include "packages/base/timefmt.hpp"

namespace base {

std::string formatLocalMinute(Time t) {
  // Whole seconds: a system_clock duration would wrap for times after 2262.
  const auto secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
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
