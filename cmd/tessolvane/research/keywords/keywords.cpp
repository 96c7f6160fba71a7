// The run function of `keywords`: every check locally, then one keyword_research call.
#include "cmd/tessolvane/research/keywords/keywords.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/keywords.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

// Turns a `keywords` command line into the arguments of a single keyword_research call.
// runKeywords fills one JSON map step by step: seed, market, list size and mode first, then the
// free filters through keywordFilterArgs, and last the credit cap, which needs the finished map.
// It connects only after all of these have passed, so a usage error costs no request and no
// credits. The tables of flag and argument pairs drive the filter loops, one table for each kind
// of value. A flag the user did not give adds no argument, with include_partial as the one default
// that is sent.
struct flagToArg {
  std::string_view flag;
  std::string_view arg;
};

// A row is all a new whole-number filter needs here, besides its flag in keywordsCommand. Row
// order decides which bad flag is reported first. Only negatives are refused, so --min-kd 150 is
// passed on as min_difficulty 150.
constexpr flagToArg wholeNumberFilters[] = {
    {"min-volume", "min_volume"},   {"max-volume", "max_volume"},   {"min-kd", "min_difficulty"},
    {"max-kd", "max_difficulty"},   {"min-words", "min_words"},     {"max-words", "max_words"},
    {"min-results", "min_results"}, {"max-results", "max_results"},
};
// Values are fractions from 0 to 1 with both ends allowed, not percentages.
constexpr flagToArg competitionFilters[] = {
    {"min-comp", "min_competition"},
    {"max-comp", "max_competition"},
};
// Amounts in US dollars, where one leading dollar sign is accepted.
constexpr flagToArg cpcFilters[] = {
    {"min-cpc", "min_cpc"},
    {"max-cpc", "max_cpc"},
};
// Comma-separated text that is sent as a JSON array of lower-case strings.
constexpr flagToArg listFilters[] = {
    {"intent", "intent"},
    {"include", "include_words"},
    {"exclude", "exclude_words"},
};

// A finite float, or none (NaN and infinities never pass a range).
std::optional<double> finiteFloat(std::string_view text) {
  std::optional<double> v = base::parseFloat(text);
  // The finite check has to come before the callers' range tests: comparisons with NaN are false,
  // so NaN would pass both *v < 0 and *v > 1.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The comma-separated pieces, trimmed and lowered, blanks dropped.
std::vector<std::string> listItems(std::string_view value) {
  // "Commercial, ,TRANSACTIONAL" gives commercial and transactional. Duplicates and order are
  // kept, and a value of only commas or blanks gives an empty vector.
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view piece = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (std::string_view t = base::trimSpace(piece); !t.empty()) {
      items.push_back(base::toLower(t));
    }
    // Leaves after the piece behind the last comma, so a value without a comma still yields its
    // one piece.
    if (comma == std::string_view::npos) break;
    // After a trailing comma `start` equals the length; substr allows that and returns an empty
    // piece, which is dropped.
    start = comma + 1;
  }
  return items;
}

}  // namespace

// Checks run in a fixed order, whole numbers before competition before CPC, and the first failure
// returns at once. `args` may then already hold some filters, so the caller must not send it.
// Blank text and list values count as not given, but a blank number is an error.
base::Error keywordFilterArgs(const invocation& inv, json::Value& args) {
  for (const flagToArg& f : wholeNumberFilters) {
    if (!inv.has(f.flag)) continue;
    std::optional<int64_t> n = base::parseInt(base::trimSpace(inv.flag(f.flag)));
    // An empty value, a fraction such as 1.5 and a negative number all end here.
    if (!n || *n < 0) return usageError("--{} must be a whole number", f.flag).err();
    // int64_t is long on some platforms and long long on others; the cast gives set() the same
    // type everywhere.
    args.set(std::string(f.arg), static_cast<long long>(*n));
  }
  for (const flagToArg& f : competitionFilters) {
    if (!inv.has(f.flag)) continue;
    std::optional<double> v = finiteFloat(base::trimSpace(inv.flag(f.flag)));
    if (!v || *v < 0 || *v > 1) {
      return usageError("--{} must be a number from 0 to 1, such as 0.5", f.flag).err();
    }
    args.set(std::string(f.arg), *v);
  }
  if (inv.has("serp-feature")) {
    std::string feature = base::toLower(base::trimSpace(inv.flag("serp-feature")));
    if (!feature.empty()) args.set("serp_feature", std::move(feature));
  }
  for (const flagToArg& f : cpcFilters) {
    if (!inv.has(f.flag)) continue;
    // `amount` is only a view, so the text needs a named string that lives until the parse below.
    const std::string raw = inv.flag(f.flag);
    std::string_view amount = base::trimSpace(raw);
    // Removes a single sign: " $2.5 " is trimmed and becomes 2.5, while "$$2.5" keeps one sign and
    // fails to parse.
    if (amount.starts_with('$')) amount.remove_prefix(1);
    std::optional<double> v = finiteFloat(amount);
    if (!v || *v < 0) return usageError("--{} must be an amount in USD, such as 2.5", f.flag).err();
    args.set(std::string(f.arg), *v);
  }
  for (const flagToArg& f : listFilters) {
    if (!inv.has(f.flag)) continue;
    std::vector<std::string> items = listItems(inv.flag(f.flag));
    // A list such as "," holds no words, so the filter is left out instead of being sent as an
    // empty array.
    if (items.empty()) continue;
    json::Value list = json::Value::array();
    for (std::string& item : items) list.push(std::move(item));
    args.set(std::string(f.arg), std::move(list));
  }
  // Sent whenever the flag is set, whether or not --include gave any words.
  if (inv.boolFlag("include-all")) args.set("include_mode", "all");
  if (inv.boolFlag("questions")) args.set("questions_only", true);
  if (inv.has("topic")) {
    // Only trimmed: a topic keeps its capitals, unlike the SERP feature, so " CRM Tools " is sent
    // as "CRM Tools".
    std::string topic(base::trimSpace(inv.flag("topic")));
    if (!topic.empty()) args.set("topic", std::move(topic));
  }
  return {};
}

