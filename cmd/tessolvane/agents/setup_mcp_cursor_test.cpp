/*
 * Checks the ordered JSON object that the Cursor file merge relies on: member order and raw value
 * text must survive a parse, an edit and a marshal, and input that is not exactly one strict JSON
 * object must be refused.
 */
#include "cmd/tessolvane/agents/setup_mcp_cursor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolvane {
namespace {

TEST(OrderedObject, KeepsKeyOrderAndRawValues) {
  auto obj = orderedObject::parse(
      " {\"b\" : [1, 2.50],\n \"a\": {\"z\":1,\"y\":2}, \"b\": \"again\", \"c\":null} ");
  ASSERT_TRUE(obj.ok()) << obj.error().message();
  // The repeated b keeps its first position but takes its last value.
  EXPECT_EQ(obj->keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(obj->marshal(), R"({"b":"again","a":{"z":1,"y":2},"c":null})");
  obj->set("a", "true");
  obj->set("d", "4");
  obj->remove("b");
  // Removing an absent key changes nothing.
  obj->remove("nothing");
  EXPECT_EQ(obj->marshal(), R"({"a":true,"c":null,"d":4})");
  EXPECT_EQ(orderedObject::parse("{}")->marshal(), "{}");

  EXPECT_EQ(orderedObject::parse("[1]").error().message(), "not a JSON object");
  EXPECT_EQ(orderedObject::parse("\"x\"").error().message(), "not a JSON object");
  EXPECT_EQ(orderedObject::parse("{} {}").error().message(),
            "unexpected data after the JSON object");
  EXPECT_FALSE(orderedObject::parse("{\"a\":1,}").ok());
  EXPECT_FALSE(orderedObject::parse("{// note\n}").ok());
  EXPECT_FALSE(orderedObject::parse("").ok());
}

}  // namespace
}  // namespace tessolvane
