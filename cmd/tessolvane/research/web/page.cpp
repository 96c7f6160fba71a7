// The commands that work on given web addresses: scrape and page, metadata and extract, fetch,
// probe and aeo-readiness, each one tool call.
#include "cmd/tessolvane/render/page.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/arguments.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// Exactly one positional word, else the command's own refusal.
std::optional<failure> oneURL(const invocation& inv, std::string_view command) {
  if (inv.args.size() != 1) return usageError("{} needs exactly one URL", command);
  return std::nullopt;
}

}  // namespace

// ---- run functions ----

base::Error runScrape(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "scrape")) return f->err();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  if (inv.has("browser")) {
    const std::string mode = base::toLower(base::trimSpace(inv.flag("browser")));
    if (mode == "never" || mode == "always") {
      args.set("browser", mode);
    } else if (!mode.empty() && mode != "auto") {
      return usageError("--browser must be auto, never or always").err();
    }
  }
  if (inv.boolFlag("html")) args.set("include_html", true);
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "web_scrape", args, renderPage);
}

base::Error runPage(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "page")) return f->err();
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  args.set("browser", "never");
  return invokeTool(ctx, inv, *conn->client, "web_scrape", args, renderPage);
}

base::Error runExtract(const base::Context& ctx, invocation& inv) {
  // metadata and its older name extract each refuse under the name the user typed.
  if (auto f = oneURL(inv, inv.cmd ? std::string_view(inv.cmd->name) : "metadata")) return f->err();
  // The credential is resolved before the device check, so a missing sign-in comes first.
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  const bool render = inv.boolFlag("render");
  if (render) args.set("render", true);
  if (inv.has("device")) {
    const std::string device = base::toLower(base::trimSpace(inv.flag("device")));
    if (device == "mobile") {
      if (!render) {
        return usageError("--device mobile measures a rendered load: add --render").err();
      }
      args.set("device", device);
    } else if (!device.empty() && device != "desktop") {
      return usageError("--device must be desktop or mobile").err();
    }
  }
  return invokeTool(ctx, inv, *conn->client, "html_metadata_extractor", args, renderExtract);
}

base::Error runFetch(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "fetch")) return f->err();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  if (inv.boolFlag("head")) args.set("head", true);
  intFlagResult bytes = inv.intFlag("bytes");
  if (bytes.fail) return bytes.fail->err();
  if (bytes.given) {
    if (bytes.value < 1 || bytes.value > 1048576) {
      return usageError("--bytes must be between 1 and 1048576").err();
    }
    args.set("max_bytes", bytes.value);
  }
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "url_fetch", args, renderFetch);
}

base::Error runProbe(const base::Context& ctx, invocation& inv) {
  if (inv.args.empty()) {
    return usageError(
               "probe needs at least one URL, e.g. tessolvane probe https://example.com/feed.xml "
               "https://example.org/guide.xml.gz")
        .err();
  }
  if (inv.args.size() > 100) return usageError("probe takes at most 100 URLs per call").err();
  json::Value urls = json::Value::array();
  for (const std::string& word : inv.args) urls.push(withScheme(word));
  json::Value args = json::Value::map();
  args.set("urls", std::move(urls));
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "url_probe", args, renderProbe);
}

base::Error runReadiness(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "aeo-readiness")) return f->err();
  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  return invokeTool(ctx, inv, *conn->client, "aeo_readiness_check", args, renderReadiness);
}

}  // namespace tessolvane
