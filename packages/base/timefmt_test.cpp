/*
 * Checks the conversions between text and Time in both directions, for RFC 3339 and the HTTP
 * dates. Tables of strings go through the parsers, and the results are either printed again by the
 * formatters or compared with instants that fromUnix builds from Unix seconds. Comparing with such
 * numbers catches an error that parsing and printing might share and so cancel out. Other cases
 * cover refused texts, the wording of errors, and differences too large for 64-bit nanoseconds.
 */
#include "packages/base/timefmt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace base {
namespace {

// The sum is formed in chrono's own nanoseconds before it becomes a Time, so secs must stay within
// about 9.2 billion either way. nanos counts forwards even when secs is negative: (-1, 500000000)
// is half a second before 1970.
Time fromUnix(int64_t secs, int64_t nanos = 0) {
  return Time{std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)};
}

TEST(RFC3339, ParseAndFormatForms) {
  // One input and what each formatter must print for it. The expected texts are in UTC, so they
  // differ from the input's clock wherever it carries an offset.
  struct Case {
    std::string in, date, dayMonth, minute, rfc3339, nano, shortForm;
  };
  const Case cases[] = {
      {"2026-01-01T10:00:00Z", "2026-01-01", "1 Jan", "2026-01-01 10:00", "2026-01-01T10:00:00Z",
       "2026-01-01T10:00:00Z", "01 Jan 10:00 UTC"},
      {"2026-01-01T10:00:00.123456789Z", "2026-01-01", "1 Jan", "2026-01-01 10:00",
       "2026-01-01T10:00:00Z", "2026-01-01T10:00:00.123456789Z", "01 Jan 10:00 UTC"},
      {"2026-01-01T12:00:00+02:00", "2026-01-01", "1 Jan", "2026-01-01 10:00",
       "2026-01-01T10:00:00Z", "2026-01-01T10:00:00Z", "01 Jan 10:00 UTC"},
      {"2026-01-01T10:00:00.5-01:30", "2026-01-01", "1 Jan", "2026-01-01 11:30",
       "2026-01-01T11:30:00Z", "2026-01-01T11:30:00.5Z", "01 Jan 11:30 UTC"},
      {"0001-01-01T00:00:00Z", "0001-01-01", "1 Jan", "0001-01-01 00:00", "0001-01-01T00:00:00Z",
       "0001-01-01T00:00:00Z", "01 Jan 00:00 UTC"},
      // An offset across midnight and a leap day, a fraction longer
      // than nanoseconds (cut, not rounded), and a time before 1970.
      {"2024-03-01T01:00:00+02:00", "2024-02-29", "29 Feb", "2024-02-29 23:00",
       "2024-02-29T23:00:00Z", "2024-02-29T23:00:00Z", "29 Feb 23:00 UTC"},
      {"2026-12-31T23:59:59.1234567899Z", "2026-12-31", "31 Dec", "2026-12-31 23:59",
       "2026-12-31T23:59:59Z", "2026-12-31T23:59:59.123456789Z", "31 Dec 23:59 UTC"},
      {"1969-07-20T20:17:40.25Z", "1969-07-20", "20 Jul", "1969-07-20 20:17",
       "1969-07-20T20:17:40Z", "1969-07-20T20:17:40.25Z", "20 Jul 20:17 UTC"},
      // The Unix epoch is a time like any other, and so is every time up to the end of 9999
      // (past what nanoseconds since 1970 in 64 bits hold, 1677 to 2262).
      {"1970-01-01T00:00:00Z", "1970-01-01", "1 Jan", "1970-01-01 00:00", "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00Z", "01 Jan 00:00 UTC"},
      {"1000-03-01T00:00:00Z", "1000-03-01", "1 Mar", "1000-03-01 00:00", "1000-03-01T00:00:00Z",
       "1000-03-01T00:00:00Z", "01 Mar 00:00 UTC"},
      {"2262-04-12T00:00:00Z", "2262-04-12", "12 Apr", "2262-04-12 00:00", "2262-04-12T00:00:00Z",
       "2262-04-12T00:00:00Z", "12 Apr 00:00 UTC"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31", "31 Dec", "9999-12-31 23:59",
       "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999999Z", "31 Dec 23:59 UTC"},
      {"0001-01-01T02:00:00+02:00", "0001-01-01", "1 Jan", "0001-01-01 00:00",
       "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "01 Jan 00:00 UTC"},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    // Stops the test here on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(formatDate(*t), c.date) << c.in;
    EXPECT_EQ(formatDayMonth(*t), c.dayMonth) << c.in;
    EXPECT_EQ(formatMinute(*t), c.minute) << c.in;
    EXPECT_EQ(formatRFC3339(*t), c.rfc3339) << c.in;
    EXPECT_EQ(formatRFC3339Nano(*t), c.nano) << c.in;
    EXPECT_EQ(formatShort(*t), c.shortForm) << c.in;
  }
}

TEST(RFC3339, KnownInstants) {
  EXPECT_EQ(*parseRFC3339("2026-10-21T07:28:00Z"), fromUnix(1792567680));
  // 09:28 at +02:00 is the same instant as 07:28Z above; the extra nanosecond must survive the
  // offset arithmetic.
  EXPECT_EQ(*parseRFC3339("2026-10-21T09:28:00.000000001+02:00"), fromUnix(1792567680, 1));
  // Before 1970 the fraction still counts forwards from the second below, so this is 23:59:59.5
  // and not a negative fraction.
  EXPECT_EQ(formatRFC3339Nano(fromUnix(-1, 500000000)), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(formatRFC3339(fromUnix(-1, 500000000)), "1969-12-31T23:59:59Z");
  // A value-initialised Time holds a count of zero, which is the epoch itself.
  EXPECT_EQ(*parseRFC3339("1970-01-01T00:00:00Z"), Time{});
  // Times far from 1970 keep their nanoseconds and their order.
  const Time end = *parseRFC3339("9999-12-31T23:59:59.999999999Z");
  const Time start = *parseRFC3339("0001-01-01T00:00:00Z");
  EXPECT_LT(start, Time{});
  // One nanosecond apart at the far end of the range: a count rounded to a coarser unit would make
  // the two equal.
  EXPECT_LT(*parseRFC3339("9999-12-31T23:59:59.999999998Z"), end);
  // Exercises the weekday of a negative day number: day -719162 leaves -3 modulo 7, and (-3 + 7 +
  // 4) % 7 is 1, a Monday.
  EXPECT_EQ(formatHTTPDate(start), "Mon, 01 Jan 0001 00:00:00 GMT");
  EXPECT_EQ(formatHTTPDate(end), "Fri, 31 Dec 9999 23:59:59 GMT");
  // Some 17 seconds after the earliest instant that nanoseconds since 1970 can hold in 64 bits.
  auto early = parseRFC3339("1677-09-21T00:13:00Z");
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(formatHTTPDate(*early), "Tue, 21 Sep 1677 00:13:00 GMT");
}

TEST(RFC3339, DifferencesStayWithinADuration) {
  using std::chrono::nanoseconds;
  const Time start = *parseRFC3339("0001-01-01T00:00:00Z");
  const Time end = *parseRFC3339("9999-12-31T23:59:59Z");
  const Time now = fromUnix(1767225600);
  EXPECT_EQ(between(now, now + std::chrono::hours(1)), std::chrono::hours(1));
  EXPECT_EQ(between(now + std::chrono::seconds(5), now), -std::chrono::seconds(5));
  // The true differences here run to thousands of years, so the result must stop at the limit on
  // the matching side instead of wrapping to the other sign.
  EXPECT_EQ(between(now, end), nanoseconds::max());
  EXPECT_EQ(between(now, start), nanoseconds::min());
  EXPECT_EQ(between(start, end), nanoseconds::max());
}

TEST(RFC3339, Refused) {
  // Some break the shape and others only a range. "2026-1-01" fails because the month needs two
  // digits, "10000-01-01" because the fifth digit stands where "-" is due, and ".Z" because a lone
  // dot is not a fraction.
  const std::string cases[] = {
      "",
      "2026-01-01 10:00:00",
      "2026-13-01T00:00:00Z",
      "2026-02-29T00:00:00Z",  // not a leap year
      "2026-01-01T24:00:00Z",
      "2026-01-01T10:60:00Z",
      "2026-01-01T10:00:60Z",
      "2026-01-01T10:00:00",
      "2026-01-01T10:00:00z",
      "2026-01-01t10:00:00Z",
      "2026-01-01T10:00:00+0200",
      "2026-01-01T10:00:00+24:00",
      "2026-01-01T10:00:00.Z",
      "2026-01-01T10:00:00Z ",
      "2026-1-01T10:00:00Z",
      "10000-01-01T00:00:00Z",
  };
  for (const auto& in : cases) {
    auto t = parseRFC3339(in);
    // EXPECT lets the loop go on, so one accepted string does not hide the others.
    EXPECT_FALSE(t.ok()) << in;
    if (!t.ok()) {
      EXPECT_NE(t.error().message().find("parsing time"), std::string::npos);
    }
  }
}

TEST(RFC3339, ErrorNamesWhatFailed) {
  // The quoted rest begins with the space, which shows that a failed literal leaves the cursor
  // where it was.
  EXPECT_EQ(parseRFC3339("2026-01-01 10:00:00").error().message(),
            "parsing time \"2026-01-01 10:00:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
            "\" 10:00:00\" as \"T\"");
  EXPECT_EQ(parseRFC3339("").error().message(),
            "parsing time \"\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"2006\"");
  // The shape is right here, so the message gives the range that failed and no layout.
  EXPECT_EQ(parseRFC3339("2026-13-01T00:00:00Z").error().message(),
            "parsing time \"2026-13-01T00:00:00Z\": month out of range");
}

TEST(HTTPDate, ThreeForms) {
  // unix is compared only when ok is true; refused rows just carry 0.
  struct Case {
    std::string in;
    bool ok;
    int64_t unix;
  };
  // The first three rows are one instant in each of the three forms. Among the refused rows, 31
  // Feb fails the calendar check and 25:28 the clock check.
  const Case cases[] = {
      {"Wed, 21 Oct 2026 07:28:00 GMT", true, 1792567680},
      {"Wednesday, 21-Oct-26 07:28:00 GMT", true, 1792567680},
      {"Wed Oct 21 07:28:00 2026", true, 1792567680},
      {"21 Oct 2026", false, 0},
      {"120", false, 0},
      {"", false, 0},
      {"Thu Jan  1 00:00:01 1970", true, 1},                // space-padded day
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},  // two-digit year below 2000
      {"sun, 06 nov 1994 08:49:37 GMT", true, 784111777},   // names in any case
      {"Wed, 21 Oct 2026 07:28:00 GMT extra", false, 0},
      {"Wed, 21 Oct 2026 07:28:00 PST", false, 0},
      {"Wed, 31 Feb 2026 07:28:00 GMT", false, 0},
      {"Wed, 21 Oct 2026 25:28:00 GMT", false, 0},
      {"Wed, 21 Foo 2026 07:28:00 GMT", false, 0},
  };
  for (const auto& c : cases) {
    auto t = parseHTTPDate(c.in);
    // Ends the test on a mismatch, so the dereference below is reached only with a value present.
    ASSERT_EQ(t.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*t, fromUnix(c.unix)) << c.in;
    }
  }
}

TEST(HTTPDate, Format) {
  // The fraction is one nanosecond short of the next second, yet the seconds stay 00: it is
  // dropped, not rounded.
  EXPECT_EQ(formatHTTPDate(fromUnix(1792567680, 999999999)), "Wed, 21 Oct 2026 07:28:00 GMT");
  EXPECT_EQ(formatHTTPDate(fromUnix(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // A whole-second time must come back unchanged from its own HTTP text.
  auto back = parseHTTPDate(formatHTTPDate(fromUnix(1792567680)));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, fromUnix(1792567680));
}

}  // namespace
}  // namespace base
