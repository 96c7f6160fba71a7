// The commands that work on given web addresses: scrape and page, metadata and extract, fetch,
// probe and aeo-readiness, each one tool call.
#include "cmd/tessolvane/research/web/page.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/arguments.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/page.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// Exactly one positional word, else the command's own refusal.
std::optional<failure> oneURL(const invocation& inv, std::string_view command) {
  // No word and two words are refused alike, so a caller that gets nullopt may read args[0]
  // without a further check. The command name opens the message, as in "fetch needs exactly one
  // URL".
  if (inv.args.size() != 1) return usageError("{} needs exactly one URL", command);
  return std::nullopt;
}

}  // namespace

// ---- run functions ----

namespace {

// Goes through the URL count, the flags, the connection and then the tool call. Everything that
// can be judged from the command line comes before connect, so a mistyped flag is reported even
// when connecting would fail.
base::Error runScrape(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "scrape")) return f->err();
  json::Value args = json::Value::map();
  // Goes through withScheme because users may leave the scheme out, as in the help's own example
  // example.com/docs.
  args.set("url", withScheme(inv.args[0]));
  if (inv.has("browser")) {
    // Trimmed and put in lower case before comparing, so " Never " is accepted and sent as
    // "never".
    const std::string mode = base::toLower(base::trimSpace(inv.flag("browser")));
    // Only the two modes that differ from the default are sent. For auto, or an empty value, the
    // argument is left out and the choice stays with the service; any other word, such as "on", is
    // refused below.
    if (mode == "never" || mode == "always") {
      args.set("browser", mode);
    } else if (!mode.empty() && mode != "auto") {
      return usageError("--browser must be auto, never or always").err();
    }
  }
  // Sent only when asked for. It is not checked against the browser mode, so --html together with
  // --browser never passes through here.
  if (inv.boolFlag("html")) args.set("include_html", true);
  auto conn = connect(ctx, inv);
  // The client is dereferenced on the next line, so a failed connection has to return first.
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "web_scrape", args, renderPage);
}

// Does the work of scrape with the mode fixed: same tool, same renderer, but no flags to read.
base::Error runPage(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "page")) return f->err();
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  // Keeps the promise of a direct read at 1 credit. Without this argument the tool's auto mode
  // could turn to the browser, which costs 5.
  args.set("browser", "never");
  return invokeTool(ctx, inv, *conn->client, "web_scrape", args, renderPage);
}

// Serves both metadata and extract, which differ only in their entries. Unlike runScrape it
// connects before it looks at its flags, so of two mistakes, no sign-in and a bad --device, the
// sign-in is the one reported.
base::Error runExtract(const base::Context& ctx, invocation& inv) {
  // metadata and its older name extract each refuse under the name the user typed.
  if (auto f = oneURL(inv, inv.cmd ? std::string_view(inv.cmd->name) : "metadata")) return f->err();
  // The credential is resolved before the device check, so a missing sign-in comes first.
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  // Kept in a variable because the device check below depends on it as well.
  const bool render = inv.boolFlag("render");
  if (render) args.set("render", true);
  if (inv.has("device")) {
    const std::string device = base::toLower(base::trimSpace(inv.flag("device")));
    // Mobile is the only device that is ever sent. Desktop and an empty value add nothing to the
    // arguments and are accepted with or without --render.
    if (device == "mobile") {
      // A phone measurement needs a page load, and only --render causes one. Refusing here stops
      // --device mobile alone from quietly returning a plain extraction.
      if (!render) {
        return usageError("--device mobile measures a rendered load: add --render").err();
      }
      args.set("device", device);
    } else if (!device.empty() && device != "desktop") {
      // Reached by any other word, such as "tablet". The connection exists by now, but the tool
      // has not been called, so the mistake does not lead to a tool call.
      return usageError("--device must be desktop or mobile").err();
    }
  }
  return invokeTool(ctx, inv, *conn->client, "html_metadata_extractor", args, renderExtract);
}

// Builds and checks its arguments completely before connecting, in the same order as runScrape.
base::Error runFetch(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "fetch")) return f->err();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  if (inv.boolFlag("head")) args.set("head", true);
  // The result has three outcomes: a failure to report, no value given, or a number. The failure
  // must be looked at first, since the value means nothing after one.
  intFlagResult bytes = inv.intFlag("bytes");
  if (bytes.fail) return bytes.fail->err();
  if (bytes.given) {
    // Both ends are allowed: 1 and 1048576 pass, 0 and 1048577 are refused. The same limit is
    // written in the help and the flag text of fetchEntry, so the three must change together.
    if (bytes.value < 1 || bytes.value > 1048576) {
      return usageError("--bytes must be between 1 and 1048576").err();
    }
    // Set only for a given value; otherwise the argument is absent and the size of the prefix is
    // left to the tool.
    args.set("max_bytes", bytes.value);
  }
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "url_fetch", args, renderFetch);
}

