// Civil-date arithmetic on nanosecond UTC times, RFC 3339, the fixed English forms the texts print
// and the three HTTP date forms. No locale and no time-zone database is involved.

#include "packages/base/timefmt.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"

namespace base {

namespace {

// The index is the month number minus one, so parsers add 1 to what Reader::name returns and
// formatters subtract 1 from Civil::month.
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts with Sunday because formatHTTPDate indexes it with Civil::weekday, where 0 is Sunday.
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// The broken-down UTC fields of a time.
struct Civil {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  unsigned weekday = 0;  // 0 = Sunday
};

// Rounds towards minus infinity, where plain division rounds towards zero. For a = -1 and b =
// 86400, a / b is 0 with a remainder, and the signs differ, so the result is -1: the second before
// 1970 belongs to the day before.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's civil_from_days).
void civilFromDays(int64_t z, Civil& c) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of its
  // year, so month lengths follow one formula. For z = 0 the steps below give era 4, doe 135080,
  // yoe 369, doy 306 and mp 10, which is 1970-01-01.
  z += 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 from a negative z first makes the
  // truncating division round down, which keeps doe within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February count as the end of the preceding March-based year, so they need one year
  // added.
  c.year = static_cast<int>(yoe + era * 400 + (month <= 2));
  c.month = static_cast<unsigned>(month);
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
}

// The common first step of the formatters. It splits the count into whole days, seconds of the day
// and nanoseconds, each rounded down so that times before 1970 also get non-negative clock fields.
Civil civil(Time t) {
  Civil c;
  const TimeRep ns = t.time_since_epoch().count();
  TimeRep secs = ns / 1000000000;
  TimeRep nanos = ns % 1000000000;
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder.
  // -500000000 ns gives secs 0 and nanos -500000000, which becomes secs -1 and nanos 500000000,
  // printed as 1969-12-31T23:59:59.5Z.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  c.nanos = static_cast<int64_t>(nanos);
  // Whole seconds fit 64 bits for any time a calendar can name.
  const int64_t wholeSecs = static_cast<int64_t>(secs);
  const int64_t dayNumber = floorDiv(wholeSecs, 86400);
  // Lies within 0..86399 because dayNumber was rounded down: second -1 is day -1, second 86399, or
  // 23:59:59.
  const int64_t secOfDay = wholeSecs - dayNumber * 86400;
  civilFromDays(dayNumber, c);
  c.hour = static_cast<int>(secOfDay / 3600);
  c.minute = static_cast<int>(secOfDay / 60 % 60);
  c.second = static_cast<int>(secOfDay % 60);
  // 1970-01-01 was a Thursday.
  c.weekday = static_cast<unsigned>((dayNumber % 7 + 7 + 4) % 7);
  return c;
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be known to be 1..12, since it indexes the table directly; both callers
// check it first.
int daysIn(int month, int64_t year) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDaysIn[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // The inverse of civilFromDays, with the same March-based year: January and February move to the
  // year before. 1970-01-01 becomes y 1969, era 4, yoe 369, doy 306 and doe 135080, and the result
  // is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Builds a time from UTC fields (already range-checked) minus an offset in seconds.
Time fromFields(int64_t year, int month, int day, int hour, int minute, int second, int64_t nanos,
                int64_t offsetSeconds) {
  // The offset is subtracted because it says how far the local clock is ahead of UTC: 12:00 at
  // +02:00 is 12 * 3600 - 7200 seconds, or 10:00 UTC.
  const int64_t secs =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  // The seconds are widened before the multiplication. The last second of 9999 is about 2.5e20 ns
  // after 1970, far more than 64 bits hold.
  return Time{Time::duration{TimeRep{secs} * 1000000000 + nanos}};
}

// A cursor over the text being parsed.
struct Reader {
  // What is still unread. literal, fixed and name shorten it only when they match, so after a
  // failure it still begins at the text that was refused.
  std::string_view s;

  bool literal(std::string_view lit) {
    if (s.substr(0, lit.size()) != lit) return false;
    s.remove_prefix(lit.size());
    return true;
  }
  // Exactly n digits.
  std::optional<int> fixed(size_t n) {
    if (s.size() < n) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  // One or two digits.
  std::optional<int> upToTwo() {
    // A second character that is no digit selects the one-digit form, so "8:49" yields 8 and
    // leaves ":49". Empty input ends in fixed(1), which refuses it.
    if (s.size() >= 2 && s[1] >= '0' && s[1] <= '9') return fixed(2);
    return fixed(1);
  }
  // One of the names, matched without regard to ASCII case; returns its index.
  template <size_t N>
  std::optional<int> name(const std::string_view (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      // The compared prefix has as many bytes as the ASCII name, so a multi-byte character in it
      // leaves too few characters to match.
      if (s.size() >= n.size() && equalFold(s.substr(0, n.size()), n)) {
        s.remove_prefix(n.size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  // An optional ".ddd" after the seconds; digits beyond nanoseconds are dropped.
  int64_t fraction() {
    // A dot without a digit after it is left unread, so "10:00:00.Z" fails at the caller's next
    // step rather than here.
    if (s.size() < 2 || s[0] != '.' || s[1] < '0' || s[1] > '9') return 0;
    s.remove_prefix(1);
    int64_t v = 0;
    int digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (digits < 9) {
        v = v * 10 + (s[0] - '0');
        ++digits;
      }
      s.remove_prefix(1);
    }
    // Scales a short fraction to nanoseconds: ".5" reads as 5 with one digit and is multiplied by
    // ten eight times, giving 500000000.
    for (; digits < 9; ++digits) v *= 10;
    return v;
  }
};

Error timeError(std::string_view s, std::string_view why) {
  return newError(fmt::format("parsing time {}: {}", quote(s), why));
}

// "parsing time "x" as "<layout>": cannot parse "<rest>" as "<element>""
Error layoutError(std::string_view s, std::string_view layout, std::string_view rest,
                  std::string_view element) {
  return newError(fmt::format("parsing time {} as {}: cannot parse {} as {}", quote(s),
                              quote(layout), quote(rest), quote(element)));
}

// hh:mm:ss with a one- or two-digit hour, as the HTTP layouts read it.
bool clock(Reader& r, int* h, int* m, int* sec) {
  auto hh = r.upToTwo();
  if (!hh || !r.literal(":")) return false;
  auto mm = r.fixed(2);
  if (!mm || !r.literal(":")) return false;
  auto ss = r.fixed(2);
  // The outputs are written only when the whole clock is valid. A leap second written as 60 is
  // refused.
  if (!ss || *hh > 23 || *mm > 59 || *ss > 59) return false;
  *h = *hh, *m = *mm, *sec = *ss;
  return true;
}

// Completes the HTTP parsers: clock has already limited the time of day, so only the date is
// checked here. The month test comes first because daysIn indexes by month.
std::optional<Time> dateOf(int year, int month, int day, int h, int m, int s) {
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year)) return std::nullopt;
  return fromFields(year, month, day, h, m, s, 0, 0);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Time> parseIMF(std::string_view s) {
  Reader r{s};
  // Left unset: the chain of || below returns before dateOf reads them unless clock has succeeded.
  int h, m, sec;
  if (!r.name(kDays) || !r.literal(", ")) return std::nullopt;
  auto day = r.fixed(2);
  if (!day || !r.literal(" ")) return std::nullopt;
  auto month = r.name(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  auto year = r.fixed(4);
  if (!year || !r.literal(" ") || !clock(r, &h, &m, &sec) || !r.literal(" GMT") || !r.s.empty())
    return std::nullopt;
  return dateOf(*year, *month + 1, *day, h, m, sec);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year from 69 is 19yy, below it 20yy.
std::optional<Time> parseRFC850(std::string_view s) {
  Reader r{s};
  int h, m, sec;
  if (!r.name(kLongDays) || !r.literal(", ")) return std::nullopt;
  auto day = r.fixed(2);
  if (!day || !r.literal("-")) return std::nullopt;
  auto month = r.name(kMonths);
  if (!month || !r.literal("-")) return std::nullopt;
  auto yy = r.fixed(2);
  if (!yy || !r.literal(" ") || !clock(r, &h, &m, &sec) || !r.literal(" ")) return std::nullopt;
  if (!(r.literal("GMT") || r.literal("UTC")) || !r.s.empty()) return std::nullopt;
  int year = *yy >= 69 ? 1900 + *yy : 2000 + *yy;
  return dateOf(year, *month + 1, *day, h, m, sec);
}

// "Sun Nov  6 08:49:37 1994": the day of the month padded with a space or written in two digits.
std::optional<Time> parseANSIC(std::string_view s) {
  Reader r{s};
  int h, m, sec;
  if (!r.name(kDays) || !r.literal(" ")) return std::nullopt;
  auto month = r.name(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  // The result is ignored on purpose. "Nov  6" has a padding space to skip here, while "Nov 21"
  // has none.
  r.literal(" ");
  auto day = r.upToTwo();
  if (!day || !r.literal(" ") || !clock(r, &h, &m, &sec) || !r.literal(" ")) return std::nullopt;
  auto year = r.fixed(4);
  if (!year || !r.s.empty()) return std::nullopt;
  return dateOf(*year, *month + 1, *day, h, m, sec);
}

}  // namespace

std::chrono::nanoseconds between(Time from, Time t) {
  using std::chrono::nanoseconds;
  // The subtraction is done in 128 bits, so it is exact before being clamped. From 2026 to 9999 is
  // nearly 8000 years and comes back as nanoseconds::max().
  const TimeRep d = t.time_since_epoch().count() - from.time_since_epoch().count();
  if (d > TimeRep{nanoseconds::max().count()}) return nanoseconds::max();
  if (d < TimeRep{nanoseconds::min().count()}) return nanoseconds::min();
  return nanoseconds{static_cast<int64_t>(d)};
}

Result<Time> parseRFC3339(std::string_view s) {
  Reader r{s};
  // Captures the reader by reference, so the message quotes what was unread at the moment of
  // failure.
  auto fail = [&](std::string_view element) {
    return layoutError(s, "2006-01-02T15:04:05Z07:00", r.s, element);
  };
  auto year = r.fixed(4);
  if (!year) return fail("2006");
  if (!r.literal("-")) return fail("-");
  auto month = r.fixed(2);
  if (!month) return fail("01");
  if (!r.literal("-")) return fail("-");
  auto day = r.fixed(2);
  if (!day) return fail("02");
  if (!r.literal("T")) return fail("T");
  auto hour = r.fixed(2);
  if (!hour) return fail("15");
  if (!r.literal(":")) return fail(":");
  auto minute = r.fixed(2);
  if (!minute) return fail("04");
  if (!r.literal(":")) return fail(":");
  auto second = r.fixed(2);
  if (!second) return fail("05");
  int64_t nanos = r.fraction();
  int64_t offset = 0;
  if (!r.literal("Z")) {
    bool neg = !r.s.empty() && r.s[0] == '-';
    if (r.s.empty() || (r.s[0] != '+' && r.s[0] != '-')) return fail("Z07:00");
    r.s.remove_prefix(1);
    auto oh = r.fixed(2);
    if (!oh || !r.literal(":")) return fail("Z07:00");
    auto om = r.fixed(2);
    if (!om) return fail("Z07:00");
    if (*oh > 23 || *om > 59) return timeError(s, "time zone offset out of range");
    // The sign covers hours and minutes together: "-01:30" is -5400 seconds, and subtracting that
    // in fromFields turns 10:00 into 11:30 UTC.
    offset = (*oh * 60 + *om) * 60 * (neg ? -1 : 1);
  }
  // The shape of the whole text is settled before the fields are range-checked, so a malformed
  // text with month 13 is reported for its shape.
  if (!r.s.empty()) return timeError(s, fmt::format("extra text: {}", quote(r.s)));
  if (*month < 1 || *month > 12) return timeError(s, "month out of range");
  // Must follow the month check, which keeps daysIn within its table. 2026-02-29 is refused
  // because that February has 28 days.
  if (*day < 1 || *day > daysIn(*month, *year)) return timeError(s, "day out of range");
  if (*hour > 23) return timeError(s, "hour out of range");
  if (*minute > 59) return timeError(s, "minute out of range");
  if (*second > 59) return timeError(s, "second out of range");
  return fromFields(*year, *month, *day, *hour, *minute, *second, nanos, offset);
}

std::string formatRFC3339(Time t) {
  Civil c = civil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string formatRFC3339Nano(Time t) {
  Civil c = civil(t);
  std::string frac;
  if (c.nanos != 0) {
    // Nine digits keep the leading zeros: 1 ns prints as ".000000001", and 250000000 as ".25". The
    // stripping loop stops at a digit because nanos is not zero.
    frac = fmt::format(".{:09}", c.nanos);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, frac);
}

std::string formatDate(Time t) {
  Civil c = civil(t);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string formatDayMonth(Time t) {
  Civil c = civil(t);
  return fmt::format("{} {}", c.day, kMonths[c.month - 1]);
}

// Seconds are cut, not rounded: 10:00:59 prints as 10:00.
std::string formatMinute(Time t) {
  Civil c = civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

std::string formatShort(Time t) {
  Civil c = civil(t);
  return fmt::format("{:02} {} {:02}:{:02} UTC", c.day, kMonths[c.month - 1], c.hour, c.minute);
}

// Each attempt reads from the start of the text with its own Reader. After the first three letters
// the forms need a comma, more of the day name or a space, so no text fits two of them.
std::optional<Time> parseHTTPDate(std::string_view s) {
  if (auto t = parseIMF(s)) return t;
  if (auto t = parseRFC850(s)) return t;
  return parseANSIC(s);
}

std::string formatHTTPDate(Time t) {
  Civil c = civil(t);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[c.weekday], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
}

}  // namespace base
