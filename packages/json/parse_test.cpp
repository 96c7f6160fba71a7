/*
 * These tests pin down what the parser accepts, what it refuses and what it keeps. Most of them
 * send a text through mustParse or parse and then compare the output of write, so a lost digit, a
 * moved member or a changed string shows up as a text difference. The refusal tests put the same
 * input through the other entry points too, because those must agree with parse. Table rows print
 * their input on failure, which identifies the row that broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/json/json.hpp"
#include "packages/json/testing.hpp"

namespace json {
namespace {

using namespace std::literals;

// ---- strings ---------------------------------------------------------------------------------

TEST(JSONString, DecodesEscapes) {
  // The wanted texts are UTF-8 bytes. For the pair d83d de00, the high half gives 0x3d * 0x400 =
  // 0xf400, the low half adds 0x200, and the base 0x10000 makes U+1F600, which is f0 9f 98 80. The
  // NUL row needs the sv suffix, since a plain literal would end at its first zero byte and give
  // an empty view.
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u65E5")", "\xc3\xa9\xe6\x97\xa5"},
      {R"("\u0000")", "\0"sv},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      // Lone surrogates decode to U+FFFD; an escape after a lone high one stands on its own.
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {"\"raw \xf0\x9f\x98\x80 and \x7f\"", "raw \xf0\x9f\x98\x80 and \x7f"},
  };
  for (const auto& c : cases) {
    Value v = mustParse(c.in);
    ASSERT_TRUE(v.isString()) << c.in;
    EXPECT_EQ(v.text(), c.want) << c.in;
  }
}

// ---- parsing ---------------------------------------------------------------------------------

TEST(JSONParse, RejectsInvalidInput) {
  // The sv suffix keeps the full literal length. Without it the last row would shrink to [1],
  // which is valid JSON, and the zero byte would never reach the parser.
  const std::string_view cases[] = {
      ""sv,
      "   "sv,
      "{"sv,
      "["sv,
      "[1,]"sv,
      "[,1]"sv,
      "{\"a\":1,}"sv,
      "{\"a\" 1}"sv,
      "{\"a\":}"sv,
      "{a:1}"sv,
      "{1:1}"sv,
      "'a'"sv,
      "[1 2]"sv,
      "{\"a\":1}}"sv,
      "01"sv,
      "-01"sv,
      "1."sv,
      ".5"sv,
      "-"sv,
      "+1"sv,
      "1e"sv,
      "1e+"sv,
      "0x10"sv,
      "NaN"sv,
      "Infinity"sv,
      "tru"sv,
      "True"sv,
      "nul"sv,
      "nulll"sv,
      "\"abc"sv,
      "\"a\x01\""sv,
      "\"a\nb\""sv,
      "\"\\x\""sv,
      "\"\\u12G4\""sv,
      "\"\\u12\""sv,
      "\"\\ud800\\u00\""sv,
      "1 2"sv,
      "[] x"sv,
      "\xef\xbb\xbf{}"sv,
      "/*c*/{}"sv,
      "{} // c"sv,
      "\x00"sv,
      "[1]\x00"sv,
  };
  for (std::string_view in : cases) {
    auto r = parse(in);
    EXPECT_FALSE(r.ok()) << "accepted: " << in;
    // The error is read only after a failed parse, so an input accepted by mistake is reported by
    // the line above and the loop goes on.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message().empty());
    }
    EXPECT_FALSE(valid(in)) << in;
    EXPECT_FALSE(compact(in).ok()) << in;
    EXPECT_FALSE(indent(in).ok()) << in;
  }
}

TEST(JSONParse, AcceptsWhiteSpaceAroundAndInside) {
  Value v = mustParse(" \t\r\n{ \"a\" :\n[ 1 ,\t\"x\" ] , \"b\":{ } }\n ");
  EXPECT_EQ(write(v), R"({"a":[1,"x"],"b":{}})");
  EXPECT_TRUE(valid("\n null \n"));
}

// Numbers are held as their source text. Going through a double would turn 1.50 into 1.5, and
// 1e400 would not fit at all. The second parse shows that indenting adds only white space between
// tokens.
TEST(JSONParse, KeepsNumbersAndMemberOrderByteExact) {
  const std::string_view docs[] = {
      "1.50",
      "1e400",
      "-0",
      "0.0",
      "1E+2",
      "-1.5e-10",
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      R"({"z":1,"a":2,"m":{"y":true,"b":false,"c":null}})",
      R"([1,1.0,1.00,"1.50",[],{},[[]],[{}]])",
      R"({"limit":100,"price":2.50,"big":-80000000000000000000000000000000000000000001})",
  };
  for (std::string_view doc : docs) {
    Value v = mustParse(doc);
    EXPECT_EQ(write(v), doc);
    auto again = parse(writeIndented(v));
    ASSERT_TRUE(again.ok()) << doc;
    EXPECT_EQ(write(*again), doc);
  }
}

