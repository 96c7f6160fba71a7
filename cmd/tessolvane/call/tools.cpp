/*
 * Fetches the list of tools an MCP server offers, answers lookups in it and prints it for the
 * `tools` command. Lookups work on the list that loadCatalogue stores in the invocation, so it has
 * to run before findTool or toolOffers can find anything. The command does not use that stored
 * list: runTools connects, fetches its own and prints it as text or JSON. With --diagnostics it
 * takes a stricter route that reads the raw tools/list result, where a bad tool array or cursor is
 * an error but doubtful version or catalogue details are merely left out.
 */
#include "cmd/tessolvane/call/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "cmd/tessolvane/auth/cli_tools.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/resilience.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "cmd/tessolvane/render/tools.hpp"
#include "packages/base/unicode.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/rawjson.hpp"

namespace tessolvane {

namespace {

constexpr size_t maxLabelLength = 128;

// The ranges are plain ASCII, so spaces, control characters and every byte of a multi-byte UTF-8
// character are refused.
bool validLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

json::Value optionalText(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

}  // namespace

// Fetches at most once per invocation. On failure inv.tools stays unset, so a later call tries
// again.
base::Error loadCatalogue(const base::Context& ctx, invocation& inv, mcpclient::Client& client) {
  if (inv.tools) return {};
  auto tools = listCLITools(ctx, client);
  if (!tools.ok()) return tools.error();
  inv.tools = std::make_shared<const std::vector<mcpclient::Tool>>(std::move(*tools));
  return {};
}

// The pointer refers into the vector held by inv.tools and must not outlive it. Null means either
// that no such tool exists or that the catalogue was not loaded.
const mcpclient::Tool* findTool(const invocation& inv, std::string_view name) {
  if (!inv.tools) return nullptr;
  for (const mcpclient::Tool& t : *inv.tools) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

// An unknown tool and an unloaded catalogue both give false, so false alone does not prove that
// the tool lacks the property.
bool toolOffers(const invocation& inv, std::string_view tool, std::string_view property) {
  const mcpclient::Tool* entry = findTool(inv, tool);
  return entry != nullptr && schemaHasProperty(entry->InputSchema, property);
}

json::Value toolDocument(const mcpclient::Tool& tool) {
  json::Value doc = json::Value::map();
  doc.set("name", tool.Name);
  doc.set("summary", summarize(tool.Description));
  doc.set("description", tool.Description);
  // Schema and annotations are passed on as the server's raw text, and the key is left out when
  // there is none.
  if (!tool.InputSchema.empty()) doc.set("input_schema", json::Value::raw(tool.InputSchema));
  if (!tool.Annotations.empty()) doc.set("annotations", json::Value::raw(tool.Annotations));
  return doc;
}

// The keys stay the same whatever the server supplied: a missing label or catalogue gets a default
// Value instead of being dropped, so readers of the JSON can rely on the shape.
json::Value toJSON(const toolDiagnostics& d) {
  json::Value server = json::Value::object();
  server.set("name", optionalText(d.name));
  server.set("version", optionalText(d.version));
  server.set("protocol_version", optionalText(d.protocolVersion));
  json::Value doc = json::Value::object();
  doc.set("server", std::move(server));
  if (d.catalogue) {
    json::Value cat = json::Value::object();
    cat.set("fingerprint", d.catalogue->fingerprint);
    cat.set("server_tool_count", static_cast<long long>(d.catalogue->serverToolCount));
    doc.set("catalogue", std::move(cat));
  } else {
    doc.set("catalogue", json::Value());
  }
  return doc;
}

base::Result<std::vector<mcpclient::Tool>> decodeDiagnosticTools(std::string_view raw) {
  const std::string_view trimmed = base::trimSpace(raw);
  // A result without a tools member arrives here as empty text and fails this check too.
  if (!trimmed.starts_with("[")) {
    return base::newError("MCP tool discovery did not return a tools array");
  }
  // decodeTools is given an object with a tools member, so the bare array is wrapped in one first.
  auto tools = mcpclient::decodeTools("{\"tools\":" + std::string(trimmed) + "}");
  if (!tools.ok()) return base::newError("MCP tool discovery returned an invalid tools array");
  // The views point into the names held by `tools`, so the vector must not change while the set is
  // in use.
  std::set<std::string_view> seen;
  for (const mcpclient::Tool& t : *tools) {
    // The order matters: a name is inserted only after it has proved non-empty and free of outer
    // spaces. For the names "a", "b", "a" the third insert reports false and the whole list is
    // refused.
    if (t.Name.empty() || base::trimSpace(t.Name) != t.Name || !seen.insert(t.Name).second) {
      return base::newError("MCP tool discovery returned an invalid or duplicate tool name");
    }
  }
  return tools;
}

// No cursor, or an empty string, means that the list is complete. JSON null or a number is an
// invalid cursor, and a string such as "p2" means that more pages exist, which is an error because
// the count and fingerprint describe the whole list.
base::Error validateDiagnosticCursor(std::string_view raw) {
  if (base::trimSpace(raw).empty()) return {};
  auto v = json::parse(raw);
  if (!v.ok() || !v->isString()) {
    return base::newError("MCP tool discovery returned an invalid next cursor");
  }
  if (!v->text().empty()) {
    return base::newError(
        "MCP tool discovery is paginated; this CLI cannot yet verify the complete catalogue");
  }
  return {};
}

// An unfit label is dropped whole, never shortened or cleaned up: "1.2.0-rc+5" passes, "my server"
// gives nullopt. The limit counts bytes.
std::optional<std::string> diagnosticLabel(std::string_view text) {
  if (text.empty() || text.size() > maxLabelLength) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), validLabelChar)) return std::nullopt;
  return std::string(text);
}

