// Local times on Windows, from the system's time-zone settings (the C runtime's localtime reads a
// TZ variable of its own syntax, which a Unix-style TZ would confuse).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fmt/format.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "packages/base/timefmt.hpp"

namespace base {
namespace {

struct ZoneNames {
  std::wstring_view key;  // the zone's key name in the registry, which is never translated
  const char* standard;
  const char* daylight;
};

// The usual abbreviations of the zones that have one; any other zone shows its offset.
constexpr ZoneNames kZoneNames[] = {
    {L"UTC", "UTC", "UTC"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Russian Standard Time", "MSK", "MSK"},
    {L"Israel Standard Time", "IST", "IDT"},
    {L"South Africa Standard Time", "SAST", "SAST"},
    {L"India Standard Time", "IST", "IST"},
    {L"China Standard Time", "CST", "CST"},
    {L"Tokyo Standard Time", "JST", "JST"},
    {L"Korea Standard Time", "KST", "KST"},
    {L"AUS Eastern Standard Time", "AEST", "AEDT"},
    {L"New Zealand Standard Time", "NZST", "NZDT"},
    {L"Hawaiian Standard Time", "HST", "HST"},
    {L"Alaskan Standard Time", "AKST", "AKDT"},
    {L"Pacific Standard Time", "PST", "PDT"},
    {L"Mountain Standard Time", "MST", "MDT"},
    {L"US Mountain Standard Time", "MST", "MST"},
    {L"Central Standard Time", "CST", "CDT"},
    {L"Eastern Standard Time", "EST", "EDT"},
    {L"Atlantic Standard Time", "AST", "ADT"},
};

std::string offsetText(int64_t eastMinutes) {
  const int64_t m = eastMinutes < 0 ? -eastMinutes : eastMinutes;
  return fmt::format("{}{:02}{:02}", eastMinutes < 0 ? '-' : '+', m / 60, m % 60);
}

}  // namespace

std::string formatLocalMinute(Time t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  // FILETIME counts 100 ns from 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(secs + 11644473600LL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&ft, &utc)) return formatMinute(t) + " UTC";
  // The zone's rules for that year (the Ex form of the conversion, which picks them itself, is
  // missing from Wine).
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  TIME_ZONE_INFORMATION rules{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
    return formatMinute(t) + " UTC";
  }
  if (!::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules)) {
    ::GetTimeZoneInformation(&rules);
  }
  if (!::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return formatMinute(t) + " UTC";
  FILETIME localFt{};
  ::SystemTimeToFileTime(&local, &localFt);
  const uint64_t localTicks =
      (static_cast<uint64_t>(localFt.dwHighDateTime) << 32) | localFt.dwLowDateTime;
  const int64_t eastMinutes =
      (static_cast<int64_t>(localTicks) - static_cast<int64_t>(ticks)) / 600000000LL;
  const bool daylight =
      rules.DaylightBias != 0 && eastMinutes == -(rules.Bias + rules.DaylightBias);
  std::string name = offsetText(eastMinutes);
  for (const ZoneNames& z : kZoneNames) {
    if (z.key == zone.TimeZoneKeyName) {
      name = daylight ? z.daylight : z.standard;
      break;
    }
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}", local.wYear, local.wMonth, local.wDay,
                     local.wHour, local.wMinute, name);
}

}  // namespace base
