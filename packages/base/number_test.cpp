/*
 * Checks the conversions against tables of literal inputs and expected results. Each row of the
 * formatting table sends one double through the four formatters, so it shows side by side where
 * the layouts part. The parsing tests compare optionals, with nullopt for a refused text, and so
 * pin what is rejected as firmly as what is accepted. Values that a plain comparison cannot
 * settle, such as NaN and negative zero, get checks of their own. The tests change no shared state
 * and can run in any order.
 */
#include "packages/base/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace base {
namespace {

// The exact decimal value of the largest double.
const std::string kMaxExact =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632"
    "766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090"
    "389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180"
    "919299881250404026184124858368";

// The rows sit on both sides of each switch of layout: 999999 and 1000000 for the shortest form,
// 1e+20 and 1e+21 for JSON. The largest double shows how fixed and plain differ: fixed writes out
// all 309 digits of the exact value, while plain takes the 17 shortest digits and pads them with
// 292 zeros to the same length.
TEST(FloatFormat, MatchesTheReferenceLayouts) {
  const struct {
    double in;
    std::string v, json, f2, f1, f0, plain;
  } cases[] = {
      {0.0, "0", "0", "0.00", "0.0", "0", "0"},
      {1.0, "1", "1", "1.00", "1.0", "1", "1"},
      {-1.0, "-1", "-1", "-1.00", "-1.0", "-1", "-1"},
      {0.5, "0.5", "0.5", "0.50", "0.5", "0", "0.5"},
      {2.5, "2.5", "2.5", "2.50", "2.5", "2", "2.5"},
      {1.1000000000000001, "1.1", "1.1", "1.10", "1.1", "1", "1.1"},
      {100.0, "100", "100", "100.00", "100.0", "100", "100"},
      {100000.0, "100000", "100000", "100000.00", "100000.0", "100000", "100000"},
      {999999.0, "999999", "999999", "999999.00", "999999.0", "999999", "999999"},
      {1000000.0, "1e+06", "1000000", "1000000.00", "1000000.0", "1000000", "1000000"},
      {1500000.0, "1.5e+06", "1500000", "1500000.00", "1500000.0", "1500000", "1500000"},
      {123456789.0, "1.23456789e+08", "123456789", "123456789.00", "123456789.0", "123456789",
       "123456789"},
      {1e+20, "1e+20", "100000000000000000000", "100000000000000000000.00",
       "100000000000000000000.0", "100000000000000000000", "100000000000000000000"},
      {1e+21, "1e+21", "1e+21", "1000000000000000000000.00", "1000000000000000000000.0",
       "1000000000000000000000", "1000000000000000000000"},
      {1e+22, "1e+22", "1e+22", "10000000000000000000000.00", "10000000000000000000000.0",
       "10000000000000000000000", "10000000000000000000000"},
      {0.0001, "0.0001", "0.0001", "0.00", "0.0", "0", "0.0001"},
      {1.0000000000000001e-05, "1e-05", "0.00001", "0.00", "0.0", "0", "0.00001"},
      {9.9999999999999995e-07, "1e-06", "0.000001", "0.00", "0.0", "0", "0.000001"},
      {9.9999999999999995e-08, "1e-07", "1e-7", "0.00", "0.0", "0", "0.0000001"},
      {0.33333333333333331, "0.3333333333333333", "0.3333333333333333", "0.33", "0.3", "0",
       "0.3333333333333333"},
      {0.66666666666666663, "0.6666666666666666", "0.6666666666666666", "0.67", "0.7", "1",
       "0.6666666666666666"},
      {12.5, "12.5", "12.5", "12.50", "12.5", "12", "12.5"},
      {5.891, "5.891", "5.891", "5.89", "5.9", "6", "5.891"},
      {1.5e-10, "1.5e-10", "1.5e-10", "0.00", "0.0", "0", "0.00000000015"},
      {1.7976931348623157e+308, "1.7976931348623157e+308", "1.7976931348623157e+308",
       kMaxExact + ".00", kMaxExact + ".0", kMaxExact, "17976931348623157" + std::string(292, '0')},
      {4.9406564584124654e-324, "5e-324", "5e-324", "0.00", "0.0", "0",
       "0." + std::string(323, '0') + "5"},
      {3.0, "3", "3", "3.00", "3.0", "3", "3"},
      {42.0, "42", "42", "42.00", "42.0", "42", "42"},
      {0.29999999999999999, "0.3", "0.3", "0.30", "0.3", "0", "0.3"},
      // Signs, negative zero, rounding of the last digit.
      {-0.0, "-0", "-0", "-0.00", "-0.0", "-0", "-0"},
      {-2.5e-7, "-2.5e-07", "-2.5e-7", "-0.00", "-0.0", "-0", "-0.00000025"},
      {-1234567.0, "-1.234567e+06", "-1234567", "-1234567.00", "-1234567.0", "-1234567",
       "-1234567"},
      {123456789012345678e3, "1.2345678901234568e+20", "123456789012345680000",
       "123456789012345683968.00", "123456789012345683968.0", "123456789012345683968",
       "123456789012345680000"},
      {0.125, "0.125", "0.125", "0.12", "0.1", "0", "0.125"},
      {0.375, "0.375", "0.375", "0.38", "0.4", "0", "0.375"},
  };
  for (const auto& c : cases) {
    // The shortest text doubles as the row's label in failure messages, as the table has no name
    // column.
    EXPECT_EQ(formatFloatShortest(c.in), c.v) << c.v;
    EXPECT_EQ(formatFloatJSON(c.in), c.json) << c.v;
    // A negative value that rounds to zero keeps its sign: -2.5e-7 gives "-0.00".
    EXPECT_EQ(formatFloatFixed(c.in, 2), c.f2) << c.v;
    EXPECT_EQ(formatFloatFixed(c.in, 1), c.f1) << c.v;
    // With no decimals the point goes too, and exact ties go to the even digit: 0.5 gives "0", 2.5
    // gives "2" and 12.5 gives "12".
    EXPECT_EQ(formatFloatFixed(c.in, 0), c.f0) << c.v;
    // Plain never gives up digits for length: the smallest subnormal is "0.", 323 zeros and a 5.
    EXPECT_EQ(formatFloatPlain(c.in), c.plain) << c.v;
  }
}

// The number of decimals has no effect here, and positive infinity carries an explicit plus sign,
// unlike finite positive values.
TEST(FloatFormat, NonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  EXPECT_EQ(formatFloatShortest(inf), "+Inf");
  EXPECT_EQ(formatFloatShortest(-inf), "-Inf");
  EXPECT_EQ(formatFloatShortest(nan), "NaN");
  EXPECT_EQ(formatFloatFixed(inf, 2), "+Inf");
  EXPECT_EQ(formatFloatFixed(nan, 2), "NaN");
  EXPECT_EQ(formatFloatPlain(-inf), "-Inf");
  // JSON has no spelling for these.
  EXPECT_EQ(formatFloatJSON(nan), "null");
  EXPECT_EQ(formatFloatJSON(inf), "null");
}

// Too large is refused but too small is not: "1e400" is nullopt, while "1e-400" becomes 0. A hex
// text needs its p exponent, so "0x1" fails and "0x1.8p1" is 1.5 * 2 = 3. An underscore must stand
// between digits or right after the 0x prefix. The two longest rows show that the range is judged
// on the final value: a 1 in the 401st decimal place times 1e300 is 1e-101.
TEST(FloatParse, AcceptsDecimalHexAndInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    // An owning string, because some rows are concatenated at run time and a view of such a
    // temporary would dangle.
    std::string in;
    std::optional<double> want;  // nullopt: refused
  } cases[] = {
      {"0", 0},
      {"2.5", 2.5},
      {"2.50", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"+2", 2},
      {"-0", -0.0},
      {"1e3", 1000},
      {"1E-7", 1e-7},
      {"0x1p-2", 0.25},
      {"inf", inf},
      {"+Inf", inf},
      {"-inf", -inf},
      {"infinity", inf},
      {"1_0", 10},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", 0},
      {"$2", std::nullopt},
      {"0.1", 0.1},
      {"123456789012345678901234567890", 1.2345678901234568e+29},
      // Hex mantissas, underscores, malformed texts and the ends of the range.
      {"-1e-400", -0.0},
      {"0x1.8p1", 3},
      {"-0X_1P+2", -4},
      {"0x.8p1", 1},
      {"0x1", std::nullopt},
      {"0x", std::nullopt},
      {"0xp1", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1e_3", std::nullopt},
      {"1e1_0", 1e10},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1_.5", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1.2.3", std::nullopt},
      {"infin", std::nullopt},
      {"infinityx", std::nullopt},
      {"+nan", std::nullopt},
      {"1,5", std::nullopt},
      {"1e308", 1e308},
      {"1.7976931348623159e308", std::nullopt},
      {"4e-324", 4.9406564584124654e-324},
      {"0e99999999999999999999", 0},
      {"0x1p1024", std::nullopt},
      {"-0x1p-1074", -4.9406564584124654e-324},
      {"0x0.0001p-1070", 0},
      {"0." + std::string(400, '0') + "1e300", 1e-101},
      {"1" + std::string(400, '0') + "e-300", 1e100},
  };
  for (const auto& c : cases) {
    auto got = parseFloat(c.in);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.in;
    // A mismatch was already reported by the line above; reading an empty optional would be
    // undefined behaviour.
    if (!got || !c.want) continue;
    // Exact equality with no tolerance, since the parser has to return the nearest double.
    EXPECT_EQ(*got, *c.want) << c.in;
    // -0.0 == 0.0 holds, so only the sign bit tells "-0" and "-1e-400" from a positive zero.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << c.in;
  }
  // NaN is unequal even to itself, so it cannot be a row of the table above. The assertion ends
  // the test before an empty result would be read.
  for (std::string_view nan : {"NaN", "nan", "NAN"}) {
    auto got = parseFloat(nan);
    ASSERT_TRUE(got.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
}

// Both ends of the 64-bit range are tried together with their neighbours: ...807 is accepted and
// ...808 refused, but -...808 is accepted, as the negative side reaches one further. Leading zeros
// do not mean octal: "007" is 7.
TEST(IntParse, AcceptsSignAndDigitsOnly) {
  const struct {
    std::string_view in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5.0", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},
      {"+-5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // Comparing whole optionals covers value and refusal at once: an empty one equals only another
  // empty one, so a refused text cannot pass as 0.
  for (const auto& c : cases) EXPECT_EQ(parseInt(c.in), c.want) << c.in;
}

// Case is not simply ignored: "tRUE" is refused, and so is "2", although it is a nonzero number.
TEST(BoolParse, AcceptsTheTwelveSpellings) {
  const struct {
    std::string_view in;
    std::optional<bool> want;
  } cases[] = {
      {"1", true},           {"t", true},
      {"T", true},           {"TRUE", true},
      {"true", true},        {"True", true},
      {"0", false},          {"f", false},
      {"F", false},          {"FALSE", false},
      {"false", false},      {"False", false},
      {"yes", std::nullopt}, {"tRUE", std::nullopt},
      {"", std::nullopt},    {" true", std::nullopt},
      {"2", std::nullopt},
  };
  // A refusal and false are different results here, which a test for truth alone would merge.
  for (const auto& c : cases) EXPECT_EQ(parseBool(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