// Any defect in the metadata gives nullopt instead of an error, so the tool list can still be
// shown without it.
std::optional<toolDiagnosticCatalogue> diagnosticCatalogue(std::string_view meta,
                                                           int64_t toolCount) {
  if (base::trimSpace(meta).empty()) return std::nullopt;
  auto doc = json::parse(meta);
  if (!doc.ok() || !doc->isObject()) return std::nullopt;
  json::Reader r(*doc);
  const json::Value* marker = r.object("tessolvane/catalogue");
  if (!r.ok() || marker == nullptr) return std::nullopt;
  const json::Value* tools = marker->get("tools");
  // Presence of the count is settled before the reader fills `cat`, so a marker without one never
  // reaches the comparison with toolCount.
  if (tools == nullptr || tools->isNull()) return std::nullopt;
  toolDiagnosticCatalogue cat;
  json::Reader mr(*marker);
  mr.str("fingerprint", cat.fingerprint).int64("tools", cat.serverToolCount);
  // The marker must agree with the list it came with: one that says 12 beside 11 tools is
  // discarded. The fingerprint has to be exactly 16 lowercase hex digits.
  if (!mr.ok() || cat.serverToolCount != toolCount || cat.fingerprint.size() != 16) {
    return std::nullopt;
  }
  for (char c : cat.fingerprint) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return cat;
}

base::Result<diagnosedTools> listCLIToolsWithDiagnostics(const base::Context& ctx,
                                                         mcpclient::Client& client) {
  auto info = client.Initialize(ctx, "tessolvane-cli", cliVersion);
  if (!info.ok()) return info.error();
  std::string result;
  if (base::Error err = client.Call(ctx, "tools/list", json::Value::object(), &result)) return err;

  // An empty string stands for an absent member. That is an error for the tools, but acceptable
  // for the metadata and the cursor.
  std::string toolsRaw, metaRaw, cursorRaw;
  if (!result.empty()) {
    auto members = mcpclient::rawjson::scanObject(result);
    if (!members.ok()) return base::newError("MCP tool discovery did not return a tools array");
    if (const std::string_view* t = members->find("tools")) toolsRaw = std::string(*t);
    if (const std::string_view* m = members->find("_meta")) metaRaw = std::string(*m);
    if (const std::string_view* c = members->find("nextCursor")) cursorRaw = std::string(*c);
  }
  auto tools = decodeDiagnosticTools(toolsRaw);
  if (!tools.ok()) return tools.error();
  if (base::Error err = validateDiagnosticCursor(cursorRaw)) return err;

  diagnosedTools out;
  out.diagnostics.name = diagnosticLabel(info->ServerInfo.Name);
  out.diagnostics.version = diagnosticLabel(info->ServerInfo.Version);
  out.diagnostics.protocolVersion = diagnosticLabel(info->ProtocolVersion);
  // Must come before the hidden tools are erased, since the server's count includes them. With 12
  // tools of which 2 are hidden, erasing first would compare 10 with 12 and lose the fingerprint.
  out.diagnostics.catalogue = diagnosticCatalogue(metaRaw, static_cast<int64_t>(tools->size()));
  std::erase_if(*tools, hiddenTool);
  out.tools = std::move(*tools);
  return out;
}