namespace {

base::Error runKeywords(const base::Context& ctx, invocation& inv) {
  // An unquoted phrase arrives as several arguments, so keywords crm software is refused instead
  // of searching for its first word.
  if (inv.args.size() != 1 || base::trimSpace(inv.args[0]).empty()) {
    return usageError(
               "keywords needs exactly one seed keyword in quotes; see: tessolvane keywords --help")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("seed", std::string(base::trimSpace(inv.args[0])));

  // These three are trimmed but not checked against a list of known values; an unknown source goes
  // to the service as typed.
  for (std::string_view name : {"country", "language", "source"}) {
    if (inv.has(name)) args.set(std::string(name), std::string(base::trimSpace(inv.flag(name))));
  }
  // Works on the trimmed value and ignores case, so " Uk " becomes GB. Other codes keep the case
  // the user typed. The pointer is null when no country was given.
  if (const json::Value* country = args.get("country");
      country != nullptr && base::equalFold(country->text(), "UK")) {
    args.set("country", "GB");
  }

  if (inv.has("limit")) {
    // The value is not trimmed here, unlike the filter numbers, so " 100" is refused.
    std::optional<int64_t> limit = base::parseInt(inv.flag("limit"));
    // The price table is keyed by list size and so also decides which sizes are valid. The message
    // repeats those sizes and has to change together with the table.
    if (!limit || !keywordListPrices().contains(*limit)) {
      return usageError("--limit must be 50, 100, 150 or 300").err();
    }
    args.set("limit", static_cast<long long>(*limit));
  }

  if (inv.boolFlag("check-ads")) args.set("ads_check", true);

  const bool completeOnly = inv.boolFlag("complete-only");
  // Tested before the default is applied, because --include-partial by itself only names what
  // happens anyway.
  if (completeOnly && inv.boolFlag("include-partial")) {
    return usageError("--complete-only and --include-partial cannot be combined").err();
  }
  if (!completeOnly) args.set("include_partial", true);

  // A stored read switches measuring off and accepts older lists, so --allow-older next to it
  // changes nothing.
  if (inv.boolFlag("stored")) {
    args.set("measure", false);
    args.set("allow_older", true);
  } else if (inv.boolFlag("allow-older")) {
    args.set("allow_older", true);
  }

  if (base::Error err = keywordFilterArgs(inv, args)) return err;
  // Must follow the steps above, because the cap is judged against the finished request. For the
  // default 50 ideas a cap of 30 is refused, as the list alone costs 40, and a cap of 100 is sent
  // as max_credits. With --stored no cap is checked or sent.
  if (base::Error err = capKeywordResearch(inv.globals.maxCredits, args)) return err;

  // The first step that may reach the service. `conn` owns the client and has to stay in scope
  // until invokeTool returns.
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "keyword_research", args, renderKeywords);
}

}  // namespace

