/*
 * Works out from a call's arguments the most credits it can cost, and refuses the call when that
 * is above the user's ceiling. checkMaxCredits first writes or lowers max_credits for the two
 * keyword tools, then hands the changed arguments to estimateCredits, which reads that value; the
 * order therefore matters. A tool or argument without a known bound is refused as well. Some
 * readers report an unusable value, while argInt falls back to a default.
 * compatibleSearchBudgetSchema is a separate check that a web_search schema agrees with the ranges
 * and defaults the estimate assumes.
 */
#include "cmd/tessolvane/call/max_credits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// Bounds the max_credits value found in a call's arguments; the ceiling from the command line is
// not held to it.
constexpr int64_t maxCreditsArgumentLimit = 100000;

// Fixed extras of keyword_research.
constexpr int64_t adsCheckCredits = 185;
constexpr int64_t globalVolumeCredits = 185;
// Added when `source` names one kind of list; automaticSearchCredits takes its place when the
// source is absent, empty or "auto".
constexpr int64_t fixedSourceCredits = 100;
constexpr int64_t automaticSearchCredits = 220;

// A limit that the table does not list adds nothing to the sum. Turning such a limit down is left
// to keywordListFits.
int64_t priceOrZero(const std::map<int64_t, int64_t>& table, int64_t limit) {
  auto it = table.find(limit);
  return it == table.end() ? 0 : it->second;
}

// Arguments that are not an object count as having no members. A member set to JSON null still
// counts as present, so readers that check its type see it as unusable, not as absent.
const json::Value* arg(const json::Value& args, std::string_view name) {
  return args.isObject() ? args.get(name) : nullptr;
}

// False for an absent member whichever value is wanted. A test for `false` therefore means that
// the caller switched the option off explicitly.
bool isBool(const json::Value& args, std::string_view name, bool want) {
  const json::Value* v = arg(args, name);
  return v != nullptr && v->isBool() && v->boolean() == want;
}

