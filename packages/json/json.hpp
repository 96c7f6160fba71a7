// A small JSON module: numbers keep their exact text, objects keep member order (or are written
// with sorted keys when made as maps), and sub-documents can be kept as raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "packages/base/error.hpp"

namespace json {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object, Raw };

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  Value(int v);
  Value(long v);
  Value(long long v);
  Value(unsigned v);
  Value(unsigned long v);
  Value(unsigned long long v);
  // A computed float, written as the JSON encoder writes one (base::formatFloatJSON).
  // NaN and infinities become null.
  Value(double v);
  Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), text_(s) {}
  Value(const char* s) : kind_(Kind::String), text_(s) {}

  // A number with the given text, which must be a valid JSON number (see validNumber); text that
  // is not one is written as a JSON string, so the output stays valid JSON.
  static Value number(std::string text);
  // A complete JSON document kept as bytes and written as it is (re-indented when indenting).
  // The bytes must be valid JSON; empty bytes are written as null, invalid ones as a string.
  static Value raw(std::string bytes);
  static Value array(std::vector<Value> items = {});
  // An object whose members are written in the order they were added (a record).
  static Value object();
  // An object whose members are written in ascending byte order of their keys (a map).
  static Value map();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }
  bool isRaw() const { return kind_ == Kind::Raw; }
  // Objects made by map() (and parsed with ParseOptions::objectsAsMaps).
  bool sortedKeys() const { return sorted_; }
  void setSortedKeys(bool sorted) { sorted_ = sorted; }

  bool boolean() const { return bool_; }
  // String: the decoded text. Number: its exact text. Raw: the bytes.
  const std::string& text() const { return text_; }
  // Moves the text out (a large string is then not copied), leaving it empty.
  std::string releaseText() { return std::move(text_); }

  // Number helpers. asInt64 fails for a fraction, an exponent or a value outside 64 bits.
  std::optional<int64_t> asInt64() const;
  std::optional<double> asDouble() const;

  // Arrays.
  std::vector<Value>& items() { return items_; }
  const std::vector<Value>& items() const { return items_; }
  void push(Value v) { items_.push_back(std::move(v)); }

  // Objects.
  std::vector<Member>& members() { return members_; }
  const std::vector<Member>& members() const { return members_; }
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // Replaces the member's value in place, or appends a new member.
  Value& set(std::string key, Value v);
  bool erase(std::string_view key);

  // Elements of an array, members of an object, 0 otherwise.
  size_t size() const;

  // Structural equality (numbers by text, raw by bytes; key order matters unless sorted).
  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool sorted_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// An object's members in ascending byte order of their keys, members of equal keys in the order
// they were added; empty for anything but an object. Walking them in this order needs no lookup.
std::vector<const Member*> sortedMembers(const Value& object);

struct ParseOptions {
  int maxDepth = 1000;         // nesting deeper than this is an error
  bool objectsAsMaps = false;  // mark every parsed object as a map (written with sorted keys)
};

// Parses one whole document (white space around it allowed) by the strict JSON grammar: no
// comments, no trailing commas, no single quotes, no leading zeros, "+", NaN or Infinity in
// numbers, no raw control characters in strings. An invalid UTF-8 byte in a string reads as
// U+FFFD. Duplicate keys: the last value wins, in the first one's place.
base::Result<Value> parse(std::string_view text, const ParseOptions& opts = {});
bool valid(std::string_view text, int maxDepth = 1000);
// Whether the text is exactly one JSON number: an optional "-", then "0" or digits not starting
// with 0, an optional "." with digits, an optional e or E with an optional sign and digits.
bool validNumber(std::string_view s);

// Reads the first value of the text; `consumed` is the offset just after it. When anything but
// white space follows, `trailing` is true (the caller decides whether that is an error).
struct FirstValue {
  Value value;
  size_t consumed = 0;
  bool trailing = false;
};
base::Result<FirstValue> parseFirst(std::string_view text, const ParseOptions& opts = {});

struct WriteOptions {
  std::string indent;       // "" for compact; "  " for two blanks per level
  bool escapeHTML = false;  // write < > & as \u003c \u003e \u0026
};
// Strings: \" \\ \b \f \n \r \t, other C0 as \u00XX, U+2028/U+2029 escaped, invalid UTF-8 as
// \ufffd. Raw members keep the bytes of their strings and numbers, except that an invalid UTF-8
// sequence becomes \ufffd there too; their white space is dropped (compact) or redone
// (indented), and escapeHTML reaches into their strings as well.
std::string write(const Value& v, const WriteOptions& opts = {});
inline std::string writeIndented(const Value& v) {
  return write(v, WriteOptions{"  ", false});
}
// Receives streamed output piece by piece. Every piece ends on a character boundary.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void put(std::string_view piece) = 0;
};
// The same output as write, handed to the sink in pieces of about 64 kB instead of being held
// whole, so printing a large document needs no second copy of it.
void write(Sink& sink, const Value& v, const WriteOptions& opts = {});

// A text as a JSON string literal.
std::string quote(std::string_view s, bool escapeHTML = false);

// Re-indents or compacts JSON bytes, keeping the bytes of strings and numbers; an invalid UTF-8
// sequence in a string becomes \ufffd, so the result is always valid UTF-8.
base::Result<std::string> indent(std::string_view text, std::string_view unit = "  ");
// The same, streamed to the sink; nothing reaches it when the text is not valid JSON.
base::Error indent(Sink& sink, std::string_view text, std::string_view unit = "  ");
base::Result<std::string> compact(std::string_view text);

