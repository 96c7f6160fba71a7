// engines: the AI engine inventory from the service's REST path or from the tool catalogue.
#include "cmd/tessolvane/research/engines/engines.hpp"

#include <array>
#include <set>
#include <utility>

#include "cmd/tessolvane/auth/cli_tools.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/engines.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {
namespace {

// These limits bound what the tool catalogue may supply. Exceeding either of the first two fails
// the whole MCP discovery; exceeding one of the next three only drops the schema details of that
// tool, and an engine id over maxEngineIDBytes is merely left out of the engine list.
constexpr size_t maxToolDescriptionBytes = 32768;
constexpr size_t maxToolSchemaBytes = 1 << 20;
constexpr size_t maxEngineDescriptionBytes = 32768;
constexpr size_t maxEngineDefaultBytes = 100;
constexpr size_t maxEngineEnumValues = 50;
constexpr size_t maxEngineIDBytes = 100;

constexpr std::string_view enginesPath = "/api/v1/scrape/ai-visibility/engines";
constexpr std::string_view partialNote =
    "MCP discovery is partial: unlisted engines, unavailable reasons and structured market "
    "coverage may be unknown. Engine descriptions are supplied by the server.";

// Discovery entries come out in this order, because engineInventoryFromMCP walks this array and
// looks each name up in the catalogue.
const std::array<std::string_view, 2> visibilityTools = {"ai_overview_visibility_tracker",
                                                         "ai_answer_visibility_tracker"};

// One message covers a body that does not parse, an unsuccessful reply, a wrong version and an
// empty engine list, so callers cannot tell these apart.
base::Error unsupportedFormat() {
  return base::newError("AI engine inventory was missing or had an unsupported format");
}

// ---- decoding -------------------------------------------------------------------------------

bool decodeItem(const json::Value& v, engineInventoryItem& item) {
  // A null element counts as decoded and leaves the item untouched; decodeEngineInventory later
  // rejects it for having no engine id.
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  json::Reader r(v);
  r.str("engine", item.Engine)
      .str("platform", item.Platform)
      .str("label", item.Label)
      .str("access_method", item.AccessMethod)
      .str("summary", item.Summary)
      .str("limits", item.Limits)
      .str("unavailable_reason", item.UnavailableReason)
      .str("detail", item.Detail)
      .strings("countries", item.Countries)
      .boolean("available", item.Available);
  if (!r.ok()) return false;
  if (const json::Value* langs = r.object("languages")) {
    for (const auto& [country, codes] : langs->members()) {
      std::vector<std::string> list;
      // A null list keeps the country with no codes, and a null code becomes an empty string in
      // its place. For example {"ch": ["de", null], "at": null} gives ch two entries, "de" and "",
      // and at none.
      if (!codes.isNull()) {
        if (!codes.isArray()) return false;
        for (const json::Value& c : codes.items()) {
          if (c.isString()) {
            list.push_back(c.text());
          } else if (c.isNull()) {
            list.emplace_back();
          } else {
            return false;
          }
        }
      }
      item.Languages[country] = std::move(list);
    }
  }
  return r.ok();
}

bool decodeDiscovery(const json::Value& v, engineDiscovery& d) {
  // A null entry still ends up in the discovery list as a blank record, since the later checks in
  // decodeEngineInventory look only at the engines.
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  json::Reader r(v);
  r.str("tool", d.Tool)
      .str("tool_description", d.ToolDescription)
      .boolean("schema_available", d.SchemaAvailable)
      .str("engine_description", d.EngineDescription)
      .str("default", d.Default)
      .strings("enum", d.Enum);
  return r.ok();
}

// True means only that the shapes matched. Checking the version and that there are engines is left
// to decodeEngineInventory, which also presets Complete before the call.
bool decodeInventory(const json::Value& v, engineInventory& inv) {
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  json::Reader r(v);
  r.int64("version", inv.Version)
      .str("source", inv.Source)
      .boolean("complete", inv.Complete)
      .str("note", inv.Note);
  if (const json::Value* engines = r.array("engines")) {
    for (const json::Value& e : engines->items()) {
      engineInventoryItem item;
      if (!decodeItem(e, item)) return false;
      inv.Engines.push_back(std::move(item));
    }
  }
  if (const json::Value* discovery = r.array("discovery")) {
    // Creating the list before the loop keeps an empty array distinct from an absent one:
    // engineInventoryJSON writes the first as [] and the second as null.
    inv.Discovery.emplace();
    for (const json::Value& e : discovery->items()) {
      engineDiscovery d;
      if (!decodeDiscovery(e, d)) return false;
      inv.Discovery->push_back(std::move(d));
    }
  }
  return r.ok();
}

// What the catalogue's input schema tells about the engine argument, written into d.
void readEngineSchema(std::string_view schemaText, engineDiscovery& d, std::set<std::string>& ids) {
  auto schema = json::parse(schemaText);
  // An unreadable schema is not an error. The entry keeps its tool name and description,
  // SchemaAvailable is not set, and discovery goes on with the next tool.
  if (!schema.ok() || !schema->isObject()) return;
  json::Reader r(*schema);
  std::string type;
  r.str("type", type);
  const json::Value* props = r.object("properties");
  if (!r.ok() || type != "object" || props == nullptr) return;
  const json::Value* engine = props->get("engine");
  if (engine == nullptr || !engine->isObject()) return;
  // Values are read into locals first, so a schema rejected by the checks below leaves both d and
  // ids unchanged.
  std::string engineType, description, def;
  std::vector<std::string> values;
  json::Reader er(*engine);
  er.str("type", engineType).str("description", description).str("default", def);
  er.strings("enum", values);
  // The schema is taken whole or not at all: 50 enum values pass, while 51 also discard the
  // description and the default.
  if (!er.ok() || engineType != "string" || description.size() > maxEngineDescriptionBytes ||
      def.size() > maxEngineDefaultBytes || values.size() > maxEngineEnumValues) {
    return;
  }
  d.SchemaAvailable = true;
  d.EngineDescription = std::move(description);
  d.Default = std::move(def);
  // The set is shared by the calls for both tools, so an id listed by both appears once. Empty or
  // overlong values are skipped here but stay in d.Enum. The loop has to run before values is
  // moved away.
  for (const std::string& value : values) {
    if (!value.empty() && value.size() <= maxEngineIDBytes) ids.insert(value);
  }
  d.Enum = std::move(values);
}

// ---- writing --------------------------------------------------------------------------------

json::Value stringList(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const auto& s : items) list.push(s);
  return list;
}