namespace {

// Arguments are checked before connecting, so a usage error costs no request.
base::Error runTools(const base::Context& ctx, invocation& inv) {
  if (inv.args.size() >= 2) return usageError("tools takes at most one tool name").err();
  const bool diagnostics = inv.boolFlag("diagnostics");
  if (diagnostics && !inv.args.empty()) {
    return usageError("--diagnostics applies to the tool list, not a single tool").err();
  }
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  // The client is reached through `conn`, which has to stay alive as long as this reference is
  // used.
  mcpclient::Client& client = *conn->client;

  std::vector<mcpclient::Tool> tools;
  std::optional<toolDiagnostics> diag;
  if (diagnostics) {
    auto read = listCLIToolsWithDiagnostics(ctx, client);
    if (!read.ok()) return read.error();
    tools = std::move(read->tools);
    diag = std::move(read->diagnostics);
  } else {
    auto read = listCLITools(ctx, client);
    if (!read.ok()) return read.error();
    tools = std::move(*read);
  }

  // `diag` is always empty on this path, because --diagnostics with a tool name was refused above.
  if (!inv.args.empty()) {
    const std::string& name = inv.args.front();
    auto it = std::find_if(tools.begin(), tools.end(),
                           [&](const mcpclient::Tool& t) { return t.Name == name; });
    if (it == tools.end()) return unknownToolFailure(name).err();
    if (inv.out.json) {
      json::Value doc = json::Value::map();
      doc.set("ok", true);
      doc.set("tool", toolDocument(*it));
      return inv.out.emit(doc);
    }
    printToolDetail(inv.out, *it);
    return {};
  }

  if (inv.out.json) {
    json::Value list = json::Value::array();
    for (const mcpclient::Tool& t : tools) list.push(toolDocument(t));
    json::Value doc = json::Value::map();
    doc.set("ok", true);
    // Counts the tools after filtering, so it can be lower than server_tool_count under
    // "discovery".
    doc.set("count", static_cast<long long>(tools.size()));
    doc.set("tools", std::move(list));
    if (diag) doc.set("discovery", toJSON(*diag));
    return inv.out.emit(doc);
  }

  size_t width = 0;
  // Widths are counted in code points, not bytes, so a name with non-ASCII letters does not push
  // its column out of line. A first pass over all names is needed before any row can be padded.
  for (const mcpclient::Tool& t : tools) width = std::max(width, base::codePointCount(t.Name));
  for (const mcpclient::Tool& t : tools) {
    inv.out.printf("{}  {}\n", base::padRight(t.Name, width), summarize(t.Description));
  }
  // An empty list is still a success; the loops above print nothing, so this line takes their
  // place.
  if (tools.empty()) inv.out.printf("No tools are available to this credential.\n");
  if (diag) printToolDiagnostics(inv.out, *diag, tools.size());
  inv.out.info(
      "\nArguments: tessolvane tools <name>    Call: tessolvane call <name> key=value ...\n");
  return {};
}

}  // namespace

command toolsCommand() {
  // The name must match the one runTools passes to inv.boolFlag.
  flagSpec diagnostics =
      boolFlag("diagnostics", "include server version and catalogue fingerprint (list only; free)");
  diagnostics.def = "false";
  return command{
      .name = "tools",
      .summary = "List the tools available to your credential",
      .usage = "tessolvane tools [<tool>] [--diagnostics]",
      .help = R"(List the MCP tools your plan includes, with a one-line description each.
Name a tool to see its full description and arguments.
With --json the output includes each tool's JSON input schema.
Listing tools never spends credits.
With the list, --diagnostics reports the server version and the catalogue fingerprint, when supplied, to help compare a client's cached tool list.)",
      .flags{diagnostics},
      .examples{
          R"(tessolvane tools)",
          R"(tessolvane tools google_serp_scrape       # arguments of one tool)",
          R"(tessolvane tools --json | jq -r '.tools[].name')",
      },
      .run = runTools,
  };
}

}  // namespace tessolvane
