/*
 * Compares the exact bytes that quote, write, indent and compact produce with literal expected
 * output, then checks that streaming into a sink gives the same bytes as building one string. Raw
 * values and the indent and compact calls end up in the same re-indenting routine, so its rules on
 * white space, escapes and invalid UTF-8 are tested from both sides. Each test builds its own
 * values and sinks; nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/json/testing.hpp"

namespace json {
namespace {

using namespace std::literals;

// ---- strings ---------------------------------------------------------------------------------

struct StringCase {
  // Raw input bytes, not necessarily valid UTF-8.
  std::string_view in;
  // Expected output with its surrounding quotes, first without and then with HTML escaping.
  std::string_view plain;
  std::string_view html;
};

TEST(JSONString, EscapesAsTheEncoderDoes) {
  // The sv suffix takes the length from the literal, so the input with \x00 keeps the bytes after
  // the NUL. The \xff literal is split before "byte" because a hex escape would otherwise swallow
  // the b as another hex digit. A truncated sequence such as \xe2\x82 yields two replacements,
  // since decoding moves on by one byte after each failure.
  const StringCase cases[] = {
      {""sv, "\"\"", "\"\""},
      {"abc"sv, "\"abc\"", "\"abc\""},
      {"a b"sv, "\"a b\"", "\"a b\""},
      {"say \"hi\""sv, "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"back\\slash"sv, "\"back\\\\slash\"", "\"back\\\\slash\""},
      {"tab\there"sv, "\"tab\\there\"", "\"tab\\there\""},
      {"line\nfeed"sv, "\"line\\nfeed\"", "\"line\\nfeed\""},
      {"cr\rx"sv, "\"cr\\rx\"", "\"cr\\rx\""},
      {"\x07\x08\x0c\x0b"sv, "\"\\u0007\\b\\f\\u000b\"", "\"\\u0007\\b\\f\\u000b\""},
      {"nul\x00x"sv, "\"nul\\u0000x\"", "\"nul\\u0000x\""},
      {"esc\x1b[31m"sv, "\"esc\\u001b[31m\"", "\"esc\\u001b[31m\""},
      {"del\x7f"sv, "\"del\x7f\"", "\"del\x7f\""},
      {"\xc3\xa9"sv, "\"\xc3\xa9\"", "\"\xc3\xa9\""},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"sv, "\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\"",
       "\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\""},
      {"emoji \xf0\x9f\x98\x80"sv, "\"emoji \xf0\x9f\x98\x80\"", "\"emoji \xf0\x9f\x98\x80\""},
      {"\xc2\x85"sv, "\"\xc2\x85\"", "\"\xc2\x85\""},
      {"\xc2\xa0nbsp"sv, "\"\xc2\xa0nbsp\"", "\"\xc2\xa0nbsp\""},
      {"soft\xc2\xadhyphen"sv, "\"soft\xc2\xadhyphen\"", "\"soft\xc2\xadhyphen\""},
      {"zw\xe2\x80\x8bsp"sv, "\"zw\xe2\x80\x8bsp\"", "\"zw\xe2\x80\x8bsp\""},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9"sv, "\"ls\\u2028ps\\u2029\"", "\"ls\\u2028ps\\u2029\""},
      {"bom\xef\xbb\xbf"sv, "\"bom\xef\xbb\xbf\"", "\"bom\xef\xbb\xbf\""},
      {"bad\xff"
       "byte"sv,
       "\"bad\\ufffdbyte\"", "\"bad\\ufffdbyte\""},
      {"bad\xc3"sv, "\"bad\\ufffd\"", "\"bad\\ufffd\""},
      {"\xe2\x82"sv, "\"\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\""},
      {"c1\xc2\x9b"sv, "\"c1\xc2\x9b\"", "\"c1\xc2\x9b\""},
      {"private\xee\x80\x80"sv, "\"private\xee\x80\x80\"", "\"private\xee\x80\x80\""},
      {"\xf0\x9f\x98\x80\xf3\xa0\x80\x81"sv, "\"\xf0\x9f\x98\x80\xf3\xa0\x80\x81\"",
       "\"\xf0\x9f\x98\x80\xf3\xa0\x80\x81\""},
      {"ok-_.~/:?#[]@!$&'()*+,;="sv, "\"ok-_.~/:?#[]@!$&'()*+,;=\"",
       "\"ok-_.~/:?#[]@!$\\u0026'()*+,;=\""},
      {"<a href=\"x\">&</a>"sv, "\"<a href=\\\"x\\\">&</a>\"",
       "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
      // Encoded surrogates and overlong forms are not UTF-8: one replacement per byte.
      {"\xed\xa0\x80"sv, "\"\\ufffd\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xc0\xaf"sv, "\"\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.plain) << quote(c.in);
    EXPECT_EQ(quote(c.in, true), c.html) << quote(c.in);
    // Keys and values go through the same escaping.
    Value obj = Value::object();
    obj.set(std::string(c.in), Value(c.in));
    EXPECT_EQ(write(obj), std::string("{").append(c.plain).append(":").append(c.plain).append("}"));
    // Empty indent and HTML escaping on: still compact, but with < > and & escaped in the key as
    // well as in the value.
    EXPECT_EQ(write(obj, {"", true}),
              std::string("{").append(c.html).append(":").append(c.html).append("}"));
  }
}

// ---- writing ---------------------------------------------------------------------------------

TEST(JSONWrite, MapsSortKeysByBytesRecordsKeepOrder) {
  Value m = Value::map();
  // Added out of order on purpose. Sorting by bytes puts "1" (0x31) before "B" (0x42), "_" (0x5f)
  // and "a" (0x61), with the two-byte character starting at 0xc3 last.
  for (const char* k : {"b", "a", "B", "\xc3\xa9", "aa", "_", "1"}) m.set(k, Value(k));
  Value rec = Value::object();
  rec.set("z", 1);
  rec.set("a", 2);
  m.set("rec", rec);
  // Sorting belongs to the map alone: the nested record still writes z before a, the order in
  // which they were set.
  EXPECT_EQ(write(m),
            "{\"1\":\"1\",\"B\":\"B\",\"_\":\"_\",\"a\":\"a\",\"aa\":\"aa\",\"b\":\"b\","
            "\"rec\":{\"z\":1,\"a\":2},\"\xc3\xa9\":\"\xc3\xa9\"}");
}

TEST(JSONWrite, Indented) {
  Value v = Value::object();
  v.set("name", "x");
  // Empty containers are written as [] and {} on one line, because the writer returns before it
  // adds any line break.
  v.set("list", Value::array({Value(1), Value(true), Value(), Value::array(), Value::object()}));
  Value inner = Value::object();
  inner.set("k", Value::array({Value("v")}));
  v.set("inner", inner);
  v.set("empty", Value::object());
  EXPECT_EQ(writeIndented(v), R"({
  "name": "x",
  "list": [
    1,
    true,
    null,
    [],
    {}
  ],
  "inner": {
    "k": [
      "v"
    ]
  },
  "empty": {}
})");
  EXPECT_EQ(writeIndented(Value::array()), "[]");
  EXPECT_EQ(writeIndented(Value("s")), "\"s\"");
}

TEST(JSONWrite, RawDocumentsAreCompactedOrReindentedInPlace) {
  Value v = Value::object();
  v.set("ok", true);
  // White space between tokens goes, while the number text 2.50 keeps its trailing zero.
  v.set("data", Value::raw("{ \"b\" : [1, 2.50,\n {}], \"a\":\"<x> \xe2\x80\xa8\" }"));
  // Empty raw text is written as null, since a member with nothing after its colon would not be
  // JSON.
  v.set("none", Value::raw(""));
  v.set("list", Value::array({Value::raw(" [ ] ")}));
  EXPECT_EQ(write(v),
            "{\"ok\":true,\"data\":{\"b\":[1,2.50,{}],\"a\":\"<x> \xe2\x80\xa8\"},\"none\":null,"
            "\"list\":[[]]}");
  // Like the standard encoder, HTML escaping reaches into raw documents, U+2028 included.
  EXPECT_EQ(write(v, {"", true}),
            "{\"ok\":true,\"data\":{\"b\":[1,2.50,{}],\"a\":\"\\u003cx\\u003e \\u2028\"},"
            "\"none\":null,\"list\":[[]]}");
  // Raw text is indented from the depth where it sits: "data" is at level 1, so its own members
  // start at level 2, four spaces in.
  EXPECT_EQ(writeIndented(v),
            "{\n"
            "  \"ok\": true,\n"
            "  \"data\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      {}\n"
            "    ],\n"
            "    \"a\": \"<x> \xe2\x80\xa8\"\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"list\": [\n"
            "    []\n"
            "  ]\n"
            "}");
  // Escapes inside raw strings stay as written.
  EXPECT_EQ(write(Value::raw(R"( "a\"b\\" )")), R"("a\"b\\")");
}

TEST(JSONWrite, InvalidNumberOrRawTextStaysInsideAString) {
  Value v = Value::object();
  // This text is not a valid number. Written bare it would add a second member to the object, so
  // the writer quotes it.
  v.set("n", Value::number("1,\"admin\":true"));
  // The first object is complete, but text follows it, so the check of the raw bytes fails and the
  // whole of it becomes one string.
  v.set("r", Value::raw("{\"a\":1}, \"x\":2"));
  EXPECT_EQ(write(v), R"({"n":"1,\"admin\":true","r":"{\"a\":1}, \"x\":2"})");
  EXPECT_TRUE(valid(write(v)));
  EXPECT_TRUE(valid(writeIndented(v)));
}

TEST(JSONWrite, ComputedNumbers) {
  // NaN and the infinities have no JSON form and become null. 100.0 loses its fraction, 0.1 + 0.2
  // needs 17 digits to read back as the same double, and the unsigned maximum keeps all its digits
  // although it is beyond int64.
  const struct {
    Value v;
    std::string_view want;
  } cases[] = {
      {Value(2.5), "2.5"},
      {Value(100.0), "100"},
      {Value(1e-7), "1e-7"},
      {Value(1e21), "1e+21"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(std::nan("")), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(-std::numeric_limits<double>::infinity()), "null"},
      {Value(0), "0"},
      {Value(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {Value(-7), "-7"},
      {Value(false), "false"},
      {Value(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.v), c.want);
}

// ---- indent / compact ------------------------------------------------------------------------

TEST(JSONIndent, ReindentsKeepingBytes) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"{\"b\":1,\"a\":[1,2,{\"c\":null}],\"e\":{}, \"f\":[]}",
       "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2,\n    {\n      \"c\": null\n    }\n  ],\n  "
       "\"e\": {},\n  \"f\": []\n}"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"\"x\"", "\"x\""},
      {"1.50", "1.50"},
      {"{\"n\":1e400,\"s\":\"\\u003c\"}", "{\n  \"n\": 1e400,\n  \"s\": \"\\u003c\"\n}"},
      {"[ 1 , 2 ]", "[\n  1,\n  2\n]"},
      // Leading and trailing white space goes; white space inside strings stays.
      {" \n[ { } , [ ], \" a , b \" ]\n", "[\n  {},\n  [],\n  \" a , b \"\n]"},
  };
  for (const auto& c : cases) {
    auto r = indent(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want);
    // Indenting may only change white space outside strings, so compacting the indented text must
    // give the same bytes as compacting the input directly.
    auto back = compact(*r);
    ASSERT_TRUE(back.ok());
    auto direct = compact(c.in);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(*back, *direct);
  }
  // The unit is repeated once per level: the 1 sits two levels deep and gets two tabs.
  auto tabs = indent("{\"a\":[1]}", "\t");
  ASSERT_TRUE(tabs.ok());
  EXPECT_EQ(*tabs, "{\n\t\"a\": [\n\t\t1\n\t]\n}");
}

TEST(JSONWrite, InvalidUTF8InRawStringsBecomesReplacementCharacters) {
  // Each byte that does not begin a valid sequence becomes one \ufffd; valid bytes, escapes and
  // number text stay exactly as sent.
  const struct {
    // Complete JSON text, quotes included. A bad byte moves the reader on by one only, so in the
    // \xc3 case the closing quote is still seen as the end of the string.
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "\"a\\ufffdb\""},                                             // never valid
      {"\"\xc3\"", "\"\\ufffd\""},                                   // cut short by the quote
      {"\"\xe2\x82\"", "\"\\ufffd\\ufffd\""},                        // three-byte form cut short
      {"\"\xc0\xaf\"", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\"\xed\xa0\x80\"", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\"\xf4\x90\x80\x80\"", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\"\x80\"", "\"\\ufffd\""},                                   // a lone continuation
      {"{\"k\xfe\":1.50e+3}", "{\"k\\ufffd\":1.50e+3}"},             // in a key
      {"[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u00e9\"]",
       "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u00e9\"]"},  // valid: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    // The first route is a raw Value through write(); the one below goes through indent() and
    // compact(), which must agree with it.
    const std::string compacted = write(Value::raw(std::string(c.in)));
    EXPECT_EQ(compacted, c.want);
    auto indented = indent(c.in);
    ASSERT_TRUE(indented.ok());
    EXPECT_EQ(*compact(*indented), c.want);
    EXPECT_TRUE(base::validUTF8(writeIndented(Value::raw(std::string(c.in)))));
  }
}

// A sink that keeps every piece it is handed.
struct Pieces : Sink {
  std::vector<std::string> got;
  // The view points into the writer's buffer, which is erased after each call, so the piece has to
  // be copied to be kept.
  void put(std::string_view piece) override { got.emplace_back(piece); }
  std::string joined() const {
    std::string all;
    for (const auto& p : got) all += p;
    return all;
  }
};

TEST(JSONWrite, StreamedOutputMatchesAndComesInWholeCharacters) {
  // Large enough for many pieces, with multi-byte characters at every offset, deep nesting
  // and a long string.
  std::string rows = "[";
  // The changing digit count and the zero to four x's shift the multi-byte characters, so that
  // cuts near 64 KiB can fall at different points within them. The trailing \xff is replaced on
  // output, which is why the pieces can be valid UTF-8 although the source is not.
  for (int i = 0; i < 20000; ++i) {
    if (i) rows += ",";
    rows += "{\"n\":" + std::to_string(i) + ",\"s\":\"" + std::string(i % 5, 'x') +
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\"}";
  }
  rows += "]";
  Value doc = Value::map();
  doc.set("rows", Value::raw(rows));
  doc.set("deep", Value::raw(nested(300, "[", "[1,2,3]", "]")));
  // One 200000-byte run, well past the 64 KiB buffer size, ending in a three-byte character.
  doc.set("long", Value(std::string(200000, 'y') + "\xe2\x82\xac"));
  doc.set("longRaw", Value::raw(std::string("\"").append(200001, 'z').append("\xc3\xa9\"")));
  for (const WriteOptions& opts : {WriteOptions{}, WriteOptions{"  ", false}}) {
    Pieces sink;
    write(sink, doc, opts);
    EXPECT_GT(sink.got.size(), 10u);
    // The unstreamed result of the same call is the reference, so a byte lost or doubled at a cut
    // would show.
    EXPECT_EQ(sink.joined(), write(doc, opts));
    for (const auto& piece : sink.got) {
      ASSERT_TRUE(base::validUTF8(piece));
      // A quoted string is appended whole before the buffer is next handed on: about 200005 bytes
      // on top of less than 65536 already waiting, which stays under this limit.
      EXPECT_LE(piece.size(), 300000u);
    }
  }
  Pieces sink;
  // The returned error is false on success, so this asserts that indenting worked.
  ASSERT_FALSE(indent(sink, rows));
  EXPECT_EQ(sink.joined(), *indent(rows));
  for (const auto& piece : sink.got) ASSERT_TRUE(base::validUTF8(piece));

  // The text is checked in full before any output, so unfinished input returns an error and the
  // sink receives nothing, not even the valid beginning.
  Pieces none;
  EXPECT_TRUE(indent(none, "[1,"));
  EXPECT_TRUE(none.got.empty());
}

}  // namespace
}  // namespace json