// The text of a string argument, or nullptr.
const std::string* argText(const json::Value& args, std::string_view name) {
  const json::Value* v = arg(args, name);
  return v != nullptr && v->isString() ? &v->text() : nullptr;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A JSON number text that denotes a whole number within 64 bits: "5", "5.0" and "5e0" all give 5.
// Long texts and exponents far beyond the text's own length are refused before any arithmetic.
std::optional<int64_t> wholeNumber(std::string_view s) {
  // s[0] below relies on validNumber refusing an empty text, and the later loops rely on it for
  // the order of sign, digits, fraction and exponent.
  if (s.size() > 128 || !json::validNumber(s)) return std::nullopt;
  const int64_t length = static_cast<int64_t>(s.size());
  size_t i = 0;
  const bool negative = s[0] == '-';
  if (negative) ++i;
  std::string digits;
  while (i < s.size() && isDigit(s[i])) digits += s[i++];
  int64_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      digits += s[i++];
      ++fraction;
    }
  }
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (s[i] == '+' || s[i] == '-') expNegative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      exponent = exponent * 10 + (s[i] - '0');
      // Checked after each digit, so the exponent stays small and the multiplication cannot
      // overflow however many digits follow.
      if (exponent > length + 20) return std::nullopt;
    }
    if (expNegative) exponent = -exponent;
  }
  // An exponent below -length would shift out every digit, so no number other than zero could
  // still be whole.
  if (exponent < -length || exponent > length + 20) return std::nullopt;
  // The digits were joined without their point, and the scale says how many zeros to add or drop.
  // "1.50e1" gives digits "150", fraction 2 and exponent 1, so scale is -1: one zero is dropped
  // and 15 remains.
  int64_t scale = exponent - fraction;
  if (scale < 0) {
    size_t drop = static_cast<size_t>(-scale);
    size_t keep = drop >= digits.size() ? 0 : digits.size() - drop;
    // Only zeros may be dropped. "2.5" has digits "25" and scale -1, and the 5 that would go makes
    // it no whole number.
    if (digits.find_first_not_of('0', keep) != std::string::npos) return std::nullopt;
    digits.resize(keep);
    scale = 0;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  // Leading zeros have to go before the length check, or a small value written with many of them
  // would seem too long.
  digits.erase(0, first);
  digits.append(static_cast<size_t>(scale), '0');
  if (digits.size() > 19) return std::nullopt;
  uint64_t magnitude = std::stoull(digits);  // at most 19 digits: cannot throw
  // The negative side reaches one further than the positive one. That last value is returned as a
  // constant below, because its magnitude does not fit in an int64_t and could not be negated
  // there.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  if (negative)
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// A floating-point value cut toward zero, held within 64 bits.
int64_t truncate(double d) {
  // Converting a double outside the range is undefined behaviour, so both ends are cut off first.
  // The literal rounds up to 2^63, the first value that no longer fits, hence >=. NaN would pass
  // both tests; argInt filters it out beforehand.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// A present argument usable as a whole number within [min, max]; none when absent or unusable.
std::optional<int64_t> presentBounded(const json::Value& args, std::string_view name, int64_t min,
                                      int64_t max) {
  // Absence is settled first, so the 0 passed as the default below is never returned as if the
  // caller had sent it.
  if (arg(args, name) == nullptr) return std::nullopt;
  boundedInteger b = boundedSearchInteger(args, name, 0, min, max);
  if (!b.usable) return std::nullopt;
  return b.value;
}

// 5 credits for each started block of 10 results (at least one block).
int64_t resultBlocks(int64_t n) {
  // 11 results make 2 blocks and 10 credits; 0 or a negative count still costs one block, 5
  // credits. Adding the remainder separately avoids the overflow that n + 9 could cause for a huge
  // depth.
  int64_t blocks = n / 10 + (n % 10 > 0 ? 1 : 0);
  return 5 * std::max<int64_t>(blocks, 1);
}

creditEstimate bounded(int64_t n) {
  return {n, true};
}

creditEstimate webSearchCredits(const json::Value& args) {
  boundedInteger limit = boundedSearchInteger(args, "limit", 5, 1, 30);
  if (!limit.usable) return {};
  // Without its own value the page count follows the result limit, so the plain call costs one
  // block plus 5 pages, 10 credits.
  boundedInteger pages = boundedSearchInteger(args, "max_pages_to_read", limit.value, 0, 30);
  if (!pages.usable) return {};
  std::string content = "excerpt";
  if (const json::Value* v = arg(args, "content")) {
    if (!v->isString() || (v->text() != "none" && v->text() != "excerpt" && v->text() != "full")) {
      return {};
    }
    content = v->text();
  }
  // Comes after the other checks, so an unusable limit, page count or content leaves the cost
  // without a bound even for an estimate.
  if (const json::Value* v = arg(args, "estimate_only")) {
    if (!v->isBool()) return {};
    if (v->boolean()) return bounded(0);
  }
  int64_t credits = resultBlocks(limit.value);
  // No more pages are counted than there are results: limit 12 with 30 pages gives 10 + 12 = 22
  // credits.
  if (content != "none") credits += std::min(limit.value, pages.value);
  return bounded(credits);
}

// A view that is not a string counts as the default too. When this returns false, argText has
// found a string, so callers may then dereference their own pointer to it.
bool viewIsDefault(const json::Value& args) {
  const std::string* view = argText(args, "view");
  return view == nullptr || view->empty() || *view == "overview";
}

// One property of web_search's input schema as the cost-control check reads it.
struct searchProperty {
  std::string type;
  std::optional<int64_t> minimum;
  std::optional<int64_t> maximum;
  // Points into the parsed schema, so that document must outlive this struct.
  const json::Value* def = nullptr;
  std::vector<std::string> enumValues;
};

bool readSearchProperty(const json::Value& v, searchProperty& out) {
  // A null property is accepted with an empty type, which hasType then fails to match.
  if (v.isNull()) return true;
  json::Reader r(v);
  r.str("type", out.type);
  int64_t n = 0;
  // Read only when present, so that a missing bound stays apart from a bound of 0.
  if (const json::Value* m = v.isObject() ? v.get("minimum") : nullptr; m && !m->isNull()) {
    r.int64("minimum", n);
    out.minimum = n;
  }
  if (const json::Value* m = v.isObject() ? v.get("maximum") : nullptr; m && !m->isNull()) {
    r.int64("maximum", n);
    out.maximum = n;
  }
  r.strings("enum", out.enumValues);
  if (v.isObject()) out.def = v.get("default");
  return r.ok();
}

bool hasType(const std::map<std::string, searchProperty, std::less<>>& props, std::string_view name,
             std::string_view type, std::optional<int64_t> min = std::nullopt,
             std::optional<int64_t> max = std::nullopt) {
  auto it = props.find(name);
  if (it == props.end() || it->second.type != type) return false;
  // The bound must be equal, not merely as strict: a missing minimum or a narrower range also
  // fails.
  if (min && it->second.minimum != min) return false;
  if (max && it->second.maximum != max) return false;
  return true;
}

}  // namespace

const std::set<std::string, std::less<>>& freeTools() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. std::less<> allows a lookup by string_view without making a string.
  static const std::set<std::string, std::less<>> tools{
      // account and markets
      "account_info", "credit_history", "serp_markets",
      // saved runs
      "scraper_run_create", "scraper_run_get", "scraper_run_list", "scraper_run_cancel",
      "scraper_run_delete",
      // stored data
      "domain_rankings", "competitor_discovery", "serp_volatility_index", "site_crawl_changes",
      "site_link_sources",
      // Etsy
      "etsy_keyword", "etsy_listing", "etsy_shop", "etsy_keyword_products", "etsy_browse",
      "etsy_market_search", "etsy_saved", "etsy_save", "etsy_unsave", "etsy_usage", "etsy_tracking",
      "etsy_track", "etsy_untrack", "etsy_ranks", "etsy_ideas"};
  return tools;
}