// Reads typed fields of an object and remembers the first mismatch, so decoding a service answer
// into a record stays short. Absent and null members leave the field untouched; a member of
// another type (or a number with a fraction or exponent for an integer) is a mismatch.
class Reader {
 public:
  explicit Reader(const Value& v);  // a non-object (other than null) is itself a mismatch
  bool ok() const { return ok_; }
  const std::string& firstError() const { return error_; }

  Reader& str(std::string_view key, std::string& out);
  Reader& boolean(std::string_view key, bool& out);
  Reader& int64(std::string_view key, int64_t& out);
  Reader& integer(std::string_view key, int& out);
  Reader& number(std::string_view key, double& out);
  // Keeps the number's exact text.
  Reader& numberText(std::string_view key, std::string& out);
  // Any JSON value, kept as it is (null/absent leaves it untouched).
  Reader& any(std::string_view key, Value& out);
  Reader& strings(std::string_view key, std::vector<std::string>& out);

  // Members that may be absent: absent or null leaves `out` empty; another type is a mismatch.
  // Nothing is kept once the reader has met a mismatch.
  Reader& str(std::string_view key, std::optional<std::string>& out);
  Reader& boolean(std::string_view key, std::optional<bool>& out);
  Reader& int64(std::string_view key, std::optional<int64_t>& out);
  Reader& number(std::string_view key, std::optional<double>& out);
  Reader& strings(std::string_view key, std::optional<std::vector<std::string>>& out);

  // An object member (nullptr when absent/null); a non-object is a mismatch.
  const Value* object(std::string_view key);
  // An array member (nullptr when absent/null); a non-array is a mismatch.
  const Value* array(std::string_view key);

  // Reads the object member `key` with `read(sub)` or `read(sub, object)`, `sub` a reader over it,
  // and returns true; false when it is absent or null. A mismatch of `sub` becomes this reader's.
  template <class F>
  bool object(std::string_view key, F&& read);
  // The object member as one record: `read(sub, rec)` or `read(sub, object, rec)` fills a T{},
  // kept in `out` when it reads without a mismatch.
  template <class T, class F>
  Reader& object(std::string_view key, std::optional<T>& out, F&& read);

  // Walks the array member `key` (absent or null: no element), calling `read(item)` or
  // `read(item, element)` with a reader over each element. An element that is neither an object
  // nor null, or the first mismatch of an element's reader, is this reader's mismatch and ends
  // the walk.
  template <class F>
  Reader& each(std::string_view key, F&& read);
  // The walk decoding one record per element, appended to `out`: `read(item, rec)` or
  // `read(item, element, rec)` fills a T{}, so a null element gives a zero record. The record of
  // the element that ends the walk is dropped.
  template <class T, class F>
  Reader& each(std::string_view key, std::vector<T>& out, F&& read);
  // The same for a list whose absence means something of its own: `out` is set when the member
  // is there and reads.
  template <class T, class F>
  Reader& each(std::string_view key, std::optional<std::vector<T>>& out, F&& read);

  // Records a mismatch found by the caller.
  void fail(std::string why);

 private:
  const Value* field(std::string_view key, Kind want);
  // Whether the member is there and not null.
  bool holds(std::string_view key) const;
  // A member that may be absent, read with `read` into a T{} kept in `out` unless the reader
  // has met a mismatch.
  template <class T>
  Reader& readOptional(std::string_view key, std::optional<T>& out,
                       Reader& (Reader::*read)(std::string_view, T&));
  // Takes over the first mismatch of a reader of a part; false when there was one.
  bool absorb(const Reader& sub);
  // Reads one object or element with `read`, which takes the reader, optionally the value, and
  // the record when there is one.
  template <class F, class... Rec>
  static void call(F& read, Reader& sub, const Value& v, Rec&... rec) {
    if constexpr (std::is_invocable_v<F&, Reader&, const Value&, Rec&...>) {
      read(sub, v, rec...);
    } else {
      read(sub, rec...);
    }
  }
  const Value* obj_ = nullptr;
  bool ok_ = true;
  std::string error_;
};

template <class F>
bool Reader::object(std::string_view key, F&& read) {
  const Value* v = object(key);
  if (v == nullptr) return false;
  Reader sub(*v);
  call(read, sub, *v);
  absorb(sub);
  return true;
}

template <class T, class F>
Reader& Reader::object(std::string_view key, std::optional<T>& out, F&& read) {
  const Value* v = object(key);
  if (v == nullptr) return *this;
  Reader sub(*v);
  T rec{};
  call(read, sub, *v, rec);
  if (absorb(sub)) out = std::move(rec);
  return *this;
}

template <class F>
Reader& Reader::each(std::string_view key, F&& read) {
  const Value* list = array(key);
  if (list == nullptr) return *this;
  for (const Value& item : list->items()) {
    Reader sub(item);
    if (sub.ok()) call(read, sub, item);
    if (!absorb(sub) || !ok_) break;
  }
  return *this;
}

template <class T, class F>
Reader& Reader::each(std::string_view key, std::vector<T>& out, F&& read) {
  const Value* list = array(key);
  if (list == nullptr) return *this;
  out.reserve(out.size() + list->items().size());
  for (const Value& item : list->items()) {
    Reader sub(item);
    T rec{};
    if (sub.ok()) call(read, sub, item, rec);
    if (!absorb(sub)) break;
    out.push_back(std::move(rec));
  }
  return *this;
}

template <class T, class F>
Reader& Reader::each(std::string_view key, std::optional<std::vector<T>>& out, F&& read) {
  if (!holds(key)) return *this;
  std::vector<T> items;
  each(key, items, read);
  if (ok_) out = std::move(items);
  return *this;
}

}  // namespace json