TEST(JSONParse, DuplicateKeysKeepTheLastValueInTheFirstPlace) {
  EXPECT_EQ(write(mustParse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  // Enough members to take the sorting path.
  std::string big = "{";
  // The loop leaves a trailing comma, so the next piece can follow directly. The text then has 43
  // members under 40 distinct keys.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k5":"last","k39":"end","k5":"really"})";
  Value v = mustParse(big);
  ASSERT_EQ(v.size(), 40u);
  // k5 occurs three times: its first place, index 5, holds the last value, "really", and k6 still
  // follows at index 6.
  EXPECT_EQ(v.members()[5].first, "k5");
  EXPECT_EQ(v.members()[5].second.text(), "really");
  EXPECT_EQ(v.members()[39].second.text(), "end");
  EXPECT_EQ(v.members()[6].first, "k6");
}

// Depth counts open arrays and objects, not the scalar inside them: 1000 levels around a 1 pass by
// default and 1001 do not.
TEST(JSONParse, DepthLimit) {
  EXPECT_TRUE(parse(nested(1000, "[", "1", "]")).ok());
  EXPECT_FALSE(parse(nested(1001, "[", "1", "]")).ok());
  EXPECT_TRUE(valid(nested(1000, "{\"a\":", "1", "}")));
  EXPECT_FALSE(valid(nested(1001, "{\"a\":", "1", "}")));
  // Far deeper than any stack allows would be refused quickly, not crash.
  EXPECT_FALSE(valid(nested(200000, "[", "", "]")));

  ParseOptions two;
  two.maxDepth = 2;
  EXPECT_TRUE(parse("[{\"a\":1}]", two).ok());
  EXPECT_FALSE(parse("[{\"a\":[1]}]", two).ok());
  // Closing a container gives its level back, so three siblings inside one array still reach only
  // depth 2.
  EXPECT_TRUE(parse("[[],[],{}]", two).ok());
  EXPECT_FALSE(valid("[[[]]]", 2));
}

// The consumed count includes white space before the value but none after it: one space and the
// seven bytes of {"a":1} give 8. Trailing is set only when something other than white space
// follows.
TEST(JSONParse, FirstValueReportsTrailingData) {
  const struct {
    std::string_view in;
    size_t consumed;
    bool trailing;
    std::string_view value;
  } cases[] = {
      {R"({"a":1})", 7, false, R"({"a":1})"},
      {" {\"a\":1} \n", 8, false, R"({"a":1})"},
      {R"({"a":1} {"b":2})", 7, true, R"({"a":1})"},
      {"[1]x", 3, true, "[1]"},
      {"123abc", 3, true, "123"},
      {"true false", 4, true, "true"},
      {"\"s\"\n\n", 3, false, "\"s\""},
  };
  for (const auto& c : cases) {
    auto r = parseFirst(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->consumed, c.consumed) << c.in;
    EXPECT_EQ(r->trailing, c.trailing) << c.in;
    EXPECT_EQ(write(r->value), c.value) << c.in;
  }
  // Text after the value is tolerated, but the first value itself must be present and complete.
  EXPECT_FALSE(parseFirst("").ok());
  EXPECT_FALSE(parseFirst("  ").ok());
  EXPECT_FALSE(parseFirst("[1,").ok());
  EXPECT_FALSE(parseFirst("}").ok());
}

TEST(JSONParse, ObjectsAsMapsAreWrittenSorted) {
  ParseOptions opts;
  opts.objectsAsMaps = true;
  // The option reaches every level: the object under "a" and the one inside the array are sorted
  // as well, while array elements keep their order.
  Value v = mustParse(R"({"b":1,"a":{"d":1,"c":2},"list":[{"z":0,"y":0}]})", opts);
  EXPECT_TRUE(v.sortedKeys());
  EXPECT_EQ(write(v), R"({"a":{"c":2,"d":1},"b":1,"list":[{"y":0,"z":0}]})");
  // Without the option the document's order stays.
  EXPECT_EQ(write(mustParse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");
}

// ---- size ------------------------------------------------------------------------------------

TEST(JSONParse, LargeDocumentRoundTrips) {
  std::string doc = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) doc += ',';
    doc += R"({"id":)" + std::to_string(i) + R"(,"title":"t\u00e9 \"q\" )" + std::to_string(i) +
           R"(","score":0.)" + std::to_string(i) + R"(,"tags":["a","b"],"ok":true})";
  }
  doc += "]";
  Value v = mustParse(doc);
  ASSERT_EQ(v.size(), 5000u);
  std::string out = write(v);
  // Equality compares number texts, so scores such as 0.1 and 0.10 must survive writing unchanged
  // for this to hold.
  EXPECT_EQ(mustParse(out), v);
  auto ind = indent(out);
  ASSERT_TRUE(ind.ok());
  // Indenting the compact text and writing the value indented must give the same bytes.
  EXPECT_EQ(*ind, writeIndented(v));
}

}  // namespace
}  // namespace json

namespace json {
namespace {

// Invalid UTF-8 inside a string does not fail the document: each bad byte reads as U+FFFD.
TEST(JsonParse, InvalidUTF8InStringsBecomesReplacement) {
  // In the second row c3 opens a two-byte sequence, but the closing quote follows. Only c3 is
  // replaced and the quote still ends the string. In the third row c0 and af are replaced one by
  // one, giving two replacement characters before the z.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"\xff\"", "\xef\xbf\xbd"},
      {"\"a\xc3\"", "a\xef\xbf\xbd"},
      {"\"\xc0\xafz\"", "\xef\xbf\xbd\xef\xbf\xbdz"},
      {"\"ok \xc3\xa9\"", "ok \xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->text(), c.want);
    EXPECT_TRUE(valid(c.in));
  }
}

}  // namespace
}  // namespace json
