// The JSON value: exact number text, member order, raw sub-documents.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "packages/base/number.hpp"
#include "packages/json/internal.hpp"
#include "packages/json/json.hpp"

namespace json {

namespace {

// Member order matters only between two objects that both keep document order. {"a":1,"b":2} and
// {"b":2,"a":1} differ as such, but are equal once either of them has sorted keys.
bool equalMembers(const Value& a, const Value& b) {
  const auto& ma = a.members();
  const auto& mb = b.members();
  if (ma.size() != mb.size()) return false;
  if (!a.sortedKeys() && !b.sortedKeys()) {
    for (size_t i = 0; i < ma.size(); ++i) {
      if (ma[i].first != mb[i].first || !(ma[i].second == mb[i].second)) return false;
    }
    return true;
  }
  // The sizes were found equal above and both values are objects, so one index serves both lists.
  auto sa = sortedMembers(a), sb = sortedMembers(b);
  for (size_t i = 0; i < sa.size(); ++i) {
    if (sa[i]->first != sb[i]->first || !(sa[i]->second == sb[i]->second)) return false;
  }
  return true;
}

}  // namespace

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Raw:
      return "raw JSON";
  }
  // Reached only by a value outside the enumerators. The switch has no default case.
  return "value";
}

// The result points into the object's members, so it is usable only while they stay in place.
// Other kinds give an empty list. Keys compare as text, not as numbers: "k10" comes before "k2".
std::vector<const Member*> sortedMembers(const Value& object) {
  std::vector<const Member*> order;
  if (!object.isObject()) return order;
  order.reserve(object.members().size());
  for (const Member& m : object.members()) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const Member* a, const Member* b) { return a->first < b->first; });
  return order;
}

// ---- Value -----------------------------------------------------------------------------------

Value::Value(int v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(long v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(long long v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(unsigned v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(unsigned long v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(unsigned long long v) : kind_(Kind::Number), text_(std::to_string(v)) {}

// JSON has no form for NaN or the infinities, so for them the kind and text keep their defaults.
Value::Value(double v) {
  if (std::isfinite(v)) {
    kind_ = Kind::Number;
    text_ = base::formatFloatJSON(v);
  }
}

// The text is stored as given and later compared and converted from that form, so the caller must
// pass a well-formed JSON number.
Value Value::number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

// The bytes are not parsed here. Two raw values are equal only if their bytes are, so a space
// after a colon makes them differ.
Value Value::raw(std::string bytes) {
  Value v;
  v.kind_ = Kind::Raw;
  v.text_ = std::move(bytes);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

// A map has the same kind as an object. Only the sorted_ flag differs, and set still appends, so
// the order has to be made when members are read out through sortedMembers.
Value Value::map() {
  Value v;
  v.kind_ = Kind::Object;
  v.sorted_ = true;
  return v;
}

std::optional<int64_t> Value::asInt64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  if (text_.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t v = 0;
  const char* b = text_.data();
  const char* e = b + text_.size();
  auto res = std::from_chars(b, e, v);
  // Both checks are needed: 9223372036854775808 sets an out-of-range error, while leftover text
  // shows only in the end pointer not reaching e.
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> Value::asDouble() const {
  if (kind_ != Kind::Number) return std::nullopt;
  return base::parseFloat(text_);
}

// A linear scan, so the cost grows with the number of members. The pointer should not be kept
// across a set or erase.
const Value* Value::get(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::get(std::string_view key) {
  for (Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value& Value::set(std::string key, Value v) {
  // An existing key is overwritten where it stands, so it keeps its place: setting "a" to 3 in
  // {"a":1,"b":2} gives {"a":3,"b":2}. New keys go to the end. Treat the returned reference as
  // good only until the next set or erase.
  if (Value* existing = get(key)) {
    *existing = std::move(v);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(v));
  return members_.back().second;
}

bool Value::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      // Erasing makes the iterator unusable, so the function returns at once and does not go on
      // with the loop.
      members_.erase(it);
      return true;
    }
  }
  return false;
}

// Counts elements or members only. A string gives 0, not its length.
size_t Value::size() const {
  if (kind_ == Kind::Array) return items_.size();
  if (kind_ == Kind::Object) return members_.size();
  return 0;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == other.bool_;
    // These three compare by text, so the numbers 1 and 1.0 are different values, as are 100 and
    // 1e2.
    case Kind::Number:
    case Kind::String:
    case Kind::Raw:
      return text_ == other.text_;
    case Kind::Array:
      return items_ == other.items_;
    case Kind::Object:
      return equalMembers(*this, other);
  }
  return false;
}

}  // namespace json
