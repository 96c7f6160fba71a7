// Times as the texts print them: "2026-01-01T10:00:00Z" (RFC 3339) in UTC, fixed English forms,
// and HTTP dates.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace base {

// Wall-clock time with nanoseconds, counted from 1970 in a 128-bit integer so that every time
// from year 0001 to 9999 (and far beyond) is held as itself, the Unix epoch included. A Time is
// always a time: where there may be none, hold a std::optional<Time>.
__extension__ typedef __int128 TimeRep;
using Time =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<TimeRep, std::nano>>;

// t - from, held within what nanoseconds in 64 bits can hold (about 292 years either way). Use it
// wherever the difference of two times becomes a Duration: the plain conversion would wrap around.
std::chrono::nanoseconds between(Time from, Time t);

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
