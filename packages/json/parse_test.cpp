#include "packages/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/unicode.hpp"

namespace json {
namespace {

using namespace std::literals;

Value mustParse(std::string_view text, const ParseOptions& opts = {}) {
  auto r = parse(text, opts);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().message();
  return r.ok() ? r.value() : Value();
}

std::string nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// ---- strings ---------------------------------------------------------------------------------

struct StringCase {
  std::string_view in;
  std::string_view plain;
  std::string_view html;
};

TEST(JSONString, EscapesAsTheEncoderDoes) {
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
    EXPECT_EQ(write(obj), "{" + std::string(c.plain) + ":" + std::string(c.plain) + "}");
    EXPECT_EQ(write(obj, {"", true}), "{" + std::string(c.html) + ":" + std::string(c.html) + "}");
  }
}

TEST(JSONString, DecodesEscapes) {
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
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k5":"last","k39":"end","k5":"really"})";
  Value v = mustParse(big);
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(v.members()[5].first, "k5");
  EXPECT_EQ(v.members()[5].second.text(), "really");
  EXPECT_EQ(v.members()[39].second.text(), "end");
  EXPECT_EQ(v.members()[6].first, "k6");
}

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
  EXPECT_TRUE(parse("[[],[],{}]", two).ok());
  EXPECT_FALSE(valid("[[[]]]", 2));
}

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
  EXPECT_FALSE(parseFirst("").ok());
  EXPECT_FALSE(parseFirst("  ").ok());
  EXPECT_FALSE(parseFirst("[1,").ok());
  EXPECT_FALSE(parseFirst("}").ok());
}

TEST(JSONParse, ObjectsAsMapsAreWrittenSorted) {
  ParseOptions opts;
  opts.objectsAsMaps = true;
  Value v = mustParse(R"({"b":1,"a":{"d":1,"c":2},"list":[{"z":0,"y":0}]})", opts);
  EXPECT_TRUE(v.sortedKeys());
  EXPECT_EQ(write(v), R"({"a":{"c":2,"d":1},"b":1,"list":[{"y":0,"z":0}]})");
  // Without the option the document's order stays.
  EXPECT_EQ(write(mustParse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");
}

// ---- writing ---------------------------------------------------------------------------------

TEST(JSONWrite, MapsSortKeysByBytesRecordsKeepOrder) {
  Value m = Value::map();
  for (const char* k : {"b", "a", "B", "\xc3\xa9", "aa", "_", "1"}) m.set(k, Value(k));
  Value rec = Value::object();
  rec.set("z", 1);
  rec.set("a", 2);
  m.set("rec", rec);
  EXPECT_EQ(write(m),
            "{\"1\":\"1\",\"B\":\"B\",\"_\":\"_\",\"a\":\"a\",\"aa\":\"aa\",\"b\":\"b\","
            "\"rec\":{\"z\":1,\"a\":2},\"\xc3\xa9\":\"\xc3\xa9\"}");
}

TEST(JSONWrite, Indented) {
  Value v = Value::object();
  v.set("name", "x");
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
  v.set("data", Value::raw("{ \"b\" : [1, 2.50,\n {}], \"a\":\"<x> \xe2\x80\xa8\" }"));
  v.set("none", Value::raw(""));
  v.set("list", Value::array({Value::raw(" [ ] ")}));
  EXPECT_EQ(write(v),
            "{\"ok\":true,\"data\":{\"b\":[1,2.50,{}],\"a\":\"<x> \xe2\x80\xa8\"},\"none\":null,"
            "\"list\":[[]]}");
  // Like the standard encoder, HTML escaping reaches into raw documents, U+2028 included.
  EXPECT_EQ(write(v, {"", true}),
            "{\"ok\":true,\"data\":{\"b\":[1,2.50,{}],\"a\":\"\\u003cx\\u003e \\u2028\"},"
            "\"none\":null,\"list\":[[]]}");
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
  v.set("n", Value::number("1,\"admin\":true"));
  v.set("r", Value::raw("{\"a\":1}, \"x\":2"));
  EXPECT_EQ(write(v), R"({"n":"1,\"admin\":true","r":"{\"a\":1}, \"x\":2"})");
  EXPECT_TRUE(valid(write(v)));
  EXPECT_TRUE(valid(writeIndented(v)));
}

TEST(JSONWrite, ComputedNumbers) {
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
    auto back = compact(*r);
    ASSERT_TRUE(back.ok());
    auto direct = compact(c.in);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(*back, *direct);
  }
  auto tabs = indent("{\"a\":[1]}", "\t");
  ASSERT_TRUE(tabs.ok());
  EXPECT_EQ(*tabs, "{\n\t\"a\": [\n\t\t1\n\t]\n}");
}

