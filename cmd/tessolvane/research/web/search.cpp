// The search command: local checks of every flag, then one web_search call.
#include "cmd/tessolvane/research/web/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/search.hpp"
#include "cmd/tessolvane/render/serp.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// Splits at commas and trims each piece (empty pieces kept).
std::vector<std::string> commaPieces(std::string_view text) {
  // There is one more piece than there are commas, so even empty text gives one empty piece. For
  // "a, b,," the cuts fall at 1, 4 and 5 and the result is "a", "b", "", "". Callers decide what
  // an empty piece means: the domain flags drop it, --file-type refuses it.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    pieces.emplace_back(base::trimSpace(piece));
    if (comma == std::string_view::npos) break;
    // After a trailing comma, start equals the text's length. That is still a valid position for
    // find and substr, which yield the last empty piece and end the loop.
    start = comma + 1;
  }
  return pieces;
}

// Keeps order and duplicates. Callers check their lists first, so the flags never send an empty
// array.
json::Value textList(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const std::string& t : texts) list.push(t);
  return list;
}

// Accepts ASCII digits only, and is true for empty text, so a caller must fix the width itself. It
// keeps signs and spaces away from std::stoi, which would otherwise accept a part such as "+1".
bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A calendar date written YYYY-MM-DD, with a day the month has.
bool calendarDate(std::string_view s) {
  // The length test must come first, as it keeps the reads of s[4] and s[7] in range. It also
  // demands leading zeros: 2024-1-05 has nine characters and is refused.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  const std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!isDigits(y) || !isDigits(m) || !isDigits(d)) return false;
  const int year = std::stoi(std::string(y));
  const int month = std::stoi(std::string(m));
  const int day = std::stoi(std::string(d));
  // The month has to be in range before it is used as an index into the table below.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = days[static_cast<size_t>(month - 1)];
  // 2024 and 2000 are leap years, 2023 and 1900 are not. So 2024-02-29 passes with last at 29,
  // while 2023-02-29 fails with last at 28.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) last = 29;
  return day <= last;
}

// The four domain flags, in the order they are checked.
constexpr std::array<std::string_view, 4> domainFlags = {"include-domains", "exclude-domains",
                                                         "official-domains", "prefer-domains"};

// Ties a command-line flag to the tool argument it fills and the range it accepts, both ends
// included. The argument name is stored rather than derived because max-age becomes
// max_age_seconds.
struct intBound {
  std::string_view flag;
  std::string_view argument;
  int64_t low, high;
};
// Rows are checked in this order, so the first bad one is the one reported. The same ranges are
// written out in the flag help of searchCommand and have to be changed together with these.
constexpr std::array<intBound, 4> intBounds = {{
    {"max-age", "max_age_seconds", 60, 86400},
    {"max-pages-to-read", "max_pages_to_read", 0, 30},
    {"max-total-bytes", "max_total_bytes", 8192, 262144},
    {"max-chars-per-result", "max_chars_per_result", 200, 32000},
}};

