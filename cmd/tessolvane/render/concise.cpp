/*
 * Turns a summary answer, given as raw JSON, into plain text. conciseAnswer tells from two members
 * whether an answer is a summary; renderConcise decodes it through readSummary, gathers the whole
 * text and prints it once, so a false result leaves the output untouched. printRowLists prints
 * just the row lists of an answer, using the same rowListsText and rowLine as renderConcise. Apart
 * from the leading keys of a row, members are taken in byte order of their keys, which keeps the
 * text independent of the order in which they arrive.
 */
#include "cmd/tessolvane/render/concise.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/number.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/rawjson.hpp"

namespace tessolvane {

namespace {

// Members the summary prints itself; they are never row lists.
bool skippedKey(std::string_view key) {
  // The transparent std::less<> lets count take the string_view as it is, without building a
  // std::string for each lookup.
  static const std::set<std::string, std::less<>> keys{"caveats", "failures", "omitted",
                                                       "read_more"};
  return keys.count(key) > 0;
}

// Keys shown first in a row, in this order.
constexpr std::array<std::string_view, 9> leadingRowKeys{
    "position", "rank", "keyword", "query", "url", "domain", "title", "id", "name"};

std::optional<json::Value> parseAnswer(std::string_view data) {
  // Empty text is not valid JSON, so it is read as null; renderConcise then finds no headline and
  // returns false.
  auto parsed = json::parse(data.empty() ? std::string_view("null") : data);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// Numbers are read as double-precision values; one that does not fit makes the value unreadable.
bool readableNumbers(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Number:
      return v.asDouble().has_value();
    case json::Kind::Array:
      // The check goes down through nested lists and objects, so a single 1e400 deep inside makes
      // the whole value unreadable.
      return std::all_of(v.items().begin(), v.items().end(), readableNumbers);
    case json::Kind::Object:
      return std::all_of(v.members().begin(), v.members().end(),
                         [](const json::Member& m) { return readableNumbers(m.second); });
    default:
      return true;
  }
}

// Calls `each(key, value)` for the object's members in ascending byte order of their keys, once
// per key: of a key given twice, the first member is the one get() finds.
template <class F>
void eachSorted(const json::Value& object, F each) {
  const json::Member* last = nullptr;
  for (const json::Member* m : json::sortedMembers(object)) {
    // This relies on equal keys being neighbours, the first one ahead. For {"b":1,"a":2,"b":3} the
    // calls are a with 2, then b with 1.
    if (last != nullptr && last->first == m->first) continue;
    last = m;
    each(m->first, m->second);
  }
}

struct caveat {
  std::string code, message;
};
struct failureBlock {
  std::string code, message;
  int64_t count = 0;
  std::vector<std::string> items;
};
struct omission {
  std::string path;
  int64_t total = 0, shown = 0;
};
struct readMore {
  std::string runID, note;
  // Each flag records that its object was present, since the tool name inside may be empty;
  // renderConcise picks its closing line by them.
  bool readWith = false, fullCall = false;
  std::string readWithTool;
};

struct summary {
  std::string outcome, headline;
  // Points into the decoded document, which must therefore outlive the summary; null when there is
  // no numbers object.
  const json::Value* numbers = nullptr;
  std::vector<caveat> caveats;
  std::vector<failureBlock> failures;
  std::vector<omission> omitted;
  readMore more;
};

// Runs `each` on every element of a list member (null elements read as empty records).
template <class F>
void eachElement(json::Reader& r, std::string_view key, F each) {
  if (const json::Value* list = r.array(key)) {
    for (const json::Value& item : list->items()) {
      json::Reader inner(item);
      each(inner);
      // An element's errors stay in its own reader unless passed up, so this is what makes one
      // malformed record fail the whole summary.
      if (!inner.ok()) r.fail(inner.firstError());
    }
  }
}

// When this returns false, s may be partly filled and must not be used. The values of response,
// summary_version and tool are read but not judged here; conciseAnswer is what tests the first
// two.
bool readSummary(const json::Value& doc, summary& s) {
  json::Reader r(doc);
  std::string response, tool;
  int64_t version = 0;
  r.str("response", response).int64("summary_version", version).str("tool", tool);
  r.str("outcome", s.outcome).str("headline", s.headline);
  s.numbers = r.object("numbers");
  // Stricter than for row lists: a list with such a number is merely left out, while here the
  // whole summary is rejected.
  if (s.numbers != nullptr && !readableNumbers(*s.numbers)) r.fail("numbers out of range");
  eachElement(r, "caveats", [&](json::Reader& c) {
    caveat v;
    c.str("code", v.code).str("message", v.message);
    s.caveats.push_back(std::move(v));
  });
  eachElement(r, "failures", [&](json::Reader& f) {
    failureBlock v;
    f.str("code", v.code).str("message", v.message).int64("count", v.count);
    f.strings("items", v.items);
    s.failures.push_back(std::move(v));
  });
  eachElement(r, "omitted", [&](json::Reader& o) {
    omission v;
    o.str("path", v.path).int64("total", v.total).int64("shown", v.shown);
    s.omitted.push_back(std::move(v));
  });
  if (const json::Value* more = r.object("read_more")) {
    json::Reader m(*more);
    m.str("run_id", s.more.runID).str("note", s.more.note);
    if (const json::Value* with = m.object("read_with")) {
      s.more.readWith = true;
      json::Reader w(*with);
      w.str("mcp_tool", s.more.readWithTool);
      if (!w.ok()) m.fail(w.firstError());
    }
    if (const json::Value* full = m.object("full_call")) {
      s.more.fullCall = true;
      // Read only so that a wrong type is noticed; the name is not printed.
      std::string fullTool;
      json::Reader f(*full);
      f.str("mcp_tool", fullTool);
      if (!f.ok()) m.fail(f.firstError());
    }
    if (!m.ok()) r.fail(m.firstError());
  }
  return r.ok();
}

// The row lists of a decoded answer as text: at most two, the first in key order.
std::string rowListsText(const json::Value& doc) {
  std::string text;
  int printed = 0;
  eachSorted(doc, [&](const std::string& key, const json::Value& list) {
    // eachSorted can't be stopped early, so once two lists are printed the other members are
    // passed over here. Lists rejected below don't count: if a holds strings and b, c and d hold
    // objects, b and c are printed.
    if (printed == 2 || skippedKey(key)) return;
    if (!list.isArray() || list.items().empty() || !readableNumbers(list)) return;
    const auto& rows = list.items();
    // A null row is allowed: rowLine gives empty text for it, and it still counts towards the
    // number in the heading.
    if (!std::all_of(rows.begin(), rows.end(),
                     [](const json::Value& row) { return row.isObject() || row.isNull(); })) {
      return;
    }
    text += fmt::format("\n{} ({}):\n", key, rows.size());
    for (const json::Value& row : rows) text += fmt::format("  - {}\n", rowLine(row));
    ++printed;
  });
  return text;
}

}  // namespace

// Works by recursion and quotes nothing: {"b":["x",null],"a":true} becomes map[a:true b:[x
// <nil>]].
std::string formatValue(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "<nil>";
    case json::Kind::Bool:
      return v.boolean() ? "true" : "false";
    case json::Kind::Number: {
      std::optional<double> d = v.asDouble();
      // A number that does not fit a double falls back to its own text.
      return d ? base::formatFloatShortest(*d) : v.text();
    }
    case json::Kind::String:
    case json::Kind::Raw:
      return v.text();
    case json::Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i > 0) out += ' ';
        out += formatValue(v.items()[i]);
      }
      return out + "]";
    }
    case json::Kind::Object: {
      std::string out = "map[";
      bool first = true;
      eachSorted(v, [&](const std::string& key, const json::Value& value) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + formatValue(value);
      });
      return out + "]";
    }
  }
  return {};
}

