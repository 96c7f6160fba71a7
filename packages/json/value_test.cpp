/*
 * Pins down how a Value converts its number text, edits and orders its members, and compares with
 * another Value. Inputs are parsed with mustParse or built in place, and write() serves as the
 * readable check of the member list after edits. Each test builds its own values, so the tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/json/json.hpp"
#include "packages/json/testing.hpp"

namespace json {
namespace {

using namespace std::literals;

// ---- values ----------------------------------------------------------------------------------

TEST(JSONValue, NumberConversions) {
  // Parsing and converting are separate steps: 1e400 parses, yet gives no double because it
  // overflows. 1.0 and 1e2 are whole numbers but are not written as plain integers, so asInt64()
  // gives nothing; 9223372036854775808 is one past the int64 maximum.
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
  // Digits held in a string are not a number, and a null Value gives none either.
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

TEST(JSONValue, SortedMembers) {
  // Byte order (upper case before lower, UTF-8 after ASCII); equal keys keep the order they were
  // added in, so a caller that takes the first of each key finds what get() finds.
  Value v = Value::object();
  for (const auto& [key, value] : std::vector<std::pair<std::string, int>>{
           {"b", 1}, {"\xc3\xa9", 2}, {"a", 3}, {"Z", 4}, {"a", 5}, {"", 6}}) {
    // Appending straight to members() allows the second "a", which set() would have replaced in
    // place.
    v.members().emplace_back(key, value);
  }
  std::string order;
  for (const Member* m : sortedMembers(v)) order += "[" + m->first + "=" + m->second.text() + "]";
  EXPECT_EQ(order, "[=6][Z=4][a=3][a=5][b=1][\xc3\xa9=2]");
  EXPECT_TRUE(sortedMembers(Value::object()).empty());
  // An array has no members of its own, whatever its items hold.
  EXPECT_TRUE(sortedMembers(mustParse(R"([{"a":1}])")).empty());
}

TEST(JSONValue, Equality) {
  EXPECT_EQ(mustParse(R"({"a":[1,"x",null,true]})"),
            mustParse(R"({ "a" : [1, "x", null, true] })"));
  EXPECT_NE(mustParse("1.0"), mustParse("1"));  // numbers compare by text
  EXPECT_NE(mustParse(R"({"a":1,"b":2})"), mustParse(R"({"b":2,"a":1})"));
  ParseOptions maps;
  // Objects parsed as maps compare equal in either member order.
  maps.objectsAsMaps = true;
  EXPECT_EQ(mustParse(R"({"a":1,"b":2})", maps), mustParse(R"({"b":2,"a":1})", maps));
  EXPECT_NE(mustParse(R"({"a":1})"), mustParse(R"({"a":1,"b":2})"));
  // The kind counts as well as the text.
  EXPECT_NE(Value("1"), mustParse("1"));
  EXPECT_EQ(Value::raw("[1]"), Value::raw("[1]"));
}

}  // namespace
}  // namespace json
