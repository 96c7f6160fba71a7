// Readers of the members of the service's answers, shared by the decoders of every command:
// optional figures and texts, lists of records and nested objects. A member of the wrong type is
// a mismatch recorded in the reader, and the decoders give up on the answer when they see one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "packages/json/json.hpp"

namespace tessolvane {

// The parsed answer, or nullopt when the bytes are not JSON.
std::optional<json::Value> answerDocument(std::string_view data);

// Members that may be absent: absent or null gives nullopt; a member of another type (or a
// fraction for an integer) records a mismatch in the reader. `obj` is the object `r` reads.
std::optional<int64_t> heldInt(json::Reader& r, const json::Value& obj, std::string_view key);
std::optional<double> heldNumber(json::Reader& r, const json::Value& obj, std::string_view key);
std::optional<bool> heldBool(json::Reader& r, const json::Value& obj, std::string_view key);
std::optional<std::string> heldText(json::Reader& r, const json::Value& obj, std::string_view key);

// Calls `read` with a reader over each element of the list member `key` (absent or null: none);
// a list of another type, or an element that is neither an object nor null, is a mismatch, and
// so is the first mismatch of an element's reader. `read` keeps what it reads itself, and is not
// called for an element that is not an object or null.
void eachObject(json::Reader& r, std::string_view key,
                const std::function<void(json::Reader& item, const json::Value& obj)>& read);

// Calls `read` with a reader over the object member `key` and returns true, or returns false
// when it is absent or null (a member of another type is a mismatch).
bool withObject(json::Reader& r, std::string_view key,
                const std::function<void(json::Reader& sub, const json::Value& obj)>& read);

// Appends one record to `out` for each element of `list` (a list member the caller took from
// `r`; nullptr: none), decoded by `read(item, rec)` or `read(item, obj, rec)` into a record that
// starts as T{} — so a null element gives a zero record. The first element whose reader sees a
// mismatch fails `r` and ends the list, and its record is dropped.
template <class T, class F>
void readObjects(json::Reader& r, const json::Value* list, std::vector<T>& out, F read) {
  if (list == nullptr) return;
  out.reserve(out.size() + list->items().size());
  for (const json::Value& item : list->items()) {
    json::Reader sub(item);
    T rec{};
    if constexpr (std::is_invocable_v<F&, json::Reader&, const json::Value&, T&>) {
      read(sub, item, rec);
    } else {
      read(sub, rec);
    }
    if (!sub.ok()) {
      r.fail(sub.firstError());
      return;
    }
    out.push_back(std::move(rec));
  }
}

}  // namespace tessolvane