bool conciseAnswer(std::string_view data) {
  // Only two top-level members decide, so the answer is scanned rather than decoded whole.
  auto doc = mcpclient::rawjson::scanObject(data.empty() ? std::string_view("null") : data);
  if (!doc || doc->null) return false;
  const std::string_view* responseRaw = doc->find("response");
  const std::string_view* versionRaw = doc->find("summary_version");
  if (responseRaw == nullptr || versionRaw == nullptr) return false;
  auto response = json::parse(*responseRaw);
  auto version = json::parse(*versionRaw);
  if (!response || !response->isString() || response->text() != "summary" || !version) {
    return false;
  }
  // A version of 0 or below does not count as a summary. A true result does not promise that
  // renderConcise will succeed, as that also needs a headline and members of the right types.
  std::optional<int64_t> n = version->asInt64();
  return n && *n > 0;
}

// Empty strings, nulls, lists and objects are dropped from the line.
// {"zeta":true,"url":"","keyword":"tea","rank":"2","tags":[]} gives "rank=2  keyword=tea
// zeta=true".
std::string rowLine(const json::Value& row) {
  if (!row.isObject()) return {};
  std::vector<std::string> pairs;
  auto visit = [&](std::string_view key, const json::Value& v) {
    if (v.isString()) {
      if (!v.text().empty()) pairs.push_back(fmt::format("{}={}", key, v.text()));
    } else if (v.isNumber() || v.isBool()) {
      pairs.push_back(fmt::format("{}={}", key, formatValue(v)));
    }
  };
  for (std::string_view key : leadingRowKeys) {
    if (const json::Value* v = row.get(key)) visit(key, *v);
  }
  // The leading keys the row has were handled above.
  eachSorted(row, [&](const std::string& key, const json::Value& v) {
    if (std::find(leadingRowKeys.begin(), leadingRowKeys.end(), key) == leadingRowKeys.end()) {
      visit(key, v);
    }
  });
  return fmt::format("{}", fmt::join(pairs, "  "));
}

