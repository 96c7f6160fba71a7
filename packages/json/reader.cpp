// The reader of typed members of an object, remembering the first mismatch.
#include <limits>
#include <string>
#include <vector>

#include "packages/json/internal.hpp"
#include "packages/json/json.hpp"

namespace json {

// A null value leaves obj_ unset without a mismatch, so each later read acts as if its member were
// absent. The reader keeps a pointer to v and does not copy it, so v must outlive the reader.
Reader::Reader(const Value& v) {
  if (v.isObject()) {
    obj_ = &v;
  } else if (!v.isNull()) {
    fail(std::string("json: cannot read ") + kindName(v.kind()) + " as an object");
  }
}

// Only the first call has an effect, so the error names the earliest mismatch and later ones
// cannot hide it.
void Reader::fail(std::string why) {
  if (!ok_) return;
  ok_ = false;
  error_ = std::move(why);
}

// Absent, null and wrong kind all give nullptr, but only a wrong kind records a mismatch. Callers
// therefore leave their output untouched on nullptr and need no check of their own. The pointer
// leads into the object being read.
const Value* Reader::field(std::string_view key, Kind want) {
  if (!obj_) return nullptr;
  const Value* v = obj_->get(key);
  if (!v || v->isNull()) return nullptr;
  if (v->kind() != want) {
    fail("json: member " + json::quote(key) + " is " + kindName(v->kind()) + ", want " +
         kindName(want));
    return nullptr;
  }
  return v;
}

Reader& Reader::str(std::string_view key, std::string& out) {
  if (const Value* v = field(key, Kind::String)) out = v->text();
  return *this;
}

Reader& Reader::boolean(std::string_view key, bool& out) {
  if (const Value* v = field(key, Kind::Bool)) out = v->boolean();
  return *this;
}

Reader& Reader::int64(std::string_view key, int64_t& out) {
  if (const Value* v = field(key, Kind::Number)) {
    // The conversion goes by the number's text, so 1.0 and 1e2 are refused although their values
    // are whole.
    if (auto n = v->asInt64()) {
      out = *n;
    } else {
      fail("json: member " + json::quote(key) + " is the number " + v->text() +
           ", want a 64-bit integer");
    }
  }
  return *this;
}

Reader& Reader::integer(std::string_view key, int& out) {
  if (const Value* v = field(key, Kind::Number)) {
    auto n = v->asInt64();
    // The range is checked before the cast: 3000000000 fits int64_t but not a 32-bit int, and the
    // cast would change its value.
    if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) {
      out = static_cast<int>(*n);
    } else {
      fail("json: member " + json::quote(key) + " is the number " + v->text() +
           ", want an integer");
    }
  }
  return *this;
}

Reader& Reader::number(std::string_view key, double& out) {
  if (const Value* v = field(key, Kind::Number)) {
    if (auto d = v->asDouble()) {
      out = *d;
    } else {
      fail("json: member " + json::quote(key) + " is the number " + v->text() + ", out of range");
    }
  }
  return *this;
}

Reader& Reader::numberText(std::string_view key, std::string& out) {
  if (const Value* v = field(key, Kind::Number)) out = v->text();
  return *this;
}

// No kind is wanted here, so the lookup bypasses field and cannot cause a mismatch.
Reader& Reader::any(std::string_view key, Value& out) {
  if (!obj_) return *this;
  const Value* v = obj_->get(key);
  if (v && !v->isNull()) out = *v;
  return *this;
}

Reader& Reader::strings(std::string_view key, std::vector<std::string>& out) {
  const Value* v = field(key, Kind::Array);
  if (!v) return *this;
  // Elements gather in a local list, so a mismatch leaves out as it was: ["x",1] stores nothing,
  // not even "x". A null element becomes an empty string and keeps its position.
  std::vector<std::string> result;
  result.reserve(v->items().size());
  for (const Value& item : v->items()) {
    if (item.isString()) {
      result.push_back(item.text());
    } else if (item.isNull()) {
      result.emplace_back();
    } else {
      fail("json: member " + json::quote(key) + " holds " + kindName(item.kind()) +
           ", want strings");
      return *this;
    }
  }
  out = std::move(result);
  return *this;
}

// A member of the wrong kind counts as held, which lets readOptional go on to the typed read that
// reports it.
bool Reader::holds(std::string_view key) const {
  if (!obj_) return false;
  const Value* v = obj_->get(key);
  return v != nullptr && !v->isNull();
}

// Takes over the mismatch of a nested reader, unless this one already has its own. The result
// tells whether the nested read succeeded.
bool Reader::absorb(const Reader& sub) {
  if (sub.ok_) return true;
  fail(sub.error_);
  return false;
}

// T is fixed by out, and that makes the type of read select the plain overload of the same name,
// not the optional one that called this.
template <class T>
Reader& Reader::readOptional(std::string_view key, std::optional<T>& out,
                             Reader& (Reader::*read)(std::string_view, T&)) {
  if (!holds(key)) return *this;
  T value{};
  (this->*read)(key, value);
  // ok_ covers the whole reader. After a mismatch on an earlier member, even a good value is not
  // stored here, whereas the plain reads still write theirs.
  if (ok_) out = std::move(value);
  return *this;
}

Reader& Reader::str(std::string_view key, std::optional<std::string>& out) {
  return readOptional(key, out, &Reader::str);
}

Reader& Reader::boolean(std::string_view key, std::optional<bool>& out) {
  return readOptional(key, out, &Reader::boolean);
}

Reader& Reader::int64(std::string_view key, std::optional<int64_t>& out) {
  return readOptional(key, out, &Reader::int64);
}

Reader& Reader::number(std::string_view key, std::optional<double>& out) {
  return readOptional(key, out, &Reader::number);
}

Reader& Reader::strings(std::string_view key, std::optional<std::vector<std::string>>& out) {
  return readOptional(key, out, &Reader::strings);
}

const Value* Reader::object(std::string_view key) {
  return field(key, Kind::Object);
}

const Value* Reader::array(std::string_view key) {
  return field(key, Kind::Array);
}

}  // namespace json
