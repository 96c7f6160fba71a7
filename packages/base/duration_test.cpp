/*
 * Pins the text that formatDuration prints and the forms that parseDuration accepts, then ties the
 * two together. Each table checks one function against literal nanosecond counts, so a mistake
 * shared by both functions would still show, which the round trip alone could miss.
 */
#include "packages/base/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace base {
namespace {

// From one minute up, the smaller units are printed even when zero, so 3600000000000 gives 1h0m0s;
// below one second a single unit carries the fraction, so 1500000 gives 1.5ms. INT64_MIN lies one
// further from zero than INT64_MAX, hence the last digit 8 against 7.
TEST(FormatDuration, Table) {
  struct Case {
    int64_t ns;
    std::string want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {1500000, "1.5ms"},
      {1000000, "1ms"},
      {500000000, "500ms"},
      {1000000000, "1s"},
      {1500000000, "1.5s"},
      {59000000000, "59s"},
      {60000000000, "1m0s"},
      {90000000000, "1m30s"},
      {900000000000, "15m0s"},
      {3600000000000, "1h0m0s"},
      {7200000000000, "2h0m0s"},
      {7261000000000, "2h1m1s"},
      {86400000000000, "24h0m0s"},
      {-90000000000, "-1m30s"},
      {360000000000000, "100h0m0s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {-1500, "-1.5µs"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(Duration(c.ns)), c.want) << c.ns;
}

// Repeated units add up, so 1h1h is two hours, and a fraction too small for a nanosecond is
// accepted as 0. The range is that of int64_t on the signed total: two parts of
// 4611686018427387904ns make 2^63, which fits only behind a minus sign.
TEST(ParseDuration, Table) {
  struct Case {
    std::string in;
    bool ok;
    // Not compared when ok is false.
    int64_t ns;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1s", true, 1000000000},
      {"90s", true, 90000000000},
      {"5m", true, 300000000000},
      {"1m30s", true, 90000000000},
      {"1h", true, 3600000000000},
      {"1.5h", true, 5400000000000},
      {".5s", true, 500000000},
      {"1.s", true, 1000000000},
      {"+5s", true, 5000000000},
      {"-5m", true, -300000000000},
      {"0s", true, 0},
      {"0.1ns", true, 0},
      {"300ms", true, 300000000},
      {"1us", true, 1000},
      {"1µs", true, 1000},
      {"1μs", true, 1000},
      {"2h45m30.5s", true, 9930500000000},
      {"30S", false, 0},
      {"5", false, 0},
      {"", false, 0},
      {" 5s", false, 0},
      {"5s ", false, 0},
      {"1d", false, 0},
      {"1e3s", false, 0},
      {"9223372036854775807ns", true, INT64_MAX},
      {"9223372036854775808ns", false, 0},
      {"-9223372036854775808ns", true, INT64_MIN},
      {"2562047h", true, 9223369200000000000},
      {"2562048h", false, 0},
      {"2562047h47m16.854775808s", false, 0},
      {"99999999999999999999s", false, 0},
      {"9223372036854775808ns9223372036854775808ns", false, 0},  // the sum overflows
      {"-4611686018427387904ns4611686018427387904ns", true, INT64_MIN},
      {"1h1h", true, 7200000000000},
      {"s", false, 0},
      {"-", false, 0},
      {"-0", true, 0},
      {"+0", true, 0},
      {".s", false, 0},
      {"1.5.5s", false, 0},
      {"0.000000000000000000001h", true, 0},
      {"1.0000000000000000000000001s", true, 1000000000},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.in);
    // Must stop the test on a mismatch, since got-> on a failed result would throw. The streamed
    // message is merely empty when parsing succeeded.
    ASSERT_EQ(got.ok(), c.ok) << c.in << ": " << got.error().message();
    if (c.ok) {
      EXPECT_EQ(got->count(), c.ns) << c.in;
    } else {
      EXPECT_FALSE(got.error().message().empty()) << c.in;
    }
  }
}

TEST(ParseDuration, ErrorTextsQuoteTheInput) {
  EXPECT_EQ(parseDuration("30S").error().message(), "time: unknown unit \"S\" in duration \"30S\"");
  EXPECT_EQ(parseDuration("5").error().message(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(parseDuration("").error().message(), "time: invalid duration \"\"");
}

TEST(ParseDuration, RoundTripsFormattedText) {
  // 1500 prints as 1.5µs, so the parser has to take the micro sign that the formatter writes.
  for (int64_t ns : {int64_t{1}, int64_t{1500}, int64_t{90000000000}, int64_t{7261500000000},
                     int64_t{-3}, INT64_MAX, INT64_MIN}) {
    auto got = parseDuration(formatDuration(Duration(ns)));
    ASSERT_TRUE(got.ok()) << ns;
    EXPECT_EQ(got->count(), ns);
  }
}

}  // namespace
}  // namespace base
