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
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/keywords.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

struct flagToArg {
  std::string_view flag;
  std::string_view arg;
};

constexpr flagToArg wholeNumberFilters[] = {
    {"min-volume", "min_volume"},   {"max-volume", "max_volume"},   {"min-kd", "min_difficulty"},
    {"max-kd", "max_difficulty"},   {"min-words", "min_words"},     {"max-words", "max_words"},
    {"min-results", "min_results"}, {"max-results", "max_results"},
};
constexpr flagToArg competitionFilters[] = {
    {"min-comp", "min_competition"},
    {"max-comp", "max_competition"},
};
constexpr flagToArg cpcFilters[] = {
    {"min-cpc", "min_cpc"},
    {"max-cpc", "max_cpc"},
};
constexpr flagToArg listFilters[] = {
    {"intent", "intent"},
    {"include", "include_words"},
    {"exclude", "exclude_words"},
};

std::string trimmed(std::string_view s) {
  return std::string(base::trimSpace(s));
}

// A finite float, or none (NaN and infinities never pass a range).
std::optional<double> finiteFloat(std::string_view text) {
  std::optional<double> v = base::parseFloat(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The comma-separated pieces, trimmed and lowered, blanks dropped.
std::vector<std::string> listItems(std::string_view value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view piece = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (std::string_view t = base::trimSpace(piece); !t.empty()) {
      items.push_back(base::toLower(t));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

base::Error keywordFilterArgs(const invocation& inv, json::Value& args) {
  for (const flagToArg& f : wholeNumberFilters) {
    if (!inv.has(f.flag)) continue;
    std::optional<int64_t> n = base::parseInt(base::trimSpace(inv.flag(f.flag)));
    if (!n || *n < 0) return usageError("--{} must be a whole number", f.flag).err();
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
    const std::string raw = inv.flag(f.flag);
    std::string_view amount = base::trimSpace(raw);
    if (amount.starts_with('$')) amount.remove_prefix(1);
    std::optional<double> v = finiteFloat(amount);
    if (!v || *v < 0) return usageError("--{} must be an amount in USD, such as 2.5", f.flag).err();
    args.set(std::string(f.arg), *v);
  }
  for (const flagToArg& f : listFilters) {
    if (!inv.has(f.flag)) continue;
    std::vector<std::string> items = listItems(inv.flag(f.flag));
    if (items.empty()) continue;
    json::Value list = json::Value::array();
    for (std::string& item : items) list.push(std::move(item));
    args.set(std::string(f.arg), std::move(list));
  }
  if (inv.boolFlag("include-all")) args.set("include_mode", "all");
  if (inv.boolFlag("questions")) args.set("questions_only", true);
  if (inv.has("topic")) {
    std::string topic = trimmed(inv.flag("topic"));
    if (!topic.empty()) args.set("topic", std::move(topic));
  }
  return {};
}

base::Error runKeywords(const base::Context& ctx, invocation& inv) {
  if (inv.args.size() != 1 || base::trimSpace(inv.args[0]).empty()) {
    return usageError(
               "keywords needs exactly one seed keyword in quotes; see: tessolvane keywords --help")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("seed", trimmed(inv.args[0]));

  for (std::string_view name : {"country", "language", "source"}) {
    if (inv.has(name)) args.set(std::string(name), trimmed(inv.flag(name)));
  }
  if (const json::Value* country = args.get("country");
      country != nullptr && base::equalFold(country->text(), "UK")) {
    args.set("country", "GB");
  }

  if (inv.has("limit")) {
    std::optional<int64_t> limit = base::parseInt(inv.flag("limit"));
    if (!limit || !keywordListPrices().contains(*limit)) {
      return usageError("--limit must be 50, 100, 150 or 300").err();
    }
    args.set("limit", static_cast<long long>(*limit));
  }

  if (inv.boolFlag("check-ads")) args.set("ads_check", true);

  const bool completeOnly = inv.boolFlag("complete-only");
  if (completeOnly && inv.boolFlag("include-partial")) {
    return usageError("--complete-only and --include-partial cannot be combined").err();
  }
  if (!completeOnly) args.set("include_partial", true);

  if (inv.boolFlag("stored")) {
    args.set("measure", false);
    args.set("allow_older", true);
  } else if (inv.boolFlag("allow-older")) {
    args.set("allow_older", true);
  }

  if (base::Error err = keywordFilterArgs(inv, args)) return err;
  if (base::Error err = capKeywordResearch(inv.globals.maxCredits, args)) return err;

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "keyword_research", args, renderKeywords);
}

}  // namespace tessolvane
