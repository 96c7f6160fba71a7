// Times as the texts print them: "2026-01-01T10:00:00Z" (RFC 3339) in UTC, fixed English forms,
// and HTTP dates.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace base {

// Wall-clock time with nanoseconds. The zero value stands for "no time" and prints as
// 0001-01-01T00:00:00Z. It is Time{} (a default-constructed Time), so the one instant
// 1970-01-01T00:00:00Z reads as the zero time too. Other times outside what nanoseconds since
// 1970 can hold (before 1677 or after 2262) are refused by the parsers.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
Time zeroTime();
bool isZero(Time t);

// RFC 3339: "2026-01-01T10:00:00", an optional fraction of a second (digits beyond nanoseconds
// dropped), then "Z" or a "±hh:mm" offset.
Result<Time> parseRFC3339(std::string_view s);
std::string formatRFC3339(Time t);      // "2026-01-01T10:00:00Z" (UTC, no fraction)
std::string formatRFC3339Nano(Time t);  // with the fraction, trailing zeros dropped
std::string formatDate(Time t);         // "2026-01-01"
std::string formatDayMonth(Time t);     // "1 Jan"
std::string formatMinute(Time t);       // "2026-01-01 10:00"
std::string formatShort(Time t);        // "01 Jan 10:00 UTC"
// In the local time zone: "2026-12-03 14:05 CET" (a numeric offset where the zone has no
// abbreviation).
std::string formatLocalMinute(Time t);

// The three HTTP date forms: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT"
// (UTC also accepted) and "Sun Nov  6 08:49:37 1994"; day and month names in any case.
std::optional<Time> parseHTTPDate(std::string_view s);
std::string formatHTTPDate(Time t);  // "Sun, 06 Nov 1994 08:49:37 GMT"

}  // namespace base
