// The text forms of the tools command: one tool's description and arguments, the summary line
// of a description, and the server and catalogue lines of --diagnostics.
#include "cmd/tessolvane/render/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/rawjson.hpp"

namespace tessolvane {

namespace {

constexpr size_t summaryMaxBytes = 110;
constexpr size_t summaryCutBytes = 107;
constexpr size_t maxEnumShown = 12;

std::string collapseSpace(std::string_view text) {
  std::string out;
  for (const std::string& word : base::fields(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// One property of an input schema as the detail view reads it.
struct detailProperty {
  std::string name;
  json::Value type;
  bool hasItems = false;
  json::Value itemsType;
  std::string description;
  std::string defaultRaw;
  std::vector<json::Value> enumValues;
};

struct detailSchema {
  std::vector<detailProperty> properties;
  std::vector<std::string> required;
};

// The schema's properties and required names; none when it does not read that way.
std::optional<detailSchema> readDetailSchema(std::string_view raw) {
  if (base::trimSpace(raw).empty()) return std::nullopt;
  auto doc = json::parse(raw);
  if (!doc.ok() || !(doc->isObject() || doc->isNull())) return std::nullopt;
  auto top = mcpclient::rawjson::scanObject(raw);
  if (!top.ok()) return std::nullopt;

  detailSchema schema;
  json::Reader r(*doc);
  r.strings("required", schema.required);
  const json::Value* props = r.object("properties");
  if (!r.ok()) return std::nullopt;
  if (props == nullptr) return schema;

  auto propsRaw = mcpclient::rawjson::scanObject(*top->find("properties"));
  if (!propsRaw.ok()) return std::nullopt;
  // The raw bytes of each property, beside its parsed value. A name given twice is parsed once,
  // in its first place, with its last value, so its bytes are the last ones too.
  std::unordered_map<std::string_view, std::string_view> rawOf;
  rawOf.reserve(propsRaw->members.size());
  for (const auto& [name, bytes] : propsRaw->members) rawOf[name] = bytes;
  for (const auto& [name, value] : props->members()) {
    detailProperty p;
    p.name = name;
    if (!value.isNull()) {
      if (!value.isObject()) return std::nullopt;
      json::Reader pr(value);
      pr.str("description", p.description);
      if (const json::Value* t = value.get("type")) p.type = *t;
      const json::Value* items = pr.object("items");
      const json::Value* list = pr.array("enum");
      if (!pr.ok()) return std::nullopt;
      if (items != nullptr) {
        p.hasItems = true;
        if (const json::Value* t = items->get("type")) p.itemsType = *t;
      }
      if (list != nullptr) p.enumValues = list->items();
      if (auto memberRaw = rawOf.find(name); memberRaw != rawOf.end()) {
        auto memberObj = mcpclient::rawjson::scanObject(memberRaw->second);
        if (!memberObj.ok()) return std::nullopt;
        if (const std::string_view* def = memberObj->find("default")) {
          if (!mcpclient::rawjson::isNull(*def)) p.defaultRaw = std::string(*def);
        }
      }
    }
    schema.properties.push_back(std::move(p));
  }
  return schema;
}

}  // namespace

std::string summarize(std::string_view description) {
  std::string text = collapseSpace(description);
  if (size_t stop = text.find(". "); stop != std::string::npos) text.resize(stop + 1);
  if (text.size() <= summaryMaxBytes) return text;
  // Cut at most 107 bytes, never inside a UTF-8 sequence; the collapsed text starts with no
  // white space, so trimming removes only what the cut left at the end.
  std::string_view head = base::trimSpace(base::firstBytes(text, summaryCutBytes));
  return std::string(head) + "...";
}

void printToolDetail(const output& out, const mcpclient::Tool& tool) {
  out.printf("{}\n\n{}\n", tool.Name, collapseSpace(tool.Description));
  auto schema = readDetailSchema(tool.InputSchema);
  if (!schema || schema->properties.empty()) return;
  out.printf("\nArguments:\n");

  const std::set<std::string> required(schema->required.begin(), schema->required.end());
  std::vector<const detailProperty*> order;
  for (const detailProperty& p : schema->properties) order.push_back(&p);
  std::sort(order.begin(), order.end(), [&](const detailProperty* a, const detailProperty* b) {
    const bool ra = required.count(a->name) > 0, rb = required.count(b->name) > 0;
    if (ra != rb) return ra;
    return a->name < b->name;
  });

  for (const detailProperty* p : order) {
    std::string type = formatValue(p->type);
    if (p->hasItems) type += " of " + formatValue(p->itemsType);
    std::vector<std::string> extras;
    if (required.count(p->name) > 0) extras.emplace_back("required");
    if (!p->defaultRaw.empty()) extras.push_back("default " + p->defaultRaw);
    if (!p->enumValues.empty() && p->enumValues.size() <= maxEnumShown) {
      std::string choices;
      for (const json::Value& v : p->enumValues) {
        if (!choices.empty()) choices += '|';
        choices += formatValue(v);
      }
      extras.push_back("one of " + choices);
    }
    for (const std::string& extra : extras) type += ", " + extra;
    out.printf("  {} ({})\n      {}\n", p->name, type, p->description);
  }

  std::string example = "\nExample: tessolvane call " + tool.Name;
  for (const std::string& name : schema->required) example += " " + name + "=...";
  out.printf("{}\n", example);
}

void printToolDiagnostics(const output& out, const toolDiagnostics& d, size_t visible) {
  out.printf("\nServer: {} {} (protocol {})\n", d.name.value_or("unknown"),
             d.version.value_or("unknown"), d.protocolVersion.value_or("unknown"));
  if (d.catalogue) {
    out.printf("Catalogue fingerprint: {} ({} tools from the server; {} visible to the CLI)\n",
               d.catalogue->fingerprint, d.catalogue->serverToolCount, visible);
  } else {
    out.printf("Catalogue fingerprint: not supplied or invalid; {} tools visible to the CLI\n",
               visible);
  }
}

}  // namespace tessolvane