json::Value itemJSON(const engineInventoryItem& item) {
  json::Value v = json::Value::object();
  v.set("engine", item.Engine);
  // Empty text is treated as absent and its key is left out, whereas engine and available are
  // written for every item.
  auto optional = [&v](std::string key, const std::string& text) {
    if (!text.empty()) v.set(std::move(key), text);
  };
  optional("platform", item.Platform);
  optional("label", item.Label);
  optional("access_method", item.AccessMethod);
  optional("summary", item.Summary);
  optional("limits", item.Limits);
  // An unset flag is written as null, meaning unknown rather than unavailable. Items built from
  // the tool catalogue take this path, as nothing there sets Available.
  v.set("available", item.Available ? json::Value(*item.Available) : json::Value());
  optional("unavailable_reason", item.UnavailableReason);
  optional("detail", item.Detail);
  if (!item.Countries.empty()) v.set("countries", stringList(item.Countries));
  if (!item.Languages.empty()) {
    json::Value langs = json::Value::map();
    for (const auto& [country, codes] : item.Languages) langs.set(country, stringList(codes));
    v.set("languages", std::move(langs));
  }
  return v;
}

json::Value discoveryJSON(const engineDiscovery& d) {
  json::Value v = json::Value::object();
  v.set("tool", d.Tool);
  if (!d.ToolDescription.empty()) v.set("tool_description", d.ToolDescription);
  v.set("schema_available", d.SchemaAvailable);
  if (!d.EngineDescription.empty()) v.set("engine_description", d.EngineDescription);
  if (!d.Default.empty()) v.set("default", d.Default);
  if (!d.Enum.empty()) v.set("enum", stringList(d.Enum));
  return v;
}

