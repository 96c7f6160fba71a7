#include "packages/base/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"cr\rx", "\"cr\\rx\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"esc\x1b[31m", "\"esc\\x1b[31m\""},
      {"del\x7f", "\"del\\x7f\""},
      {"é", "\"é\""},
      {"日本語", "\"日本語\""},
      {"emoji 😀", "\"emoji 😀\""},
      {"\u0085", "\"\\u0085\""},
      {"\u00a0nbsp", "\"\\u00a0nbsp\""},
      {"soft\u00adhyphen", "\"soft\\u00adhyphen\""},
      {"zw\u200bsp", "\"zw\\u200bsp\""},
      {"ls\u2028ps\u2029", "\"ls\\u2028ps\\u2029\""},
      {"bom\ufeff", "\"bom\\ufeff\""},
      {"bad\xff"
       "byte",
       "\"bad\\xffbyte\""},
      {"bad\xc3", "\"bad\\xc3\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"c1\u009b", "\"c1\\u009b\""},
      {"private\ue000", "\"private\\ue000\""},
      {"😀\U000e0001", "\"😀\\U000e0001\""},
      {"ok-_.~/:?#[]@!$&'()*+,;=", "\"ok-_.~/:?#[]@!$&'()*+,;=\""},
      // Beyond the shared table: other separators, an unassigned code point, surrogate and
      // overlong encodings (each byte escaped), and a literal U+FFFD (printable).
      {"\u3000\u2009", "\"\\u3000\\u2009\""},
      {"\u0378", "\"\\u0378\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\ufffd", "\"\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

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

TEST(ParseDuration, Table) {
  struct Case {
    std::string in;
    bool ok;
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
  for (int64_t ns : {int64_t{1}, int64_t{1500}, int64_t{90000000000}, int64_t{7261500000000},
                     int64_t{-3}, INT64_MAX, INT64_MIN}) {
    auto got = parseDuration(formatDuration(Duration(ns)));
    ASSERT_TRUE(got.ok()) << ns;
    EXPECT_EQ(got->count(), ns);
  }
}

TEST(WhiteSpace, TrimAndFields) {
  struct Case {
    std::string in, trimmed;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"  a b  ", "a b", {"a", "b"}},
      {"\t\n\v\f\r a", "a", {"a"}},
      {"\u0085a\u0085", "a", {"a"}},
      {"\u00a0a\u00a0", "a", {"a"}},
      {"\u2000a\u200a", "a", {"a"}},
      {"\u3000a", "a", {"a"}},
      {"\u200ba\u200b", "\u200ba\u200b", {"\u200ba\u200b"}},
      {"\ufeffa", "\ufeffa", {"\ufeffa"}},
      {"\u1680a  ", "a", {"a"}},
      {"\u2028a\u2029", "a", {"a"}},
      {"\x1c"
       "a",
       "\x1c"
       "a",
       {"\x1c"
        "a"}},
      // Beyond the shared table.
      {"", "", {}},
      {" \u202f\u205f ", "", {}},
      {"x\u00a0y\t\tz", "x\u00a0y\t\tz", {"x", "y", "z"}},
      {" \xff \xc2 ", "\xff \xc2", {"\xff", "\xc2"}},
      {"a\xe2\x80 \xc2\xa0", "a\xe2\x80", {"a\xe2\x80"}},
      {"\x80\xe3\x80\x80", "\x80", {"\x80"}},
      {"\xe3\x80\x80", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.trimmed) << quote(c.in);
    EXPECT_EQ(fields(c.in), c.fields) << quote(c.in);
  }
}

TEST(Case, Table) {
  struct Case {
    std::string in, lower, upper;
    bool foldsToUpper;
  };
  const Case cases[] = {
      {"gb", "gb", "GB", true},
      {"Gb", "gb", "GB", true},
      {"ſe", "ſe", "SE", true},
      {"straße", "straße", "STRAßE", true},
      {"ǆ", "ǆ", "Ǆ", true},
      {"ı", "ı", "I", false},
      {"i", "i", "I", true},
      {"İ", "i", "İ", true},
      {"K", "k", "K", true},
      {"ÿ", "ÿ", "Ÿ", true},
      {"µ", "µ", "Μ", true},
      {"Σσς", "σσς", "ΣΣΣ", true},
      {"Über", "über", "ÜBER", true},
      {"ǅ", "ǆ", "Ǆ", true},
      {"ﬀ", "ﬀ", "ﬀ", true},
      // Invalid bytes are kept as they are.
      {"A\xff"
       "b",
       "a\xff"
       "b",
       "A\xff"
       "B",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(equalFold(c.in, c.upper), c.foldsToUpper) << c.in;
    EXPECT_EQ(equalFold(c.upper, c.in), c.foldsToUpper) << c.in;
  }
}

TEST(Case, EqualFoldPairs) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"\u212a", "k", true},  // Kelvin sign folds with k
      {"\u212a", "K", true},
      {"ß", "\u1e9e", true},  // capital sharp s
      {"σ", "ς", true},
      {"İ", "i", false},  // the Turkish dotted and dotless i fold with nothing
      {"ı", "i", false},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},  // distinct invalid bytes never match
      {"\xff", "\ufffd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Width, PaddingCountsCodePoints) {
  struct Case {
    std::string in;
    size_t runes;
  };
  const Case cases[] = {
      {"abc", 3},
      {"日本語", 3},
      {"bad\xff"
       "byte",
       8},
      {"😀x", 2},
      {"", 0},
      {"\xe2\x82", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runeCount(c.in), c.runes) << quote(c.in);
    std::string pad(c.runes < 8 ? 8 - c.runes : 0, ' ');
    EXPECT_EQ(padRight(c.in, 8), c.in + pad) << quote(c.in);
    EXPECT_EQ(padLeft(c.in, 8), pad + c.in) << quote(c.in);
  }
  EXPECT_EQ(padRight("abcdefghij", 3), "abcdefghij");  // never cuts
  EXPECT_EQ(padLeft("abcdefghij", 3), "abcdefghij");
}

TEST(Width, FirstRunesNeverSplitsASequence) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"日本語", 2, "日本"},
      {"😀😀", 1, "😀"},
      {"a\xff"
       "b",
       2, "a\xff"},
      {"\xe2\x82"
       "x",
       1, "\xe2"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstRunes(c.in, c.n), c.want) << quote(c.in) << c.n;
}

TEST(UTF8, DecodeAndAppend) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t len;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"é", U'é', 2},
      {"日", U'日', 3},
      {"😀", U'😀', 4},
      {"\xff", 0xFFFD, 1},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xe0\x80\x80", 0xFFFD, 1},      // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xe6\x97", 0xFFFD, 1},          // cut short
      {"\xef\xbf\xbd", 0xFFFD, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    size_t len = 99;
    EXPECT_EQ(decodeRune(c.in, 0, &len), c.rune) << quote(c.in);
    EXPECT_EQ(len, c.len) << quote(c.in);
    bool valid = c.len == c.in.size() && !(c.rune == 0xFFFD && c.len == 1);
    EXPECT_EQ(validUTF8(c.in), valid) << quote(c.in);
    if (valid) {
      std::string out;
      appendRune(out, c.rune);
      EXPECT_EQ(out, c.in);
    }
  }
  size_t len = 99;
  EXPECT_EQ(decodeRune("ab", 2, &len), char32_t{0xFFFD});
  EXPECT_EQ(len, 0u);

  std::string out;
  appendRune(out, 0xD800);
  appendRune(out, 0x110000);
  EXPECT_EQ(out, "\ufffd\ufffd");
}

}  // namespace
}  // namespace base
