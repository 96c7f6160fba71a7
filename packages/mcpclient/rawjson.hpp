// Reading the members of a JSON object as the raw bytes the service sent, for the members that
// are only passed on (structured content, _meta, schemas, run records).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/base/error.hpp"

namespace json {
class Value;
}  // namespace json

namespace mcpclient::rawjson {

struct Object {
  bool null = false;  // the document was JSON null
  std::vector<std::pair<std::string, std::string_view>> members;
  // The raw bytes of a member (the last one of that name), or nullptr when absent.
  const std::string_view* find(std::string_view key) const;
};

// The text must be one valid JSON document that is an object or null; the spans point into it.
base::Result<Object> scanObject(std::string_view text);

// The text must be one valid JSON document that is an array or null: its elements' raw bytes.
base::Result<std::vector<std::string_view>> scanArray(std::string_view text);

// JSON white space trimmed at both ends.
std::string_view trim(std::string_view s);
bool isNull(std::string_view raw);

// An object holding just the named members of a scanned object, each decoded on its own, so a
// large answer is never turned into a whole document. A member that does not decode is left out.
json::Value membersOf(const Object& obj, std::initializer_list<std::string_view> keys);

}  // namespace mcpclient::rawjson