// The REST request, repeated once when the client's unauthorized handler asks for it.
base::Error enginesFromREST(const base::Context& ctx, invocation& inv, const session& s,
                            mcpclient::Client& client) {
  // The credential goes to this one address only: a redirect is taken as the final answer.
  mcpclient::HTTPClient http = *httpClient(inv);
  // With redirects off, a 302 falls through to the status checks below and ends as the error
  // "returned HTTP 302".
  http.setFollowRedirects(false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!client.Credential) return base::newError("no credential for the request");
    // The credential is fetched inside the loop, so the second attempt sends what the client
    // supplies after its unauthorized handler has run.
    auto cred = client.Credential(ctx);
    if (!cred.ok()) return cred.error();
    mcpclient::Request req;
    req.method = "GET";
    req.url = s.baseURL + std::string(enginesPath);
    mcpclient::setHeader(req.headers, "Accept", "application/json");
    mcpclient::setHeader(req.headers, "User-Agent", userAgent());
    mcpclient::setHeader(req.headers, cred->Header, cred->Value);
    req.maxBody = maxEngineInventoryBytes;
    auto resp = http.send(ctx, req);
    if (!resp.ok()) return resp.error();
    // Testing attempt first means the handler runs at most once. If it is missing or returns
    // false, or the second attempt also gets 401, control moves on to the 401 error below.
    if (resp->status == 401 && attempt == 0 && client.OnUnauthorized &&
        client.OnUnauthorized(*cred)) {
      continue;
    }
    if (resp->status == 200) {
      // Decoding finishes before anything is emitted, so a rejected body produces an error and no
      // partial inventory.
      auto decoded = decodeEngineInventory(resp->body);
      if (!decoded.ok()) return decoded.error();
      return emitEngineInventory(inv.out, *decoded);
    }
    if (resp->status == 401) {
      // A 401 is returned as a typed error carrying the status, while other statuses appear only
      // in the message text.
      auto e = std::make_shared<mcpclient::HTTPError>();
      e->StatusCode = 401;
      return base::Error(std::move(e));
    }
    return base::newError(fmt::format("AI engine inventory returned HTTP {}", resp->status));
  }
  return {};  // not reached: the second attempt always ends the loop
}

}  // namespace

base::Result<engineInventory> decodeEngineInventory(std::string_view body) {
  // The size is checked before parsing; a body of exactly 1048576 bytes is still accepted.
  if (body.size() > maxEngineInventoryBytes) {
    return base::newError("AI engine inventory exceeds the response limit");
  }
  auto doc = json::parse(body);
  if (!doc.ok() || !doc->isObject()) return unsupportedFormat();
  json::Reader r(*doc);
  bool success = false;
  r.boolean("success", success);
  const json::Value* data = r.object("data");
  if (!r.ok() || !success || data == nullptr) return unsupportedFormat();
  engineInventory inv;
  // The inventory is complete unless the service itself says it is not.
  inv.Complete = true;
  // Only version 1 is accepted, so a body with version 2 or without engines fails even when its
  // fields decode properly.
  if (!decodeInventory(*data, inv) || inv.Version != 1 || inv.Engines.empty()) {
    return unsupportedFormat();
  }
  for (const auto& e : inv.Engines) {
    // The second test asks whether the flag was present, not whether it is true: an engine with
    // available false passes, one without the key fails. A single bad engine rejects the whole
    // inventory.
    if (e.Engine.empty() || !e.Available) {
      return base::newError("AI engine inventory was missing required engine details");
    }
  }
  // This replaces any source named in the body, so the value reflects the path actually used.
  inv.Source = "rest_inventory";
  return inv;
}