bool isFreeTool(std::string_view tool) {
  return freeTools().count(tool) > 0;
}

// Strict reading: a value outside the range is unusable instead of being pulled to the nearest
// end, and the string "5" is unusable as well, while 5.0 gives 5. The default is returned without
// a range check.
boundedInteger boundedSearchInteger(const json::Value& args, std::string_view name, int64_t def,
                                    int64_t min, int64_t max) {
  const json::Value* v = arg(args, name);
  if (v == nullptr) return {def, true};
  if (!v->isNumber()) return {};
  std::optional<int64_t> n = wholeNumber(v->text());
  if (!n || *n < min || *n > max) return {};
  return {*n, true};
}

// Lenient reading, for estimates that need some number: " 20 " gives 20, 7.9 gives 7, and true or
// a text that is no number gives `def`.
int64_t argInt(const json::Value& args, std::string_view name, int64_t def) {
  const json::Value* v = arg(args, name);
  if (v == nullptr) return def;
  if (v->isString()) {
    std::optional<int64_t> n = base::parseInt(base::trimSpace(v->text()));
    return n ? *n : def;
  }
  if (!v->isNumber()) return def;
  if (std::optional<int64_t> n = v->asInt64()) return *n;
  // A number with a fraction or an exponent is a floating-point value: cut toward zero.
  std::optional<double> d = v->asDouble();
  if (!d || !std::isfinite(*d)) return def;
  return truncate(*d);
}

// A lone string counts as a list of one unless it is blank. In an array, items that are not
// strings are left out, but empty strings and duplicates stay and are counted.
std::vector<std::string> argStrings(const json::Value& args, std::string_view name) {
  const json::Value* v = arg(args, name);
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (v->isArray()) {
    for (const json::Value& item : v->items()) {
      if (item.isString()) out.push_back(item.text());
    }
  } else if (v->isString() && !base::trimSpace(v->text()).empty()) {
    out.push_back(v->text());
  }
  return out;
}

int64_t keywordClustersWorstCase(const json::Value& args) {
  std::set<std::string> distinct;
  for (const std::string& keyword : argStrings(args, "keywords")) {
    // Runs of white space and letter case are evened out, so "Red  Shoes" and "red shoes" count as
    // one keyword. Together with "boots" they make 2 keywords, 12 credits at 6 each or 10 when
    // `figures` is false.
    std::string normal = base::toLower(fmt::format("{}", fmt::join(base::fields(keyword), " ")));
    if (!normal.empty()) distinct.insert(std::move(normal));
  }
  const int64_t each = isBool(args, "figures", false) ? 5 : 6;
  return static_cast<int64_t>(distinct.size()) * each;
}

int64_t keywordResearchMaxCredits(const json::Value& args) {
  if (isBool(args, "measure", false)) return 0;
  int64_t limit = 50;
  // A limit that is not a whole number leaves 50 in place.
  if (const json::Value* v = arg(args, "limit"); v != nullptr && v->isNumber()) {
    if (std::optional<int64_t> n = v->asInt64()) limit = *n;
  }
  int64_t extras = 0;
  if (isBool(args, "ads_check", true)) extras += adsCheckCredits;
  if (isBool(args, "global_volume", true)) extras += globalVolumeCredits;
  const std::string* source = argText(args, "source");
  if (source != nullptr && !source->empty() && *source != "auto") {
    // Every named source other than "category" is priced from the keyword table.
    const auto& table = *source == "category" ? categoryListPrices() : keywordListPrices();
    return extras + priceOrZero(table, limit) + fixedSourceCredits;
  }
  int64_t credits = extras + 2 * priceOrZero(keywordListPrices(), limit) +
                    priceOrZero(categoryListPrices(), limit) + automaticSearchCredits;
  // An automatic search below 300 is also charged with one list of each kind at 300. For a limit
  // of 100 the sum is twice the keyword price and once the category price for 100, both prices for
  // 300, the fixed 220 and the chosen extras.
  if (limit < 300) {
    credits += priceOrZero(keywordListPrices(), 300) + priceOrZero(categoryListPrices(), 300);
  }
  return credits;
}

