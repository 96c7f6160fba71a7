// The run functions of serp, suggest and markets: every local check first, arguments only for
// what the user gave, then one tool call.
#include <string>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/serp.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

base::Error callTool(const base::Context& ctx, invocation& inv, const std::string& tool,
                     json::Value& arguments, const renderer& render) {
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, tool, arguments, render);
}

failure deviceUnsupported(std::string message) {
  failure f = usageError(std::move(message));
  f.Code = "DEVICE_UNSUPPORTED";
  return f;
}

}  // namespace

base::Error runSERP(const base::Context& ctx, invocation& inv) {
  const std::string query = std::string(base::trimSpace(base::join(inv.args, " ")));
  if (query.empty()) {
    return usageError(
               "serp needs a query, e.g. tessolvane serp \"best running shoes\" --country GB")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("keyword", query);

  localeChoice locale = localeFlags(inv, true);
  if (locale.fail) return locale.fail->err();
  if (!locale.country.empty()) args.set("country", locale.country);
  if (!locale.language.empty()) args.set("language", locale.language);

  intFlagResult depth = inv.intFlag("depth");
  if (depth.fail) return depth.fail->err();
  if (depth.given) {
    if (depth.value < 1 || depth.value > 100) {
      return usageError("--depth must be between 1 and 100").err();
    }
    args.set("depth", depth.value);
  }

  if (inv.has("freshness")) {
    const std::string freshness = base::toLower(base::trimSpace(inv.flag("freshness")));
    if (freshness != "standard" && freshness != "fresh") {
      return usageError("--freshness must be standard or fresh").err();
    }
    args.set("freshness", freshness);
  }

  if (inv.boolFlag("exact-query")) args.set("exact_query", true);

  if (inv.boolFlag("stored-only")) {
    if (const json::Value* f = args.get("freshness"); f != nullptr && f->text() == "fresh") {
      return usageError(
                 "--stored-only reads the stored copy: it cannot be combined with --freshness "
                 "fresh")
          .err();
    }
    args.set("stored_only", true);
  }

  if (inv.has("device")) {
    const std::string raw = inv.flag("device");
    const std::string device = base::toLower(base::trimSpace(raw));
    if (device == "mobile") {
      return deviceUnsupported(
                 "--device mobile: Google mobile results are not available yet; searches run as "
                 "desktop. Leave out --device. Nothing was sent or charged.")
          .err();
    }
    if (device != "desktop") {
      return deviceUnsupported(
                 fmt::format("--device {}: only desktop is supported (mobile results are not "
                             "available yet). Leave out --device. Nothing was sent or charged.",
                             base::quote(raw)))
          .err();
    }
  }

  if (inv.has("location")) {
    const std::string location(base::trimSpace(inv.flag("location")));
    if (!location.empty()) args.set("location", location);
  }

  return callTool(ctx, inv, "google_serp_scrape", args, renderSERP);
}

base::Error runSuggest(const base::Context& ctx, invocation& inv) {
  const std::string seed = std::string(base::trimSpace(base::join(inv.args, " ")));
  if (seed.empty()) {
    return usageError("suggest needs a seed keyword, e.g. tessolvane suggest \"running shoes\"")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("seed", seed);

  localeChoice locale = localeFlags(inv, false);
  if (locale.fail) return locale.fail->err();
  if (!locale.country.empty()) args.set("country", locale.country);
  if (!locale.language.empty()) args.set("language", locale.language);

  if (inv.boolFlag("recursive")) args.set("recursive", true);

  return callTool(ctx, inv, "google_suggest_harvest", args, renderSuggest);
}

base::Error runMarkets(const base::Context& ctx, invocation& inv) {
  if (!inv.args.empty()) return usageError("markets takes no arguments").err();
  json::Value args = json::Value::map();
  return callTool(ctx, inv, "serp_markets", args, renderMarkets);
}

}  // namespace tessolvane