// Flag names here must match the strings that runKeywords and the filter tables look up. The
// defaults given to valueFlag, such as US and 50, are not put into the request; the code sends a
// flag only when the user set it. Usage, help and flag texts repeat list sizes and prices as plain
// words, so a price change has to be made in them too.
command keywordsCommand() {
  return command{
      .name = "keywords",
      .summary =
          "Keyword research with metrics: volume, CPC, competition, difficulty (keyword_research)",
      .usage =
          "tessolvane keywords \"<seed>\" [--country US] [--language en] "
          "[--source auto|exact|questions|related|category] [--limit 50|100|150|300] [--check-ads] "
          "[--complete-only] [--stored] [--allow-older] [--max-credits N]",
      .help =
          R"(Keyword research for one seed in one market, from DataForSEO (its Labs keyword database and
Google Ads data): the seed's monthly searches, CPC, competition and difficulty, then its
ideas with the same figures. The table lists ideas with all four figures; ideas with volume
and difficulty but no CPC or no competition figure in any source checked are listed apart
below it, with a dash for the missing figure (--complete-only counts them instead); ideas
without volume or difficulty are counted.
A CPC or competition missing from a keyword's current record is taken from the provider's
monthly history when one of the last 24 months had it, printed with that month (such as
5.89 (2026-08)). The source auto fills a short table from related searches, then category
ideas, then their 300-idea lists, inside the cost cap.
A CPC prints as "no bid est." when the keyword's dated Google Ads record reports no CPC and
no bid estimate, and as a dash when the source sent none.
--check-ads asks DataForSEO's Google Ads data for the missing figures: 185 credits once per
list, free when any account already checked it. The figures it supplies are marked with *.
Sources: auto (ideas containing the seed), exact (the seed as one phrase, words in order),
questions, related (Google's related searches) and category (ideas from the seed's
category); exact and questions cost the same as one list.
Cost of a new search: the list (40 credits for 50 ideas, 50 for 100, 65 for 150, 100 for
300; category 65, 75, 85, 125) plus at most as much again to look up figures some ideas
lack, so without --max-credits at most 80 for 50 ideas and 130 for 150 (--check-ads adds
185). The web workspace quotes the same list plus 5 for Google's top 10 results, which this
command does not buy.
--max-credits N caps the whole search at N and names what was left out with its price; with
--max-credits 40 (50 ideas) only the list is bought. An empty list is free.
The command prints what it charged, part by part. Data any account bought in the last 30
days is free.
Every bought list is kept, dated, for 400 days. --stored reads only what is stored and never
charges:
  tessolvane keywords "crm software" --country GB --stored
--allow-older is for a paid search: if the purchase is refused (credits, --max-credits) or
fails, the older kept list is printed instead and nothing is charged.
Words only, without metrics: tessolvane suggest.

Filters (free; they never change what is bought)
  --intent commercial,transactional   ideas of these intents
  --include "free,small business"     ideas with any of these (--include-all: every one)
  --exclude jobs                      drop ideas with any of these
  --serp-feature featured_snippet     ideas whose Google page shows this feature
  --min-volume, --max-kd, --max-cpc, --min-words and the other ranges take a number.
An idea without a figure never passes a range on it.)",
      .flags{
          valueFlag("country", "CC", "two-letter market code (UK is read as GB)", "US"),
          valueFlag("language", "LANG", "two-letter language code", "en"),
          valueFlag("source", "SOURCE", "auto, phrase, exact, questions, related or category",
                    "auto"),
          valueFlag("limit", "N", "ideas at most: 50, 100, 150 or 300 (sets the price)", "50"),
          boolFlag("check-ads",
                   "also ask DataForSEO's Google Ads data for missing CPC and competition (185 "
                   "credits)"),
          boolFlag("complete-only",
                   "list only ideas with all four figures; count the others (free)"),
          boolFlag("include-partial",
                   "list ideas no source has a CPC or competition for (the default; kept for older "
                   "scripts)"),
          boolFlag("stored",
                   "read only a stored list (or an older kept one, dated); never charges"),
          boolFlag("allow-older",
                   "on a paid search: if the purchase is refused or fails, show an older kept list "
                   "(dated)"),
          valueFlag("min-volume", "N", "filter: monthly searches at least N (free)"),
          valueFlag("max-volume", "N", "filter: monthly searches at most N (free)"),
          valueFlag("min-kd", "N", "filter: keyword difficulty at least N, 0-100 (free)"),
          valueFlag("max-kd", "N", "filter: keyword difficulty at most N, 0-100 (free)"),
          valueFlag("min-cpc", "USD", "filter: CPC at least this (free)"),
          valueFlag("max-cpc", "USD", "filter: CPC at most this (free)"),
          valueFlag("min-words", "N", "filter: words in the keyword at least N (free)"),
          valueFlag("max-words", "N", "filter: words in the keyword at most N (free)"),
          valueFlag("intent", "LIST",
                    "filter: informational, navigational, commercial, transactional; comma "
                    "separated (free)"),
          valueFlag("include", "LIST",
                    "filter: keep ideas with any of these words or phrases, comma separated "
                    "(free)"),
          boolFlag("include-all", "with --include: keep ideas holding every one"),
          valueFlag("exclude", "LIST",
                    "filter: drop ideas with any of these words or phrases, comma separated "
                    "(free)"),
          boolFlag("questions", "filter: question ideas only (free)"),
          valueFlag("min-comp", "N", "filter: Google Ads competition at least N, 0-1 (free)"),
          valueFlag("max-comp", "N", "filter: Google Ads competition at most N, 0-1 (free)"),
          valueFlag("serp-feature", "NAME",
                    "filter: ideas whose Google page shows this feature, such as featured_snippet "
                    "(free)"),
          valueFlag("min-results", "N", "filter: Google's result count at least N (free)"),
          valueFlag("max-results", "N", "filter: Google's result count at most N (free)"),
          valueFlag("topic", "WORD", "filter: ideas in this topic, from the Topics line (free)"),
      },
      .run = runKeywords,
  };
}

}  // namespace tessolvane
