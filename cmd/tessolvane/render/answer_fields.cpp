/*
 * Reads optional members, lists and nested objects of a JSON answer through json::Reader. Absence
 * is tested before the reader is asked, and nested readers hand their first mismatch up, so
 * checking the outer reader covers what was read below it.
 */
#include "cmd/tessolvane/render/answer_fields.hpp"

namespace tessolvane {

namespace {

const json::Value* member(const json::Value& obj, std::string_view key) {
  if (!obj.isObject()) return nullptr;
  const json::Value* v = obj.get(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

// A parent that has already failed keeps its own, earlier error.
void absorb(json::Reader& parent, const json::Reader& child) {
  if (!child.ok() && parent.ok()) parent.fail(child.firstError());
}

}  // namespace

std::optional<json::Value> answerDocument(std::string_view data) {
  auto v = json::parse(data);
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

std::optional<int64_t> heldInt(json::Reader& r, const json::Value& obj, std::string_view key) {
  if (member(obj, key) == nullptr) return std::nullopt;
  int64_t n = 0;
  r.int64(key, n);
  // ok() speaks for the whole reader, so after an earlier mismatch even a well-formed member gives
  // nullopt.
  if (!r.ok()) return std::nullopt;
  return n;
}

std::optional<double> heldNumber(json::Reader& r, const json::Value& obj, std::string_view key) {
  if (member(obj, key) == nullptr) return std::nullopt;
  double d = 0;
  r.number(key, d);
  if (!r.ok()) return std::nullopt;
  return d;
}

std::optional<bool> heldBool(json::Reader& r, const json::Value& obj, std::string_view key) {
  if (member(obj, key) == nullptr) return std::nullopt;
  bool b = false;
  r.boolean(key, b);
  if (!r.ok()) return std::nullopt;
  return b;
}

std::optional<std::string> heldText(json::Reader& r, const json::Value& obj, std::string_view key) {
  if (member(obj, key) == nullptr) return std::nullopt;
  std::string s;
  r.str(key, s);
  if (!r.ok()) return std::nullopt;
  return s;
}

void eachObject(json::Reader& r, std::string_view key,
                const std::function<void(json::Reader& item, const json::Value& obj)>& read) {
  const json::Value* list = r.array(key);
  if (list == nullptr) return;
  for (const json::Value& item : list->items()) {
    json::Reader sub(item);
    if (sub.ok()) read(sub, item);
    absorb(r, sub);
    // The first mismatch ends the list; records that read already handled stay with the caller.
    if (!r.ok()) return;
  }
}

bool withObject(json::Reader& r, std::string_view key,
                const std::function<void(json::Reader& sub, const json::Value& obj)>& read) {
  const json::Value* obj = r.object(key);
  if (obj == nullptr) return false;
  json::Reader sub(*obj);
  read(sub, *obj);
  absorb(r, sub);
  // True means the member was there, even if reading it recorded a mismatch.
  return true;
}

}  // namespace tessolvane