base::Result<engineInventory> engineInventoryFromMCP(const base::Context& ctx,
                                                     mcpclient::Client& client) {
  auto tools = listCLITools(ctx, client);
  if (!tools.ok()) return tools.error();
  engineInventory inv;
  inv.Version = 1;
  inv.Source = "mcp_tools_list";
  inv.Complete = false;
  inv.Discovery.emplace();
  inv.Note = std::string(partialNote);
  std::set<std::string> ids;
  for (std::string_view name : visibilityTools) {
    const mcpclient::Tool* tool = nullptr;
    for (const auto& t : *tools) {
      if (t.Name == name) {
        tool = &t;
        break;
      }
    }
    // A tool absent from the catalogue is skipped. If both are absent, the call still succeeds
    // with empty engine and discovery lists.
    if (tool == nullptr) continue;
    if (tool->Description.size() > maxToolDescriptionBytes ||
        tool->InputSchema.size() > maxToolSchemaBytes) {
      return base::newError("AI engine discovery exceeds the response limit");
    }
    engineDiscovery d;
    d.Tool = tool->Name;
    d.ToolDescription = tool->Description;
    readEngineSchema(tool->InputSchema, d, ids);
    inv.Discovery->push_back(std::move(d));
  }
  // The set yields ids sorted and without duplicates: enums ["b", "a"] and ["b", "c"] give engines
  // a, b, c. Only the id is known here, so the other fields stay unset.
  for (const std::string& id : ids) {
    engineInventoryItem item;
    item.Engine = id;
    inv.Engines.push_back(std::move(item));
  }
  return inv;
}

json::Value engineInventoryJSON(const engineInventory& inv) {
  json::Value doc = json::Value::map();
  doc.set("ok", true);
  doc.set("version", static_cast<long long>(inv.Version));
  doc.set("source", inv.Source);
  doc.set("complete", inv.Complete);
  json::Value engines = json::Value::array();
  for (const auto& e : inv.Engines) engines.push(itemJSON(e));
  doc.set("engines", std::move(engines));
  if (inv.Discovery) {
    json::Value discovery = json::Value::array();
    for (const auto& d : *inv.Discovery) discovery.push(discoveryJSON(d));
    doc.set("discovery", std::move(discovery));
  } else {
    // The key is written even without discovery data, so readers of the JSON find it in both kinds
    // of inventory.
    doc.set("discovery", json::Value());
  }
  doc.set("note", inv.Note);
  return doc;
}

base::Error emitEngineInventory(const output& out, const engineInventory& inv) {
  // Both inventory sources end here, which keeps the choice between JSON and rendered text in one
  // place.
  if (out.json) return out.emit(engineInventoryJSON(inv));
  return renderEngineInventory(out, inv);
}

namespace {

base::Error runEngines(const base::Context& ctx, invocation& inv) {
  // Arguments are refused before connect is called, so a usage mistake needs no session.
  if (!inv.args.empty()) return usageError("engines takes no arguments").err();
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  // Only the "oauth" method uses the tool catalogue, giving an inventory marked incomplete; every
  // other method goes to the REST path.
  if (conn->sess.method == "oauth") {
    auto found = engineInventoryFromMCP(ctx, *conn->client);
    if (!found.ok()) return found.error();
    return emitEngineInventory(inv.out, *found);
  }
  return enginesFromREST(ctx, inv, conn->sess, *conn->client);
}

}  // namespace

command enginesCommand() {
  return command{
      .name = "engines",
      .summary = "Show AI engine discovery and market details",
      .usage = "tessolvane engines",
      .help = R"(Show AI visibility engine discovery without running a paid check. API keys
receive the structured inventory; browser sign-ins use MCP discovery, which
may omit unavailable engines and structured market details.)",
      .run = runEngines,
  };
}

}  // namespace tessolvane