// Turns a domain flag into its argument name, include-domains into include_domains. The profile
// code looks for exactly these names to see what the user has already set.
std::string underscored(std::string_view flag) {
  std::string name(flag);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace

// Defined outside the anonymous namespace, so other translation units can use the preset too. The
// function-local static is built on first use and lives until the program ends, so the returned
// reference stays valid.
const searchProfile& searchProfileDefaults() {
  // The first list is the domains to prefer, the second those to exclude.
  static const searchProfile dataFeeds{
      {"github.com", "raw.githubusercontent.com", "gist.githubusercontent.com"},
      {"reddit.com", "quora.com", "pinterest.com"},
  };
  return dataFeeds;
}

namespace {

// The filters on which sites and pages answer: domain lists, the profile, file types, the
// publication date and the documentation version.
base::Error addSiteFilters(const invocation& inv, json::Value& args) {
  // Adds to args in place and stops at the first refusal, which may leave args half filled;
  // searchArguments then returns the error and discards them.
  for (std::string_view flag : domainFlags) {
    if (!inv.has(flag)) continue;
    std::vector<std::string> domains;
    for (std::string& piece : commaPieces(inv.flag(flag))) {
      if (!piece.empty()) domains.push_back(std::move(piece));
    }
    // The count is taken after empty pieces are dropped: "a.com,,b.com" counts as two, while ","
    // alone leaves none and is refused. Repeated domains each count towards the 20.
    if (domains.empty() || domains.size() > 20) {
      return usageError("--{} needs between 1 and 20 comma-separated domains", flag).err();
    }
    args.set(underscored(flag), textList(domains));
  }

  // Must run after the domain loop, because it fills only the lists that are still unset. With
  // --prefer-domains a.com --profile data-feeds, prefer_domains stays ["a.com"] and only
  // exclude_domains comes from the preset.
  if (inv.has("profile")) {
    const std::string profile = base::toLower(base::trimSpace(inv.flag("profile")));
    if (profile != "data-feeds") {
      return usageError("--profile must be data-feeds (the only search profile)").err();
    }
    const searchProfile& preset = searchProfileDefaults();
    if (!args.has("prefer_domains")) args.set("prefer_domains", textList(preset.preferDomains));
    if (!args.has("exclude_domains")) {
      args.set("exclude_domains", textList(preset.excludeDomains));
    }
  }

  if (inv.has("file-type")) {
    std::vector<std::string> types;
    for (const std::string& piece : commaPieces(inv.flag("file-type"))) {
      // A view into piece, so that dropping the dot copies nothing; bare below is the owned copy
      // that is kept.
      std::string_view ext = piece;
      if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
      // Trims again because removing the dot can expose a space, as in ". xml". Only one leading
      // dot is removed, so ".XML" becomes "xml".
      std::string bare = base::toLower(base::trimSpace(ext));
      // An empty extension refuses the whole flag, so "xml,,gz" and a trailing comma are errors
      // here, unlike in the domain lists. The length is counted in bytes.
      if (bare.empty() || bare.size() > 10) {
        return usageError("--file-type takes bare extensions such as xml,gz,json").err();
      }
      types.push_back(std::move(bare));
    }
    // Since every piece has either been added or caused a refusal, this counts all the extensions
    // given, repeats included. The list cannot be empty at this point.
    if (types.size() > 10) return usageError("--file-type takes at most 10 extensions").err();
    args.set("file_types", textList(types));
  }

  if (inv.has("published-after")) {
    const std::string date(base::trimSpace(inv.flag("published-after")));
    if (!calendarDate(date)) {
      return usageError("--published-after must be a date as YYYY-MM-DD").err();
    }
    // Sends the trimmed text as the user wrote it; the parsed numbers serve only for the check.
    args.set("published_after", date);
  }

  if (inv.has("documentation-version")) {
    const std::string version(base::trimSpace(inv.flag("documentation-version")));
    if (version.empty() || version.size() > 64) {
      return usageError("--documentation-version needs a numeric release label, for example 0.13.3")
          .err();
    }
    args.set("documentation_version", version);
  }

  // An empty Error means success, and it tests false in the caller.
  return {};
}

// The flags and the query as the arguments of web_search; every refusal comes before anything is
// sent.
base::Result<json::Value> searchArguments(const invocation& inv) {
  // All positional words form one query, so best running shoes works with or without quotes.
  // Trimming after the join means that an argument of spaces alone counts as no query.
  const std::string query = std::string(base::trimSpace(base::join(inv.args, " ")));
  if (query.empty()) {
    return usageError(
               "search needs a query, e.g. tessolvane search \"best running shoes\" --country GB")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("query", query);

  // The true marks the country as required. A failure must be handled before country and language
  // are read.
  localeChoice locale = localeFlags(inv, true);
  if (locale.fail) return locale.fail->err();
  if (!locale.country.empty()) args.set("country", locale.country);
  if (!locale.language.empty()) args.set("language", locale.language);

  // There are three outcomes: fail when the value is not an integer, given when it was set, and
  // neither when the flag is absent, in which case limit is left out of the call.
  intFlagResult limit = inv.intFlag("limit");
  if (limit.fail) return limit.fail->err();
  if (limit.given) {
    if (limit.value < 1 || limit.value > 30) {
      return usageError("--limit must be between 1 and 30").err();
    }
    args.set("limit", limit.value);
  }

  // Case and outer spaces are ignored, so " FULL " is sent as "full". An empty value matches none
  // of the three words and is refused.
  if (inv.has("content")) {
    const std::string content = base::toLower(base::trimSpace(inv.flag("content")));
    if (content != "none" && content != "excerpt" && content != "full") {
      return usageError("--content must be none, excerpt or full").err();
    }
    args.set("content", content);
  }

  if (inv.has("freshness")) {
    const std::string freshness = base::toLower(base::trimSpace(inv.flag("freshness")));
    if (freshness != "standard" && freshness != "fresh") {
      return usageError("--freshness must be standard or fresh").err();
    }
    args.set("freshness", freshness);
  }

  // Runs in the middle of the checks, so when several flags are wrong, a bad --content is reported
  // before a bad domain list, and that before a bad --max-age.
  if (base::Error err = addSiteFilters(inv, args)) return err;

  // Switches are sent only when on; a false value is never written into the arguments.
  if (inv.boolFlag("prefer-official")) args.set("prefer_official", true);
  if (inv.boolFlag("estimate")) args.set("estimate_only", true);

  for (const intBound& b : intBounds) {
    intFlagResult n = inv.intFlag(b.flag);
    if (n.fail) return n.fail->err();
    // Absence is judged by given, not by the value, because 0 is a real choice for
    // --max-pages-to-read and must reach the tool.
    if (!n.given) continue;
    if (n.value < b.low || n.value > b.high) {
      return usageError("--{} must be between {} and {}", b.flag, b.low, b.high).err();
    }
    args.set(std::string(b.argument), n.value);
  }

  return args;
}

// Turns the parsed command line into one web_search call, with the first failing step's error as
// the result.
base::Error runSearch(const base::Context& ctx, invocation& inv) {
  // Arguments are built before connecting, so a mistyped flag is reported even when the connection
  // could not be set up.
  auto args = searchArguments(inv);
  if (!args.ok()) return args.error();
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  // The client is reached through conn, which therefore has to stay alive until the call returns.
  // renderSearch is handed along as the renderer for the answer.
  return invokeTool(ctx, inv, *conn->client, "web_search", *args, renderSearch);
}

}  // namespace

// Only describes the command; the work happens in runSearch. The names under .flags are the ones
// searchArguments, addSiteFilters and intBounds look up as plain strings, so a rename has to be
// made in both places, since the compiler cannot notice a mismatch. The designated initialisers
// must also follow the order in which command declares its members.
command searchCommand() {
  return command{
      .name = "search",
      .summary = "Search the web and read the result pages (web_search)",
      .usage =
          "tessolvane search <query> --country CC|auto [--language ll] [--limit 1-30] "
          "[--content none|excerpt|full] [--freshness standard|fresh] [--max-age N] "
          "[--include-domains example.com,example.org] [--exclude-domains example.net] "
          "[--official-domains example.com] [--prefer-official] [--prefer-domains example.org] "
          "[--file-type EXT,EXT] [--published-after YYYY-MM-DD] [--documentation-version VERSION] "
          "[--profile data-feeds] [--max-pages-to-read N] [--max-total-bytes N] "
          "[--max-chars-per-result N] [--estimate]",
      .help = R"(Search the web and return ranked results with the content of each result page.
--country is required: results differ per market and no market is guessed (auto picks the
server's only market).
  tessolvane search "best running shoes" --country GB
  tessolvane search "running shoe reviews" --country GB --content none
--content none returns results only (the discovery step); excerpt (the default) a short,
clean, query-relevant excerpt of each page; full each page as Markdown. Each result carries
its content_status, the dates the page declares (published_at, updated_at),
page_retrieved_at, matched_terms and its own read credit.
Filters: --include-domains keeps only those sites and --exclude-domains drops sites (a
domain covers its subdomains; exclude wins); --official-domains marks the sites you declare
official and --prefer-official lists them first; --prefer-domains selects those sites into
the returned set first; --file-type keeps URLs ending in one of the extensions;
--published-after drops read pages that declare an older date; --profile data-feeds presets
the domain filters for finding raw data endpoints.
--limit runs to 30; above 10, deeper Google pages are fetched. --max-pages-to-read stages
discovery and reading, --max-total-bytes bounds the whole answer and --max-chars-per-result
each page body. --estimate prices the search without running it.
Offered when your account holds both the results and the page-reading tools.
Cost: the Google results pages fetched (5 credits live, 0 cached, per page) plus 1 credit per
page actually read; pages that fail or hold no main content are free. Every answer states
its cost_estimate maximum beside the credits used.)",
      .flags{
          valueFlag("country", "CC", requiredCountryHelp),
          valueFlag("language", "LANG", resultLanguageHelp),
          valueFlag("limit", "N", "results to return, 1-30 (above 10 fetches deeper Google pages)",
                    "5"),
          valueFlag("content", "MODE", "none, excerpt (default) or full", "excerpt"),
          valueFlag("freshness", "TIER",
                    "standard (default; may reuse a stored results page) or fresh", "standard"),
          valueFlag("max-age", "N",
                    "oldest stored results page that may answer, in seconds (60-86400; default the "
                    "24-hour window); older pages are fetched live"),
          valueFlag("include-domains", "LIST",
                    "only these sites (comma-separated domains, at most 20; a domain covers its "
                    "subdomains)"),
          valueFlag("exclude-domains", "LIST",
                    "never these sites (comma-separated domains, at most 20; wins over "
                    "--include-domains)"),
          valueFlag("official-domains", "LIST",
                    "sites you declare official for this query (comma-separated domains, at most "
                    "20; marked caller_declared, never verified)"),
          boolFlag("prefer-official",
                   "show --official-domains results first (position stays Google's rank)"),
          valueFlag("prefer-domains", "LIST",
                    "sites to select into the returned set first (comma-separated domains, at most "
                    "20; positions stay Google's)"),
          valueFlag("file-type", "EXT,EXT",
                    "keep only results whose URL ends in one of these extensions (e.g. "
                    "xml,gz,json)"),
          valueFlag("published-after", "YYYY-MM-DD",
                    "drop read results whose page-declared date is older (undated pages kept; "
                    "needs content excerpt or full)"),
          valueFlag("documentation-version", "VERSION",
                    "compare URL version labels with this pinned release; also include it in the "
                    "query. Hints do not establish compatibility"),
          valueFlag("profile", "NAME",
                    "search preset: data-feeds prefers GitHub's raw-data hosts and drops Reddit, "
                    "Quora and Pinterest; explicit domain flags win"),
          valueFlag("max-pages-to-read", "N",
                    "pages to fetch at most, 0-30 (default: --limit; 0 fetches none)"),
          valueFlag("max-total-bytes", "N",
                    "byte budget for the whole answer, 8192-262144 (default 65536)"),
          valueFlag("max-chars-per-result", "N",
                    "characters per result page body, 200-32000 (defaults: excerpt 1200, full "
                    "32000)"),
          boolFlag("estimate", "price the search without running it (no charge)"),
      },
      .examples{
          R"(tessolvane search "best running shoes" --country GB --limit 5)",
          R"(tessolvane search "best running shoes" --country US --content full --json | jq '.data.results[0].markdown')",
      },
      .run = runSearch,
  };
}

}  // namespace tessolvane