TEST(JSONWrite, InvalidUTF8InRawStringsBecomesReplacementCharacters) {
  // Each byte that does not begin a valid sequence becomes one \ufffd; valid bytes, escapes and
  // number text stay exactly as sent.
  const struct {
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
  for (int i = 0; i < 20000; ++i) {
    if (i) rows += ",";
    rows += "{\"n\":" + std::to_string(i) + ",\"s\":\"" + std::string(i % 5, 'x') +
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\"}";
  }
  rows += "]";
  Value doc = Value::map();
  doc.set("rows", Value::raw(rows));
  doc.set("deep", Value::raw(nested(300, "[", "[1,2,3]", "]")));
  doc.set("long", Value(std::string(200000, 'y') + "\xe2\x82\xac"));
  doc.set("longRaw", Value::raw("\"" + std::string(200001, 'z') + "\xc3\xa9\""));
  for (const WriteOptions& opts : {WriteOptions{}, WriteOptions{"  ", false}}) {
    Pieces sink;
    write(sink, doc, opts);
    EXPECT_GT(sink.got.size(), 10u);
    EXPECT_EQ(sink.joined(), write(doc, opts));
    for (const auto& piece : sink.got) {
      ASSERT_TRUE(base::validUTF8(piece));
      EXPECT_LE(piece.size(), 300000u);
    }
  }
  Pieces sink;
  ASSERT_FALSE(indent(sink, rows));
  EXPECT_EQ(sink.joined(), *indent(rows));
  for (const auto& piece : sink.got) ASSERT_TRUE(base::validUTF8(piece));

  Pieces none;
  EXPECT_TRUE(indent(none, "[1,"));
  EXPECT_TRUE(none.got.empty());
}

// ---- values ----------------------------------------------------------------------------------

TEST(JSONValue, NumberConversions) {
  const struct {
    std::string_view text;
    std::optional<int64_t> i;
    std::optional<double> d;
  } cases[] = {
      {"42", 42, 42.0},
      {"-0", 0, -0.0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), 9223372036854775807.0},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"1.0", std::nullopt, 1.0},
      {"1e2", std::nullopt, 100.0},
      {"2.50", std::nullopt, 2.5},
      {"1e400", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Value v = mustParse(c.text);
    EXPECT_EQ(v.asInt64(), c.i) << c.text;
    EXPECT_EQ(v.asDouble(), c.d) << c.text;
  }
  EXPECT_EQ(Value("42").asInt64(), std::nullopt);
  EXPECT_EQ(Value().asDouble(), std::nullopt);
  EXPECT_TRUE(validNumber("-1.5E+3"));
  EXPECT_FALSE(validNumber("1.5 "));
  EXPECT_FALSE(validNumber(""));
}

TEST(JSONValue, MembersSetGetErase) {
  Value v = Value::object();
  v.set("a", 1);
  v.set("b", 2);
  v.set("a", "one");  // replaced in place
  EXPECT_EQ(write(v), R"({"a":"one","b":2})");
  ASSERT_NE(v.get("b"), nullptr);
  EXPECT_EQ(v.get("b")->text(), "2");
  EXPECT_FALSE(v.has("c"));
  EXPECT_TRUE(v.erase("a"));
  EXPECT_FALSE(v.erase("a"));
  EXPECT_EQ(write(v), R"({"b":2})");
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(Value("text").size(), 0u);
}

TEST(JSONValue, Equality) {
  EXPECT_EQ(mustParse(R"({"a":[1,"x",null,true]})"),
            mustParse(R"({ "a" : [1, "x", null, true] })"));
  EXPECT_NE(mustParse("1.0"), mustParse("1"));  // numbers compare by text
  EXPECT_NE(mustParse(R"({"a":1,"b":2})"), mustParse(R"({"b":2,"a":1})"));
  ParseOptions maps;
  maps.objectsAsMaps = true;
  EXPECT_EQ(mustParse(R"({"a":1,"b":2})", maps), mustParse(R"({"b":2,"a":1})", maps));
  EXPECT_NE(mustParse(R"({"a":1})"), mustParse(R"({"a":1,"b":2})"));
  EXPECT_NE(Value("1"), mustParse("1"));
  EXPECT_EQ(Value::raw("[1]"), Value::raw("[1]"));
}

