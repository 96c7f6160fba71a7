// The run functions of serp, suggest and markets: every local check first, arguments only for
// what the user gave, then one tool call.
#include "cmd/tessolvane/research/serp/serp.hpp"

#include <string>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/serp.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

// Turns the command lines of serp, suggest and markets into one tool call each. An entry names a
// run function, which builds a JSON argument map from the words and flags and ends in callTool;
// that connects and lets invokeTool send the call and print the answer with the given renderer. A
// failed check returns before callTool, so nothing has been sent by then. The connection has to
// outlive invokeTool, which works on the client it owns.
base::Error callTool(const base::Context& ctx, invocation& inv, const std::string& tool,
                     json::Value& arguments, const renderer& render) {
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, tool, arguments, render);
}

failure deviceUnsupported(std::string message) {
  // Starts from a usage failure and changes only the code, so scripts can tell this refusal from
  // other mistakes on the command line. It returns the failure itself; callers turn it into an
  // error with err().
  failure f = usageError(std::move(message));
  f.Code = "DEVICE_UNSUPPORTED";
  return f;
}

base::Error runSERP(const base::Context& ctx, invocation& inv) {
  // Words are joined with single spaces, so serp best running shoes without quotes asks for "best
  // running shoes". A query of blanks counts as none.
  const std::string query = std::string(base::trimSpace(base::join(inv.args, " ")));
  if (query.empty()) {
    return usageError(
               "serp needs a query, e.g. tessolvane serp \"best running shoes\" --country GB")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("keyword", query);

  // The flag is true here and false in runSuggest, in line with the help: --country is required
  // for serp and optional for suggest.
  localeChoice locale = localeFlags(inv, true);
  if (locale.fail) return locale.fail->err();
  if (!locale.country.empty()) args.set("country", locale.country);
  if (!locale.language.empty()) args.set("language", locale.language);

  intFlagResult depth = inv.intFlag("depth");
  if (depth.fail) return depth.fail->err();
  // given tells an omitted flag from a typed one. Without --depth no depth is sent, and the
  // service applies its own default. Both 1 and 100 are accepted.
  if (depth.given) {
    if (depth.value < 1 || depth.value > 100) {
      return usageError("--depth must be between 1 and 100").err();
    }
    args.set("depth", depth.value);
  }

  if (inv.has("freshness")) {
    // Trimmed and put in lower case before the comparison, so " Fresh " is accepted and sent as
    // "fresh". A blank value is refused.
    const std::string freshness = base::toLower(base::trimSpace(inv.flag("freshness")));
    if (freshness != "standard" && freshness != "fresh") {
      return usageError("--freshness must be standard or fresh").err();
    }
    args.set("freshness", freshness);
  }

  // Sent only when set; false is never sent.
  if (inv.boolFlag("exact-query")) args.set("exact_query", true);

  if (inv.boolFlag("stored-only")) {
    // Looks at the value already in args, so it must come after the freshness block. That way
    // --freshness FRESH is caught too, while standard or no freshness at all passes.
    if (const json::Value* f = args.get("freshness"); f != nullptr && f->text() == "fresh") {
      return usageError(
                 "--stored-only reads the stored copy: it cannot be combined with --freshness "
                 "fresh")
          .err();
    }
    args.set("stored_only", true);
  }

  // A valid device adds nothing to the arguments: desktop is accepted and dropped, and any other
  // value ends the command here.
  if (inv.has("device")) {
    const std::string raw = inv.flag("device");
    const std::string device = base::toLower(base::trimSpace(raw));
    // Mobile has its own branch because the message explains that such results are not available
    // yet, rather than calling the word unknown.
    if (device == "mobile") {
      return deviceUnsupported(
                 "--device mobile: Google mobile results are not available yet; searches run as "
                 "desktop. Leave out --device. Nothing was sent or charged.")
          .err();
    }
    // Quotes the value as typed, before trimming and lowering, so the user recognises it. "Tablet"
    // is shown with its capital letter, and a blank value is visible between its quotes.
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
    // A blank location is left out instead of refused, so the search runs as if the flag had not
    // been given.
    if (!location.empty()) args.set("location", location);
  }

  return callTool(ctx, inv, "google_serp_scrape", args, renderSERP);
}

base::Error runSuggest(const base::Context& ctx, invocation& inv) {
  // As in runSERP, several words make one seed and blanks alone are refused.
  const std::string seed = std::string(base::trimSpace(base::join(inv.args, " ")));
  if (seed.empty()) {
    return usageError("suggest needs a seed keyword, e.g. tessolvane suggest \"running shoes\"")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("seed", seed);

  // With false the country may be missing; only the values that localeFlags fills in are sent.
  localeChoice locale = localeFlags(inv, false);
  if (locale.fail) return locale.fail->err();
  if (!locale.country.empty()) args.set("country", locale.country);
  if (!locale.language.empty()) args.set("language", locale.language);

  if (inv.boolFlag("recursive")) args.set("recursive", true);

  return callTool(ctx, inv, "google_suggest_harvest", args, renderSuggest);
}

base::Error runMarkets(const base::Context& ctx, invocation& inv) {
  // Stray words are refused rather than ignored, so markets GB does not look like a filtered list.
  if (!inv.args.empty()) return usageError("markets takes no arguments").err();
  // Stays empty, but callTool still needs an argument map to pass on.
  json::Value args = json::Value::map();
  return callTool(ctx, inv, "serp_markets", args, renderMarkets);
}

// The entry for runSERP, which looks its flags up by these names, so a rename has to be made in
// both places. Limits are repeated in the texts: a change to the 1-100 range must reach the check,
// its message and the help. By the help's price of 5 credits per 10-result page, --depth 30
// fetched live is three pages, or 15 credits. The help also explains --no-wait, --timeout and
// --idempotency-key, which runSERP does not read itself.
command serpEntry() {
  return command{
      .name = "serp",
      .summary = "Google organic results for a query (google_serp_scrape)",
      .usage =
          "tessolvane serp \"<query>\" --country GB [--language en] [--depth N] "
          "[--freshness standard|fresh] [--stored-only]",
      .help = R"(Fetch Google organic results for one query. --country is required.
A fresh collection usually takes 20-35 seconds and can take up to 2 minutes. The server
answers synchronously for at most 85 seconds and accepts a slower or busier call as a saved
run, which the CLI waits for (--no-wait prints its run_id instead; --wait-timeout bounds the
wait). After a dropped connection the CLI retries once with the same idempotency key, so the
search is charged once.
When --timeout expires the server may still finish and charge the search: a plain repeat is
a new request, and only a repeat with the same --idempotency-key returns the first result
without a second charge. Without a key, a repeat of a standard search is served from cache
(0 credits a page) only when the first one finished and was cached; otherwise it fetches
live (5 credits a page). A repeat with --freshness fresh is always charged again. Start work
that must not be paid twice as a retained run: tessolvane call scraper_run_create, then read
it with scraper_run_get.
Cost: 5 credits per 10-result page fetched live, 0 from cache.
--stored-only reads only the stored copy and is never charged; a result shown as "destination
URL still coming" has its address in that copy about 90 seconds later.)",
      .flags{
          valueFlag("country", "CC", requiredCountryHelp),
          valueFlag("language", "LANG", resultLanguageHelp),
          valueFlag("depth", "N", "number of results, 1-100 (default 10)", "10"),
          valueFlag("freshness", "TIER",
                    "standard (default; reuses a copy up to 24 hours old) or fresh", "standard"),
          boolFlag("exact-query",
                   "results for the keyword exactly as typed, even when Google would correct its "
                   "spelling"),
          boolFlag(
              "stored-only",
              "read only the stored copy of this search, never Google: never charged; a search "
              "with no stored copy is refused with NOT_FOUND. Not with --freshness fresh"),
          valueFlag("device", "DEVICE",
                    "desktop only (the default). Mobile results are not available: --device mobile "
                    "is refused with DEVICE_UNSUPPORTED, without charge",
                    "desktop"),
          valueFlag("location", "PLACE",
                    "city or region inside --country, as a Google canonical name "
                    "(\"Manchester,Manchester,England,United Kingdom\")"),
      },
      .examples{
          R"(tessolvane serp "best running shoes" --country GB)",
          R"(tessolvane serp "hotels in paris" --country FR --language en --depth 30 --json | jq '.data.items[] | {position, url}')",
      },
      .run = runSERP,
  };
}

// The entry for runSuggest. The help sends users to the keywords command for volumes and prices,
// since suggestions are words only. US and en are the defaults shown to the user.
command suggestEntry() {
  return command{
      .name = "suggest",
      .summary = "Google autocomplete suggestions for a seed (google_suggest_harvest)",
      .usage = "tessolvane suggest \"<seed>\" [--country GB] [--language en] [--recursive]",
      .help =
          R"(Harvest Google autocomplete suggestions for a seed keyword, expanded with alphabet and question modifiers.
Words only: for search volume, CPC, competition and difficulty use tessolvane keywords "<seed>".)",
      .flags{
          valueFlag("country", "CC", "country code (default US)", "US"),
          valueFlag("language", "LANG", "language code (default en)", "en"),
          boolFlag("recursive", "expand recursively from the seed (more suggestions, slower)"),
      },
      .examples{
          R"(tessolvane suggest "running shoes" --country GB)",
          R"(tessolvane suggest "crm" --json | jq -r '.data.suggestions[].keyword')",
      },
      .run = runSuggest,
  };
}

}  // namespace

// Stands outside the unnamed namespace and is not part of serpCommands, so the code that collects
// commands has to ask for markets separately.
command marketsCommand() {
  return command{
      .name = "markets",
      .summary = "List the supported search markets",
      .usage = "tessolvane markets",
      .help = R"(List every supported search market with the two-letter country code the search
tools take as --country and the language Google serves there. Free.)",
      .run = runMarkets,
  };
}

// Returns only the two commands that search; adding another to this group means adding its entry
// here.
std::vector<command> serpCommands() {
  return {serpEntry(), suggestEntry()};
}

}  // namespace tessolvane