// Compares the budget with the price of the list alone. The extras and the other parts of the
// worst case are left out, so passing this check does not mean that the budget covers the maximum.
base::Error keywordListFits(int64_t budget, const json::Value& args) {
  const int64_t limit = argInt(args, "limit", 50);
  const std::string* source = argText(args, "source");
  const bool category = source != nullptr && *source == "category";
  std::optional<int64_t> price = category ? categoryListPrice(limit) : keywordListPrice(limit);
  if (!price) return usageError("limit must be 50, 100, 150 or 300").err();
  if (budget < *price) {
    return usageError(
               "--max-credits {} is below this search's own {}: {} credits for {} ideas; nothing "
               "was spent",
               budget, category ? "category list" : "list", *price, limit)
        .err();
  }
  return {};
}

base::Error capKeywordResearch(int64_t ceiling, json::Value& args) {
  if (ceiling < 1 || isBool(args, "measure", false)) return {};
  // Asked through arg() first because presentBounded gives the same empty result for an absent
  // value and an unusable one, and only the unusable one is an error.
  if (arg(args, "max_credits") != nullptr) {
    std::optional<int64_t> own = presentBounded(args, "max_credits", 1, maxCreditsArgumentLimit);
    if (!own) {
      return usageError("max_credits must be a whole number from 1 to 100000; nothing was spent")
          .err();
    }
    // A caller's own lower cap is kept: with a ceiling of 500, 300 stays and 800 is replaced by
    // 500. The kept value must still pay for the list.
    if (*own <= ceiling) return keywordListFits(*own, args);
  }
  // Runs before `args` is touched, so a refused call leaves the arguments unchanged.
  if (base::Error err = keywordListFits(ceiling, args)) return err;
  if (!args.isObject()) args = json::Value::map();
  args.set("max_credits", json::Value(ceiling));
  return {};
}

creditEstimate estimateCredits(std::string_view tool, const json::Value& args) {
  if (isFreeTool(tool)) return bounded(0);
  if (tool == "backlinks") {
    if (isBool(args, "measure", false)) return bounded(0);
    return bounded(viewIsDefault(args) ? 120 : 60);
  }
  if (tool == "domain_overview") {
    if (isBool(args, "measure", false)) return bounded(0);
    const std::string* view = argText(args, "view");
    if (view != nullptr && *view == "ads") return bounded(15);
    // viewIsDefault covers the null pointer, so *view is reached only when there is a string, here
    // and in the line after.
    if (viewIsDefault(args) || *view == "countries") return bounded(100);
    if (*view == "google_checks") return bounded(0);
    return bounded(50);
  }
  if (tool == "url_fetch" || tool == "page_markdown" || tool == "aeo_readiness_check") {
    return bounded(1);
  }
  if (tool == "url_probe") return bounded(static_cast<int64_t>(argStrings(args, "urls").size()));
  if (tool == "web_scrape") {
    const std::string* browser = argText(args, "browser");
    return bounded(browser != nullptr && base::equalFold(*browser, "never") ? 1 : 5);
  }
  if (tool == "web_search") return webSearchCredits(args);
  if (tool == "topic_research") return bounded(6);
  if (tool == "web_page_scrape") return bounded(5);
  if (tool == "keyword_clusters") {
    // The caller's cap is taken as the bound even when the keywords would cost less;
    // keyword_research below takes the smaller of the two.
    if (auto own = presentBounded(args, "max_credits", 0, maxCreditsArgumentLimit)) {
      return bounded(*own);
    }
    return bounded(keywordClustersWorstCase(args));
  }
  if (tool == "keyword_research") {
    int64_t worst = keywordResearchMaxCredits(args);
    if (auto own = presentBounded(args, "max_credits", 1, maxCreditsArgumentLimit)) {
      return bounded(std::min(*own, worst));
    }
    return bounded(worst);
  }
  if (tool == "site_seo_crawler") {
    size_t urls = argStrings(args, "urls").size();
    // Listed URLs take precedence over max_pages. With neither, or with max_pages below 1, 30
    // pages are counted.
    if (urls > 0) return bounded(static_cast<int64_t>(urls));
    int64_t pages = argInt(args, "max_pages", 0);
    return bounded(pages < 1 ? 30 : pages);
  }
  if (tool == "google_index_check") {
    return bounded(5 * static_cast<int64_t>(argStrings(args, "urls").size()));
  }
  if (tool == "google_serp_scrape") return bounded(resultBlocks(argInt(args, "depth", 10)));
  if (tool == "content_brief_generator") {
    const std::string* page = argText(args, "page_url");
    return bounded(page != nullptr && !base::trimSpace(*page).empty() ? 16 : 15);
  }
  if (tool == "html_metadata_extractor") return bounded(isBool(args, "render", true) ? 5 : 1);
  return {};
}