// ---- Reader ----------------------------------------------------------------------------------

TEST(JSONReader, ReadsTypedFields) {
  Value v = mustParse(R"({"name":"n","ok":true,"count":7,"big":-9007199254740993,
    "price":2.50,"ratio":1e-3,"tags":["a",null,"b"],"nested":{"x":1},"list":[1],
    "gone":null,"any":{"k":[1]}})");
  std::string name, price = "unset", absent = "keep";
  bool ok = false;
  int count = 0;
  int64_t big = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  Value any;
  int gone = 5;
  Reader r(v);
  r.str("name", name)
      .boolean("ok", ok)
      .integer("count", count)
      .int64("big", big)
      .numberText("price", price)
      .number("ratio", ratio)
      .strings("tags", tags)
      .integer("gone", gone)
      .str("absent", absent)
      .any("any", any);
  const Value* nestedObj = r.object("nested");
  const Value* list = r.array("list");
  EXPECT_TRUE(r.ok()) << r.firstError();
  EXPECT_EQ(name, "n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(big, -9007199254740993);
  EXPECT_EQ(price, "2.50");
  EXPECT_EQ(ratio, 1e-3);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(gone, 5);  // null leaves the field alone
  EXPECT_EQ(absent, "keep");
  EXPECT_EQ(write(any), R"({"k":[1]})");
  ASSERT_NE(nestedObj, nullptr);
  EXPECT_EQ(write(*nestedObj), R"({"x":1})");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(r.object("absent"), nullptr);
  EXPECT_TRUE(r.ok());

  Value null;
  Reader fromNull(null);
  std::string s = "keep";
  fromNull.str("a", s);
  EXPECT_TRUE(fromNull.ok());
  EXPECT_EQ(s, "keep");
}

TEST(JSONReader, MismatchesFailTheWholeRead) {
  const struct {
    std::string_view doc;
    void (*read)(Reader&);
  } cases[] = {
      {R"({"a":1})",
       [](Reader& r) {
         std::string s{};
         r.str("a", s);
       }},
      {R"({"a":"1"})",
       [](Reader& r) {
         int64_t i{};
         r.int64("a", i);
       }},
      {R"({"a":1.5})",
       [](Reader& r) {
         int64_t i{};
         r.int64("a", i);
       }},
      {R"({"a":1.0})",
       [](Reader& r) {
         int i{};
         r.integer("a", i);
       }},
      {R"({"a":1e2})",
       [](Reader& r) {
         int i{};
         r.integer("a", i);
       }},
      {R"({"a":3000000000})",
       [](Reader& r) {
         int i{};
         r.integer("a", i);
       }},
      {R"({"a":9223372036854775808})",
       [](Reader& r) {
         int64_t i{};
         r.int64("a", i);
       }},
      {R"({"a":1e400})",
       [](Reader& r) {
         double d{};
         r.number("a", d);
       }},
      {R"({"a":"2.5"})",
       [](Reader& r) {
         double d{};
         r.number("a", d);
       }},
      {R"({"a":"7"})",
       [](Reader& r) {
         std::string s{};
         r.numberText("a", s);
       }},
      {R"({"a":0})",
       [](Reader& r) {
         bool b{};
         r.boolean("a", b);
       }},
      {R"({"a":"x"})",
       [](Reader& r) {
         std::vector<std::string> v;
         r.strings("a", v);
       }},
      {R"({"a":["x",1]})",
       [](Reader& r) {
         std::vector<std::string> v;
         r.strings("a", v);
       }},
      {R"({"a":[]})", [](Reader& r) { r.object("a"); }},
      {R"({"a":{}})", [](Reader& r) { r.array("a"); }},
      {R"({"A":1,"a":"x"})",
       [](Reader& r) {
         int i{};
         r.integer("a", i);
       }},
      {R"([1])", [](Reader&) {}},
      {R"("text")", [](Reader&) {}},
  };
  for (const auto& c : cases) {
    Value v = mustParse(c.doc);
    Reader r(v);
    c.read(r);
    EXPECT_FALSE(r.ok()) << c.doc;
    EXPECT_FALSE(r.firstError().empty()) << c.doc;
  }
}

TEST(JSONReader, KeepsTheFirstMismatch) {
  Value v = mustParse(R"({"a":1,"b":true,"c":"ok"})");
  Reader r(v);
  std::string a, c;
  bool b = false;
  r.str("a", a).boolean("b", b).str("c", c);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.firstError().find("\"a\""), std::string::npos) << r.firstError();
  r.fail("later");
  EXPECT_EQ(r.firstError().find("later"), std::string::npos);
  EXPECT_TRUE(b);  // fields after the mismatch are still read
}

