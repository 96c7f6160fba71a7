#include "packages/base/unicode.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "packages/base/quote.hpp"

namespace base {
namespace {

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
    size_t codePoints;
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
    EXPECT_EQ(codePointCount(c.in), c.codePoints) << quote(c.in);
    std::string pad(c.codePoints < 8 ? 8 - c.codePoints : 0, ' ');
    EXPECT_EQ(padRight(c.in, 8), c.in + pad) << quote(c.in);
    EXPECT_EQ(padLeft(c.in, 8), pad + c.in) << quote(c.in);
  }
  EXPECT_EQ(padRight("abcdefghij", 3), "abcdefghij");  // never cuts
  EXPECT_EQ(padLeft("abcdefghij", 3), "abcdefghij");
}

TEST(Width, FirstCodePointsNeverSplitsASequence) {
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
  for (const auto& c : cases) EXPECT_EQ(firstCodePoints(c.in, c.n), c.want) << quote(c.in) << c.n;
}

TEST(Width, FirstBytesNeverEndsInsideASequence) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {"a日b", 1, "a"},
      {"a日b", 2, "a"},  // inside 日: back to its start
      {"a日b", 3, "a"},
      {"a日b", 4, "a日"},
      {"😀x", 3, ""},
      {"\xff\xfe", 1, "\xff"},   // invalid bytes are not continuations
      {"a\x80\x80\x80", 2, ""},  // stray continuation bytes are backed over too
  };
  for (const auto& c : cases) EXPECT_EQ(firstBytes(c.in, c.n), c.want) << quote(c.in) << c.n;
}

TEST(UTF8, InvalidUTF8At) {
  const size_t none = std::string_view::npos;
  const std::pair<std::string, size_t> cases[] = {
      {"", none},
      {"plain \xef\xbf\xbd \xf0\x9f\x98\x80", none},
      {"ab\xff", 2},
      {"\xc3\xa9\xc0\x80", 2},  // overlong after a valid character
      {"x\xed\xa0\x80y", 1},    // surrogate
      {"\xe6\x97", 0},          // cut short at the end
      {"\xe6\x97"
       "a\xff",
       0},            // the first of two
      {"ok\x80", 2},  // a stray continuation byte
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(invalidUTF8At(in), want) << quote(in);
}

TEST(UTF8, DecodeAndAppend) {
  struct Case {
    std::string in;
    char32_t cp;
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
    EXPECT_EQ(decodeCodePoint(c.in, 0, &len), c.cp) << quote(c.in);
    EXPECT_EQ(len, c.len) << quote(c.in);
    bool valid = c.len == c.in.size() && !(c.cp == 0xFFFD && c.len == 1);
    EXPECT_EQ(validUTF8(c.in), valid) << quote(c.in);
    if (valid) {
      std::string out;
      appendUTF8(out, c.cp);
      EXPECT_EQ(out, c.in);
    }
  }
  size_t len = 99;
  EXPECT_EQ(decodeCodePoint("ab", 2, &len), char32_t{0xFFFD});
  EXPECT_EQ(len, 0u);

  std::string out;
  appendUTF8(out, 0xD800);
  appendUTF8(out, 0x110000);
  EXPECT_EQ(out, "\ufffd\ufffd");
}

}  // namespace
}  // namespace base