// Prints nothing when the data does not decode or holds no row list, and the caller is not told
// which.
void printRowLists(const output& out, std::string_view data) {
  std::optional<json::Value> doc = parseAnswer(data);
  if (!doc) return;
  std::string text = rowListsText(*doc);
  if (!text.empty()) out.printf(std::string_view(text));
}

bool renderConcise(const output& out, std::string_view data) {
  // Declared before s so that it is destroyed after it, because s.numbers points into this value.
  std::optional<json::Value> doc = parseAnswer(data);
  summary s;
  if (!doc || !readSummary(*doc, s) || s.headline.empty()) return false;

  std::string text = fmt::format("{} [{}]\n", s.headline, s.outcome);
  if (s.numbers != nullptr && s.numbers->size() > 0) {
    std::vector<std::string> pairs;
    eachSorted(*s.numbers, [&](const std::string& key, const json::Value& value) {
      pairs.push_back(key + "=" + formatValue(value));
    });
    text += fmt::format("  {}\n", fmt::join(pairs, "  "));
  }
  for (const caveat& c : s.caveats) text += fmt::format("\nNote ({}): {}\n", c.code, c.message);
  for (const failureBlock& f : s.failures) {
    text += fmt::format("\nFailed ({}) x{}: {}\n", f.code, f.count, f.message);
    if (!f.items.empty()) text += fmt::format("  {}\n", fmt::join(f.items, ", "));
  }
  // Taken from the document, because row lists can have any key and the summary struct holds only
  // members known by name.
  text += rowListsText(*doc);
  for (const omission& o : s.omitted) {
    // With a total of 40, shown 0 gives "(40)" and shown 10 gives "(showing 10 of 40)".
    if (o.shown < 1) {
      text += fmt::format("\nLeft out: {} ({})", o.path, o.total);
    } else {
      text += fmt::format("\nLeft out: {} (showing {} of {})", o.path, o.shown, o.total);
    }
  }
  // Each of the lines above starts with a newline and ends without one, which keeps them together
  // below a single blank line; this ends the last.
  if (!s.omitted.empty()) text += "\n";
  // At most one closing hint is printed, preferring the run ID, then read_with, then full_call.
  // The note appears only when none of these is there.
  if (!s.more.runID.empty()) {
    text += fmt::format(
        "\nThe whole answer is kept as run {0}: tessolvane call scraper_run_get run_id={0} "
        "view=full\n",
        s.more.runID);
  } else if (s.more.readWith) {
    text +=
        fmt::format("\nWhat the summary left out is read with {} (the change is not repeated).\n",
                    s.more.readWithTool);
  } else if (s.more.fullCall) {
    text += "\nThe whole answer: repeat the command with --verbosity full (nothing was charged).\n";
  } else if (!s.more.note.empty()) {
    text += fmt::format("\n{}\n", s.more.note);
  }
  out.printf(std::string_view(text));
  return true;
}

}  // namespace tessolvane