// Optional members: absent and null are unheld, a wrong type or a
// fraction for an integer is a mismatch.
TEST(JSONReader, OptionalMembers) {
  struct Case {
    std::string doc;
    std::optional<int64_t> want;
    bool ok;
  } cases[] = {
      {R"({})", std::nullopt, true},
      {R"({"n":null})", std::nullopt, true},
      {R"({"n":-7})", -7, true},
      {R"({"n":1.5})", std::nullopt, false},
      {R"({"n":"7"})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto doc = parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    Reader r(*doc);
    std::optional<int64_t> n;
    r.int64("n", n);
    EXPECT_EQ(n, c.want) << c.doc;
    EXPECT_EQ(r.ok(), c.ok) << c.doc;
  }
}

TEST(JSONReader, EachDecodesRecords) {
  struct item {
    std::string name;
    std::optional<int64_t> size;
  };
  auto readItem = [](Reader& r, item& it) { r.str("name", it.name).int64("size", it.size); };
  {
    // A null element is a zero record.
    auto doc = parse(R"({"items":[{"name":"a","size":2},null]})");
    ASSERT_TRUE(doc.ok());
    Reader r(*doc);
    std::vector<item> items;
    r.each("items", items, readItem);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_EQ(items[0].size, 2);
    EXPECT_EQ(items[1].name, "");
    EXPECT_EQ(items[1].size, std::nullopt);
  }
  {
    // The first element that does not read fails the answer and ends the list.
    auto doc = parse(R"({"items":[{"name":"a"},{"name":3},{"name":"c"}]})");
    ASSERT_TRUE(doc.ok());
    Reader r(*doc);
    std::vector<item> items;
    r.each("items", items, [](Reader& ir, item& it) { ir.str("name", it.name); });
    EXPECT_FALSE(r.ok());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "a");
  }
}

TEST(JSONReader, EachWalksElementsAndObjectReadsAMember) {
  {
    Value v = mustParse(R"({"l":[{"a":1},null,{"a":2}],"o":{"a":3},"n":null})");
    Reader r(v);
    std::vector<int64_t> seen;
    r.each("l", [&](Reader& item) {
      int64_t a = -1;
      item.int64("a", a);
      seen.push_back(a);
    });
    EXPECT_EQ(seen, (std::vector<int64_t>{1, -1, 2}));
    int64_t inside = 0;
    EXPECT_TRUE(r.object("o", [&](Reader& sub, const Value& obj) {
      sub.int64("a", inside);
      EXPECT_TRUE(obj.isObject());
    }));
    EXPECT_EQ(inside, 3);
    EXPECT_FALSE(r.object("n", [](Reader&) { ADD_FAILURE() << "null read as an object"; }));
    EXPECT_FALSE(r.object("absent", [](Reader&) { ADD_FAILURE() << "absent read"; }));
    std::optional<std::vector<int64_t>> absent;
    r.each("absent", absent, [](Reader&, int64_t&) {});
    EXPECT_FALSE(absent);
    EXPECT_TRUE(r.ok()) << r.firstError();
  }
  {
    // An element that is not an object is a mismatch and is not handed to `read`.
    Value v = mustParse(R"({"l":[{"a":1},7,{"a":2}]})");
    Reader r(v);
    int calls = 0;
    r.each("l", [&](Reader&) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(r.ok());
  }
  {
    // A record that does not read is not kept, and its mismatch is the reader's.
    Value v = mustParse(R"({"o":{"a":"x"},"l":[]})");
    Reader r(v);
    std::optional<int64_t> record;
    r.object("o", record, [](Reader& sub, int64_t& a) { sub.int64("a", a); });
    EXPECT_FALSE(record);
    EXPECT_FALSE(r.ok());
    std::optional<std::vector<int64_t>> empty;
    r.each("l", empty, [](Reader&, int64_t&) {});
    EXPECT_FALSE(empty) << "nothing is kept once the reader has met a mismatch";
  }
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
  EXPECT_EQ(mustParse(out), v);
  auto ind = indent(out);
  ASSERT_TRUE(ind.ok());
  EXPECT_EQ(*ind, writeIndented(v));
}

}  // namespace
}  // namespace json

namespace json {
namespace {

// Invalid UTF-8 inside a string does not fail the document: each bad byte reads as U+FFFD.
TEST(JsonParse, InvalidUTF8InStringsBecomesReplacement) {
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