// The one command here that takes several URLs, so it does its own count in place of oneURL.
base::Error runProbe(const base::Context& ctx, invocation& inv) {
  if (inv.args.empty()) {
    return usageError(
               "probe needs at least one URL, e.g. tessolvane probe https://example.com/feed.xml "
               "https://example.org/guide.xml.gz")
        .err();
  }
  // Exactly 100 URLs are still accepted and 101 are refused, before connecting. The help of
  // probeEntry states the same limit.
  if (inv.args.size() > 100) return usageError("probe takes at most 100 URLs per call").err();
  json::Value urls = json::Value::array();
  // Each word becomes one list element, in the order typed. Words are not split at commas here and
  // repeated ones are not removed, so the help's statement that commas within a URL are preserved
  // depends on this loop.
  for (const std::string& word : inv.args) urls.push(withScheme(word));
  json::Value args = json::Value::map();
  // The list is moved into the arguments, so urls must not be used after this line.
  args.set("urls", std::move(urls));
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "url_probe", args, renderProbe);
}

// The URL is the only input, so once the count is right there is nothing left on the command line
// to refuse before connecting.
base::Error runReadiness(const base::Context& ctx, invocation& inv) {
  if (auto f = oneURL(inv, "aeo-readiness")) return f->err();
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args[0]));
  return invokeTool(ctx, inv, *conn->client, "aeo_readiness_check", args, renderReadiness);
}

// The flag names here must match those runScrape asks for, browser and html. The default shown,
// auto, fits the way that function leaves the argument out for auto. Designated initialisers have
// to follow the order in which command declares its fields.
command scrapeEntry() {
  return command{
      .name = "scrape",
      .summary = "Scrape one webpage as Markdown, using a browser when needed (web_scrape)",
      .usage = "tessolvane scrape <url> [--browser auto|never|always] [--html]",
      .help =
          R"(Scrape one public page whose URL you already have: its title, final URL, HTTP status and
content as Markdown, with meaningful image alt text (not OCR).
--browser auto (the default) reads the page directly and uses an isolated headless browser
only when the direct read gets no readable content, a JavaScript-only page or an access
challenge, or the site refuses it; never reads directly only; always uses the browser only
(https pages). The answer's "browser" field tells what happened.
Cost: 1 credit for a direct read, 5 when the browser read the page. An access challenge,
sign-in page or failed read is labelled and free.
To find pages use search; for files and feeds fetch; for many URLs' status probe; for SEO
tags metadata; for a whole site crawl; for Google results serp.)",
      .flags{
          valueFlag("browser", "MODE",
                    "auto (default; browser only when needed), never (direct read, 1 credit) or "
                    "always (browser, 5 credits, https only)",
                    "auto"),
          boolFlag("html",
                   "also return the browser's rendered HTML (only when the browser read the "
                   "page)"),
      },
      .examples{
          R"(tessolvane scrape https://example.com/docs)",
          R"(tessolvane scrape example.com/docs --browser never --json | jq '.data.markdown'   # 1 credit, no browser)",
          R"(tessolvane scrape https://app.example.com --browser always --html --json)",
      },
      .run = runScrape,
  };
}

// Keeps the older command name working. It is marked hidden, and both its summary and its help
// send the reader to scrape.
command pageEntry() {
  return command{
      .name = "page",
      .summary = "Same as scrape --browser never (replaced by scrape)",
      .usage = "tessolvane page <url>",
      .help =
          R"(Replaced by: tessolvane scrape <url> --browser never. Reads one public page directly (no
browser) and returns it as Markdown. Cost: 1 credit when the page is fetched.)",
      .examples{"tessolvane page https://example.com/docs   # same as: scrape --browser never"},
      .hidden = true,
      .run = runPage,
  };
}

// Declares head and bytes, the two flags runFetch reads. The default of 65536 also stands in the
// help text, so a change to it belongs in both places.
command fetchEntry() {
  return command{
      .name = "fetch",
      .summary = "Fetch one URL exactly as served (url_fetch)",
      .usage = "tessolvane fetch <url> [--head] [--bytes N]",
      .help =
          R"(Fetch one public URL exactly as served, any content type including binary: the status, final
URL, redirects, headers (content type and length, last-modified, ETag) and a bounded body
prefix (--bytes, default 65536, at most 1048576; --head for headers only).
Meant for validating data feeds and files (XML, JSON, CSV, compressed programme guides) that
page cannot read. A gzip body is detected and, when valid, returned as a decompressed prefix
with its decompressed size; otherwise gzip_error explains that compressed bytes were
returned. Text bodies come as UTF-8, binary bodies as base64.
Cost: 1 credit when the server answers.)",
      .flags{
          boolFlag("head", "send HEAD and return headers only, no body"),
          valueFlag("bytes", "N", "body bytes to return at most (1-1048576)", "65536"),
      },
      .run = runFetch,
  };
}