base::Error checkMaxCredits(int64_t ceiling, std::string_view tool, json::Value& args) {
  // A ceiling below 1 means that none was set.
  if (ceiling < 1) return {};
  if (tool == "keyword_research") {
    if (base::Error err = capKeywordResearch(ceiling, args)) return err;
  } else if (tool == "keyword_clusters") {
    std::optional<int64_t> own = presentBounded(args, "max_credits", 0, maxCreditsArgumentLimit);
    // An unusable cap is overwritten here without an error, unlike the one of keyword_research.
    // The call then passes on its cap, not on its number of keywords, as long as the ceiling is at
    // most 100000.
    if (!own || *own > ceiling) {
      if (!args.isObject()) args = json::Value::map();
      args.set("max_credits", json::Value(ceiling));
    }
  }
  // Has to follow the changes above, because the estimate for both keyword tools reads the
  // max_credits just written.
  creditEstimate worst = estimateCredits(tool, args);
  if (worst.bounded && worst.credits <= ceiling) return {};
  if (worst.bounded) {
    return usageError(
               "--max-credits {} would be exceeded: {} can cost up to {} credits (worst case, "
               "live prices); nothing was spent",
               ceiling, tool, worst.credits)
        .err();
  }
  return usageError(
             "--max-credits cannot bound the cost of {}, so it is not supported for this call; "
             "lower the work or drop --max-credits",
             tool)
      .err();
}

base::Error checkMaxCredits(const invocation& inv, std::string_view tool, json::Value& args) {
  return checkMaxCredits(inv.globals.maxCredits, tool, args);
}

bool compatibleSearchBudgetSchema(std::string_view schema, const json::Value& args) {
  auto parsed = json::parse(schema);
  if (!parsed.ok()) return false;
  std::map<std::string, searchProperty, std::less<>> props;
  // A null schema, or one without properties, leaves `props` empty and fails at the check of
  // `limit`.
  if (!parsed->isNull()) {
    if (!parsed->isObject()) return false;
    const json::Value* list = parsed->get("properties");
    if (list != nullptr && !list->isNull()) {
      if (!list->isObject()) return false;
      for (const json::Member& m : list->members()) {
        searchProperty p;
        if (!readSearchProperty(m.second, p)) return false;
        props[m.first] = std::move(p);
      }
    }
  }
  // The same range as in webSearchCredits; a server that accepted more could charge beyond the
  // estimate.
  if (!hasType(props, "limit", "integer", 1, 30)) return false;
  // The server's default matters only when the call leaves the limit out, and must then be the 5
  // that the estimate assumes.
  if (arg(args, "limit") == nullptr) {
    const json::Value* def = props["limit"].def;
    if (def == nullptr || !def->isNumber() || def->asInt64() != std::optional<int64_t>(5)) {
      return false;
    }
  }
  if (!hasType(props, "content", "string")) return false;
  const std::vector<std::string>& allowed = props["content"].enumValues;
  // Extra values in the schema do no harm, as webSearchCredits gives no bound for a content
  // outside these three.
  for (std::string_view want : {"none", "excerpt", "full"}) {
    if (std::find(allowed.begin(), allowed.end(), want) == allowed.end()) return false;
  }
  if (arg(args, "content") == nullptr) {
    const json::Value* def = props["content"].def;
    if (def == nullptr || !def->isString() || def->text() != "excerpt") return false;
  }
  // Needed only when the argument is sent, since without it the schema has nothing to agree with.
  if (arg(args, "max_pages_to_read") != nullptr &&
      !hasType(props, "max_pages_to_read", "integer", 0, 30)) {
    return false;
  }
  // The estimate for such a call is 0, which holds only if the server knows the option.
  if (isBool(args, "estimate_only", true) && !hasType(props, "estimate_only", "boolean")) {
    return false;
  }
  return true;
}

}  // namespace tessolvane
