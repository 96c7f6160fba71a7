/*
 * Formats cells and warning lines and reads optional members out of a parsed answer. The readers
 * keep absent apart from zero or false, and the cell helpers show absent as "-". Mismatches gather
 * in the json::Reader passed in: a nested reader's first error moves up to its parent, so the
 * outer reader has to be checked once reading is done.
 */
#include "cmd/tessolvane/report_lines.hpp"

#include <array>

#include "cmd/tessolvane/output.hpp"
#include "cmd/tessolvane/terminal_safe.hpp"
#include "packages/base/text.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

// Scans once from left to right, copying single bytes where neither phrase starts. Inserted
// wording is not scanned again.
std::string cliMeasureWording(std::string_view message) {
  static constexpr std::string_view replacement = "run the command without --stored to buy it";
  static constexpr std::array<std::string_view, 2> phrases = {"ask with measure to buy it",
                                                              "confirm purchase with measure=true"};
  std::string out;
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    bool replaced = false;
    for (std::string_view phrase : phrases) {
      if (message.substr(i).starts_with(phrase)) {
        out += replacement;
        i += phrase.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += message[i++];
  }
  return out;
}

void printSiteCheck(const output& out, const std::optional<siteCheck>& check) {
  // Only an explicit false warns; an absent found says nothing about the site.
  if (!check || !check->found || *check->found || check->message.empty()) return;
  out.printf("\nWarning: {}\n", terminalSafe(check->message));
  if (check->didYouMean.empty()) return;
  std::string joined;
  for (const std::string& name : check->didYouMean) {
    if (!joined.empty()) joined += ", ";
    joined += terminalSafe(name);
  }
  out.printf("  Try: {}\n", joined);
}

std::string linkCount(std::optional<int64_t> n) {
  if (!n) return "-";
  // The magnitude as unsigned, so the most negative value has one too.
  uint64_t magnitude = *n < 0 ? 0 - static_cast<uint64_t>(*n) : static_cast<uint64_t>(*n);
  const std::string digits = std::to_string(magnitude);
  std::string out = *n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when a multiple of three digits remain: in 1234 at i = 1, with 3
    // left. The i > 0 test keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string linkDay(const std::optional<std::string>& day) {
  if (!day || day->empty()) return "-";
  return terminalSafe(base::firstRunes(*day, 10));
}

std::string pctText(std::optional<double> pct) {
  if (!pct) return "-";
  return base::formatFloatPlain(*pct) + "%";
}

namespace {

// Folds absent and null into one result. The held readers ask it first, because a default such as
// 0 left by the reader would look like a real value.
const json::Value* member(const json::Value& obj, std::string_view key) {
  if (!obj.isObject()) return nullptr;
  const json::Value* v = obj.get(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

void absorb(json::Reader& parent, const json::Reader& child) {
  // Keeps the earliest error: a parent that has already failed is not overwritten.
  if (!child.ok() && parent.ok()) parent.fail(child.firstError());
}

}  // namespace

std::optional<int64_t> heldInt(json::Reader& r, const json::Value& obj, std::string_view key) {
  if (member(obj, key) == nullptr) return std::nullopt;
  int64_t n = 0;
  r.int64(key, n);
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
    // Stops at the first mismatch, so read may already have handled earlier elements when r
    // reports a failure.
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
  // True means the object was there, even if reading it failed; r.ok() tells the two apart.
  return true;
}

std::optional<siteCheck> readSiteCheck(json::Reader& r) {
  siteCheck check;
  bool present = withObject(r, "site_check", [&](json::Reader& s, const json::Value& obj) {
    // An absent found stays apart from false, on which printSiteCheck depends.
    check.found = heldBool(s, obj, "found");
    s.str("host", check.host)
        .str("message", check.message)
        .strings("did_you_mean", check.didYouMean);
  });
  if (!present) return std::nullopt;
  return check;
}

}  // namespace tessolvane
