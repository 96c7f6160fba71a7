/*
 * These tests cover the typed reading of object members. Each parses a small document, puts a
 * Reader over it, reads members into local variables, and then checks both the variables and the
 * reader's ok state. Two kinds of outcome are kept apart throughout: absent or null members leave
 * the target alone and the reader ok, while a wrong kind or an unfit number makes the whole reader
 * fail. The later tests carry the same rules into nested objects and lists, where a mismatch found
 * inside must surface in the outer reader.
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

// ---- Reader ----------------------------------------------------------------------------------

TEST(JSONReader, ReadsTypedFields) {
  Value v = mustParse(R"({"name":"n","ok":true,"count":7,"big":-9007199254740993,
    "price":2.50,"ratio":1e-3,"tags":["a",null,"b"],"nested":{"x":1},"list":[1],
    "gone":null,"any":{"k":[1]}})");
  // The preset values differ from what a reset would give, so a target that was wrongly cleared is
  // noticed.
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
  // This is one past 2^53 in magnitude, which a double cannot hold exactly, so the integer must
  // not pass through one.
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
  // Asking for an absent object gives nullptr and, as the next check shows, is no mismatch.
  EXPECT_EQ(r.object("absent"), nullptr);
  EXPECT_TRUE(r.ok());

  // A default Value is null, and a reader over it behaves like one over an empty object.
  Value null;
  Reader fromNull(null);
  std::string s = "keep";
  fromNull.str("a", s);
  EXPECT_TRUE(fromNull.ok());
  EXPECT_EQ(s, "keep");
}

TEST(JSONReader, MismatchesFailTheWholeRead) {
  // The lambdas capture nothing, so they convert to plain function pointers. What they read into
  // is dropped, because only the reader's state is checked.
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
         // 1.0 is whole in value, but its text has a decimal point and so is no integer.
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
         // 3000000000 is above 2147483647, the largest 32-bit int, though int64 would take it.
         int i{};
         r.integer("a", i);
       }},
      {R"({"a":9223372036854775808})",
       [](Reader& r) {
         // This is 2^63, one more than the largest int64_t.
         int64_t i{};
         r.int64("a", i);
       }},
      {R"({"a":1e400})",
       [](Reader& r) {
         // The text parses, since numbers are kept as written, and the failure comes only when a
         // double is asked for.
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
         // Keys match by exact case: "a" finds the string and fails. A match that ignored case
         // could settle on "A" and read 1.
         int i{};
         r.integer("a", i);
       }},
      {R"([1])", [](Reader&) {}},
      {R"("text")", [](Reader&) {}},
  };
  for (const auto& c : cases) {
    Value v = mustParse(c.doc);
    Reader r(v);
    // For the last two rows this does nothing, as the constructor has already failed on a
    // top-level array or string.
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
  // The reader has failed already, so this message must be dropped.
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
    // In the mismatch rows n stays unset, because an optional is filled only while the reader is
    // ok.
    EXPECT_EQ(n, c.want) << c.doc;
    EXPECT_EQ(r.ok(), c.ok) << c.doc;
  }
}

TEST(JSONReader, EachDecodesRecords) {
  struct item {
    std::string name;
    std::optional<int64_t> size;
  };
  // Members missing from a record leave its fields at their defaults, an empty name and an unset
  // size.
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
    // The second element fails on the number 3. The list keeps the one record before it, and "c"
    // is not reached although it would read well.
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
    // Each call starts with a at -1, so the -1 in the result proves that the null element was
    // visited and had nothing to read.
    r.each("l", [&](Reader& item) {
      int64_t a = -1;
      item.int64("a", a);
      seen.push_back(a);
    });
    EXPECT_EQ(seen, (std::vector<int64_t>{1, -1, 2}));
    int64_t inside = 0;
    // The callback may also take the object itself beside its reader. The call returns true when
    // the member was there and was read.
    EXPECT_TRUE(r.object("o", [&](Reader& sub, const Value& obj) {
      sub.int64("a", inside);
      EXPECT_TRUE(obj.isObject());
    }));
    EXPECT_EQ(inside, 3);
    // Null and absent members return false without running the callback, and neither counts as a
    // mismatch.
    EXPECT_FALSE(r.object("n", [](Reader&) { ADD_FAILURE() << "null read as an object"; }));
    EXPECT_FALSE(r.object("absent", [](Reader&) { ADD_FAILURE() << "absent read"; }));
    // An absent list leaves the optional unset, which tells it apart from a list that is present
    // but empty.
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
    // The walk ends at the 7, so the object after it is not visited and the count stays at 1.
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
    // The empty array is well formed. The list stays unset because of the mismatch met earlier
    // under "o".
    r.each("l", empty, [](Reader&, int64_t&) {});
    EXPECT_FALSE(empty) << "nothing is kept once the reader has met a mismatch";
  }
}

}  // namespace
}  // namespace json