// Has no flags: the words after the command are the whole input, which is why the usage shows a
// repeated URL.
command probeEntry() {
  return command{
      .name = "probe",
      .summary = "Check many URLs in one call (url_probe)",
      .usage = "tessolvane probe <url1> [url2 ...]",
      .help =
          R"(Check 1-100 URLs in one call, passing each URL as a separate argument. Commas within a URL
are preserved. For each URL, get status, content type and length, last-modified, or an error
word. HEAD first with a headers-only GET fallback; one bad URL never fails the probe. Use it
to triage candidate feed/file lists before fetching bodies with fetch. Cost: 1 credit per
URL that answers; unanswered URLs are free.)",
      .run = runProbe,
  };
}

// Shared by the metadata and extract entries so that their help cannot drift apart. It names
// neither command, since it has to read correctly under both.
const char* const metadataHelp =
    R"(Extract a page's SEO data: title, meta description, canonical, robots, Open Graph and Twitter
tags, headings, word count, links, language, image alt coverage, JSON-LD syntax and the
properties Google requires for common rich-result types. url is the address asked for and
final_url where it ended.
--render also loads the page in headless Chrome and compares it with the HTML as served, with
lab metrics of that load (5 credits instead of 1; https only; refused at no cost where the
service has not enabled rendering). --device mobile with --render measures the load as a
phone, usually the slower one.)";

// Builds a fresh list for each of the two entries. The names render and device are the ones
// runExtract looks up, and the rule that device needs --render is enforced there, not by the flag
// itself.
std::vector<flagSpec> metadataFlags() {
  return {
      boolFlag("render",
               "also render the page in headless Chrome and compare it with its HTML as served, "
               "with lab metrics (5 credits; https only; refused uncharged where the service has "
               "not enabled rendering)"),
      valueFlag("device", "DEVICE",
                "with --render: desktop (default) or mobile, the load as a phone on a slow mobile "
                "connection with a slower CPU (rendered.lab.device says which; same 5 credits; "
                "refused uncharged where the mobile lab is not offered)",
                "desktop"),
  };
}

// The name set here is also what runExtract puts into its refusal, through inv.cmd, giving
// "metadata needs exactly one URL".
command metadataEntry() {
  return command{
      .name = "metadata",
      .summary =
          "Extract a page's SEO tags, headings, links and structured data "
          "(html_metadata_extractor)",
      .usage = "tessolvane metadata <url> [--render [--device mobile]]",
      .help = metadataHelp,
      .flags = metadataFlags(),
      .examples{
          R"(tessolvane metadata https://example.com/pricing)",
          R"(tessolvane metadata example.com --json | jq '.data.headings.h1')",
      },
      .run = runExtract,
  };
}

// Shares help, flags and run function with metadata; the name, summary, usage and example are its
// own, and it is marked hidden. A change to the shared flags has to be made in the usage line of
// both entries as well.
command extractEntry() {
  return command{
      .name = "extract",
      .summary = "Same as metadata (replaced by metadata)",
      .usage = "tessolvane extract <url> [--render [--device mobile]]",
      .help = metadataHelp,
      .flags = metadataFlags(),
      .examples{"tessolvane extract https://example.com/pricing   # same as: metadata"},
      .hidden = true,
      .run = runExtract,
  };
}

}  // namespace

// Stands outside the unnamed namespace because other files call it, while the entries and run
// functions stay private to this one. A new page command becomes reachable through this list only
// once its entry is added here.
std::vector<command> pageCommands() {
  return {scrapeEntry(), pageEntry(), fetchEntry(), probeEntry(), metadataEntry(), extractEntry()};
}

// Offered on its own and not as part of pageCommands, so a caller that wants this command has to
// ask for it separately.
command readinessCommand() {
  return command{
      .name = "aeo-readiness",
      .summary = "Check whether one URL can be read by AI fetchers (aeo_readiness_check)",
      .usage = "tessolvane aeo-readiness <url>",
      .help =
          R"(Check one URL from the HTML as served, without running JavaScript: the verdict (blocked,
hard to read or readable) with the measured reason; which of 15 known bots robots.txt allows
or blocks (training, search fetch, user-initiated fetch); noindex and snippet directives;
main-text words; images without alt; unnamed form controls; broken same-site links among the
first 10; declared dates. It gives no score and does not say the page will be cited (that is
what aeo measures).
Cost: 1 credit when the server answers.)",
      .examples{"tessolvane aeo-readiness https://example.com/"},
      .run = runReadiness,
  };
}

}  // namespace tessolvane
