/*
 * Turns the JSON answers of three search tools into terminal text and reads the market and
 * language flags of a command. The renderers share one path: parse, read the fields into plain
 * values, check the reader once, build a single string and print it. An answer that cannot be read
 * therefore returns false before anything is printed. The results page has the longest path, from
 * decodeSERP through small text helpers for addresses, titles, cache age and page features. The
 * flag reader stands apart and hands back either the chosen codes or a usage error.
 */
#include "cmd/tessolvane/render/serp.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/pelvarn/markets/markets.hpp"

namespace tessolvane {

namespace {

struct keywordItem {
  std::string keyword;
};

// Serves both lists of a suggestion answer, the seed's own suggestions and the related ones.
void readKeyword(json::Reader& r, keywordItem& k) {
  r.str("keyword", k.keyword);
}

// ---- google_serp_scrape ----

struct serpItem {
  // urlError and domain are used only when url is empty; serpAddress picks between them.
  int64_t position = 0;
  std::string url, urlError, domain, title;
};

// Several fields record whether something was present as well as its value, because renderSERP
// words "not stated" differently from "false" or "empty".
struct serpAnswer {
  std::string query, country, language, requestedAt, executedQuery, device, resultsNote;
  int64_t cacheAge = 0;
  bool exactQuery = false;
  // Three states: no value means the answer did not say whether the exact control was applied,
  // which is not the same as false.
  std::optional<bool> exactApplied;
  bool localized = false;
  std::string uuleLocation, locationMatch;
  // Tells an empty result list, which is still rendered, from a missing one, which makes
  // renderSERP give up.
  bool hasItems = false;
  std::vector<serpItem> items;
  std::vector<std::string> warnings, peopleAlsoAsk, relatedSearches;
  std::optional<AIOverview> aiOverview;
  std::optional<bool> hasAIOverview;
  bool featuredSnippet = false, localPack = false, knowledgePanel = false;
  bool hasDifficulty = false;
  std::optional<int64_t> difficultyScore;
  std::string difficultyBand, difficultyConfidence;
};

// Errors gather in the reader while the fields are read, so the one ok() check has to stay after
// the last of them.
std::optional<serpAnswer> decodeSERP(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  serpAnswer a;
  json::Reader r(*doc);
  r.str("query", a.query)
      .str("country", a.country)
      .str("language", a.language)
      .str("requested_at", a.requestedAt)
      .int64("cache_age_seconds", a.cacheAge)
      .str("executed_query", a.executedQuery)
      .boolean("exact_query", a.exactQuery)
      .str("device", a.device)
      .strings("warnings", a.warnings)
      .str("results_note", a.resultsNote)
      .boolean("has_featured_snippet", a.featuredSnippet)
      .boolean("has_local_pack", a.localPack)
      .boolean("has_knowledge_panel", a.knowledgePanel)
      .strings("people_also_ask", a.peopleAlsoAsk)
      .strings("related_searches", a.relatedSearches);
  r.boolean("exact_query_applied", a.exactApplied);
  r.boolean("has_ai_overview", a.hasAIOverview);
  // The return value of object() is kept as the presence flag; the place is considered for the
  // heading only when this object exists.
  a.localized = r.object("localization", [&](json::Reader& lr) {
    lr.str("uule_location", a.uuleLocation).str("location_match", a.locationMatch);
  });
  // The array is looked up before it is read because each() alone would leave items empty both for
  // a missing list and for an empty one.
  if (r.array("items") != nullptr) {
    a.hasItems = true;
    r.each("items", a.items, [](json::Reader& ir, serpItem& it) {
      ir.int64("position", it.position)
          .str("url", it.url)
          .str("url_error", it.urlError)
          .str("domain", it.domain)
          .str("title", it.title);
    });
  }
  // Assigned inside the callback, so aiOverview stays without a value when the object is absent
  // and renderSERP can fall back on has_ai_overview.
  r.object("ai_overview", [&](json::Reader& orr) {
    AIOverview o;
    orr.boolean("present", o.present);
    orr.each("citations", o.citations,
             [](json::Reader& cr, AICitation& c) { cr.str("domain", c.domain); });
    a.aiOverview = std::move(o);
  });
  a.hasDifficulty = r.object("keyword_difficulty", [&](json::Reader& kr) {
    kr.int64("score", a.difficultyScore);
    kr.str("band", a.difficultyBand).str("confidence", a.difficultyConfidence);
  });
  if (!r.ok()) return std::nullopt;
  return a;
}

// A real URL wins; otherwise the domain stands in with the reason for the gap. For domain
// "a.example" the error "timeout" gives "a.example (no destination URL: timeout)", while "pending"
// gives advice on reading the URL later.
std::string serpAddress(const serpItem& it) {
  if (!it.url.empty()) return it.url;
  if (it.urlError == "pending") {
    return it.domain +
           " (destination URL still coming: add --stored-only to this search in about 90 seconds "
           "to read it, never charged)";
  }
  if (!it.urlError.empty()) return it.domain + " (no destination URL: " + it.urlError + ")";
  return it.domain + " (no destination URL)";
}

}  // namespace

// Joins the words with single spaces before measuring, so line breaks in a title cannot split the
// output line. Width counts code points and not bytes, so a multi-byte character is not cut in
// half. With width 8, "alpha  beta" becomes "alpha beta", 10 long, and is cut to "alpha...".
std::string truncate(std::string_view text, size_t width) {
  const std::string flat = base::join(base::fields(text), " ");
  if (base::codePointCount(flat) <= width) return flat;
  // The three dots count towards the width. The test for 3 guards the unsigned subtraction, which
  // would wrap to a huge number for a smaller width; such a width gives the dots alone.
  const size_t keep = width >= 3 ? width - 3 : 0;
  return std::string(base::firstCodePoints(flat, keep)) + "...";
}

// An age below 1 second, which includes a missing field left at 0, counts as freshly collected and
// shows the request time, or nothing when that is empty too.
std::string cacheNote(std::string_view requestedAt, int64_t ageSeconds) {
  if (ageSeconds < 1) {
    if (requestedAt.empty()) return "";
    return fmt::format(" (collected {})", requestedAt);
  }
  // An age of 3725 seconds splits into 1, 2 and 5 and prints "1h2m5s". Leading zero units are
  // dropped but later ones are kept, so 3600 prints "1h0m0s".
  const int64_t hours = ageSeconds / 3600;
  const int64_t minutes = ageSeconds % 3600 / 60;
  const int64_t seconds = ageSeconds % 60;
  std::string age;
  if (hours > 0) {
    age = fmt::format("{}h{}m{}s", hours, minutes, seconds);
  } else if (minutes > 0) {
    age = fmt::format("{}m{}s", minutes, seconds);
  } else {
    age = fmt::format("{}s", seconds);
  }
  return fmt::format(" (cached, collected {} ago)", age);
}

// Keeps the order of first citation and drops blanks and repeats. Domains are compared after
// trimming but with case intact, so two spellings that differ in case count as two.
std::vector<std::string> aiCitedDomains(const std::optional<AIOverview>& overview) {
  std::vector<std::string> domains;
  if (!overview) return domains;
  for (const AICitation& c : overview->citations) {
    std::string d(base::trimSpace(c.domain));
    if (d.empty()) continue;
    if (std::find(domains.begin(), domains.end(), d) != domains.end()) continue;
    domains.push_back(std::move(d));
  }
  return domains;
}

// Returns an empty string when the page has none of these features, which the caller uses to leave
// the line out. The cited domains are ignored unless aiOverview is true.
std::string serpSummaryLine(bool aiOverview, const std::vector<std::string>& citedDomains,
                            bool featuredSnippet, bool localPack, bool knowledgePanel) {
  std::vector<std::string> parts;
  if (aiOverview) {
    std::string part = "an AI Overview";
    if (!citedDomains.empty()) {
      const size_t n = citedDomains.size();
      // The minimum keeps the end of the joined range inside the vector. Eight sites print as
      // "citing 8 sites" with six names and "+2 more"; a single one prints "citing 1 site".
      const size_t shown = std::min<size_t>(n, 6);
      part += fmt::format(" citing {} site{} ({}", n, n == 1 ? "" : "s",
                          fmt::join(citedDomains.begin(), citedDomains.begin() + shown, ", "));
      if (n > shown) part += fmt::format(", +{} more", n - shown);
      part += ")";
    }
    parts.push_back(std::move(part));
  }
  if (featuredSnippet) parts.emplace_back("a featured snippet");
  if (localPack) parts.emplace_back("a local pack (map results)");
  if (knowledgePanel) parts.emplace_back("a knowledge panel");
  if (parts.empty()) return "";
  return "On the page: " + base::join(parts, "; ") + ".";
}

// An empty items list is a valid answer and prints a heading with the count 0; only a missing list
// or a failed decode returns false.
bool renderSERP(const output& out, std::string_view data) {
  const std::optional<serpAnswer> decoded = decodeSERP(data);
  if (!decoded || !decoded->hasItems) return false;
  const serpAnswer& a = *decoded;

  std::string place = a.country + "/" + a.language;
  // The location is added only when it has at least two commas, that is three parts, as in
  // "Leeds,England,United Kingdom"; a shorter one is left out. Anything but "match", including a
  // missing value, marks the place as not confirmed.
  if (a.localized && std::count(a.uuleLocation.begin(), a.uuleLocation.end(), ',') >= 2) {
    place += ", " + a.uuleLocation;
    if (a.locationMatch != "match") place += " (place not confirmed)";
  }
  if (a.exactQuery) {
    // The first test asks whether the optional has a value, the second reads that value, so the
    // order matters: dereferencing it first would be undefined for an answer that does not say.
    if (!a.exactApplied) {
      place += ", exact requested (application unconfirmed)";
    } else if (*a.exactApplied) {
      place += ", exact control applied";
    } else {
      place += ", exact requested (source did not apply control)";
    }
  }
  if (a.device == "mobile") place += ", mobile";

  std::string text = fmt::format("Google results for {} [{}]: {}{}\n", base::quote(a.query), place,
                                 a.items.size(), cacheNote(a.requestedAt, a.cacheAge));
  // Case is ignored, so the notice is not shown when the executed query differs from the requested
  // one only in capitals.
  if (!a.executedQuery.empty() && !base::equalFold(a.executedQuery, a.query)) {
    text += fmt::format("Google answered {} instead of {}: these results are for that query.\n",
                        base::quote(a.executedQuery), base::quote(a.query));
  }
  for (const serpItem& it : a.items) {
    // The number takes three columns and ". " two more, which matches the five spaces before the
    // address, so title and address line up for positions up to 999.
    text +=
        fmt::format("{:3d}. {}\n     {}\n", it.position, truncate(it.title, 100), serpAddress(it));
  }
  for (const std::string& w : a.warnings) text += fmt::format("\nNote: {}\n", w);
  if (!a.resultsNote.empty()) text += fmt::format("\n{}\n", a.resultsNote);

  // Either source is enough: the overview object marked present, or the separate flag. An object
  // with present false does not overrule a true flag.
  bool overview = false;
  if (a.aiOverview && a.aiOverview->present) {
    overview = true;
  } else if (a.hasAIOverview && *a.hasAIOverview) {
    overview = true;
  }
  const std::string summary = serpSummaryLine(overview, aiCitedDomains(a.aiOverview),
                                              a.featuredSnippet, a.localPack, a.knowledgePanel);
  if (!summary.empty()) text += fmt::format("\n{}\n", summary);

  // Both checks are needed, since a difficulty object can arrive without a score and the optional
  // is dereferenced below.
  if (a.hasDifficulty && a.difficultyScore) {
    text += fmt::format(
        "Difficulty (Tessolvane's estimate from this page, 0-100): {}, {}, {} confidence. Not a "
        "backlink-based KD.\n",
        *a.difficultyScore, a.difficultyBand, a.difficultyConfidence);
  }
  if (!a.peopleAlsoAsk.empty()) {
    text += "\nPeople also ask:\n";
    for (const std::string& q : a.peopleAlsoAsk) text += fmt::format("  - {}\n", q);
  }
  if (!a.relatedSearches.empty()) {
    text += fmt::format("\nRelated searches: {}\n", base::join(a.relatedSearches, "; "));
  }
  out.printf(std::string_view(text));
  return true;
}

// ---- google_suggest_harvest ----

bool renderSuggest(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return false;
  std::string seed, requestedAt, coverage, note;
  int64_t cacheAge = 0;
  std::vector<keywordItem> suggestions, related;
  json::Reader r(*doc);
  r.str("seed_keyword", seed)
      .str("requested_at", requestedAt)
      .int64("cache_age_seconds", cacheAge)
      .str("coverage", coverage)
      .str("note", note);
  // The pointer is kept only to tell whether the list was there: a missing "suggestions" returns
  // false, an empty one prints "0 suggestions".
  const json::Value* list = r.array("suggestions");
  r.each("suggestions", suggestions, readKeyword);
  r.each("related_suggestions", related, readKeyword);
  if (!r.ok() || list == nullptr) return false;

  std::string text = fmt::format("{} suggestions for {}{}\n", suggestions.size(), base::quote(seed),
                                 cacheNote(requestedAt, cacheAge));
  for (const keywordItem& k : suggestions) text += fmt::format("  {}\n", k.keyword);
  if (!related.empty()) {
    text += "\nOther versions (not the seed's topic):\n";
    for (const keywordItem& k : related) text += fmt::format("  {}\n", k.keyword);
  }
  // Coverage is shown only together with a note; on its own it is not printed.
  if (!note.empty()) text += fmt::format("\nCoverage {}: {}\n", coverage, note);
  out.printf(std::string_view(text));
  out.info(
      "Suggestions are words only. Search volume, CPC, competition and difficulty: tessolvane "
      "keywords {}\n",
      base::quote(seed));
  return true;
}

// ---- serp_markets ----

bool renderMarkets(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return false;
  struct market {
    std::string country, language;
  };
  std::vector<std::string> devices;
  std::vector<market> list;
  json::Reader r(*doc);
  r.strings("devices", devices);
  r.each("markets", list, [](json::Reader& mr, market& m) {
    mr.str("country", m.country).str("language", m.language);
  });
  // Unlike the other two renderers, this one treats an empty list as an unusable answer and
  // returns false.
  if (!r.ok() || list.empty()) return false;

  std::string text = fmt::format("Supported search markets ({}), devices: {}\n", list.size(),
                                 base::join(devices, ", "));
  for (const market& m : list) text += fmt::format("  {}  {}\n", m.country, m.language);
  text += "Use a code as --country CC; --language picks another result language.\n";
  out.printf(std::string_view(text));
  return true;
}

// ---- market and language flags ----

localeChoice localeFlags(const invocation& inv, bool required) {
  // A caller has to look at fail first: when the language is refused, a country that passed its
  // check is already stored in the result.
  localeChoice c;
  const bool given = inv.has("country");
  const std::string raw = inv.flag("country");
  const std::string_view trimmed = base::trimSpace(raw);
  // "auto", in any case and with spaces around it, leaves country empty on purpose. isAuto is what
  // later separates this from a flag that was not given.
  const bool isAuto = given && base::equalFold(trimmed, "auto");
  // A blank --country counts as not given: it is ignored when the market is optional and runs into
  // the "needs --country" error when it is required.
  const bool present = given && !trimmed.empty();

  if (present && !isAuto) {
    markets::CountryCheck check = markets::CheckCountry(raw);
    if (check.problem) {
      c.fail = usageError("--country {}: {}. {}", base::quote(raw), check.problem->Message,
                          check.problem->Hint);
      return c;
    }
    // The code returned by the check is stored, not the text the user typed.
    c.country = std::move(check.code);
  }
  if (required && c.country.empty() && !isAuto) {
    // The invocation may have no command, so the pointer is tested before its name is used in the
    // message.
    const std::string name = inv.cmd != nullptr ? inv.cmd->name : std::string();
    c.fail = usageError(
        "{} needs --country, a two-letter market such as GB, US or DE, or --country auto to let "
        "the server choose its only market (results differ per country; list them with: "
        "tessolvane markets)",
        name);
    return c;
  }
  // Being given is enough for the check here: unlike a blank country, a blank language is not
  // skipped but goes to validLanguage after trimming.
  if (inv.has("language")) {
    const std::string language(base::trimSpace(inv.flag("language")));
    if (!validLanguage(language)) {
      c.fail =
          usageError("--language {} is not a known language code (examples: en, de, fr, pt-BR)",
                     base::quote(language));
      return c;
    }
    c.language = language;
  }
  return c;
}

}  // namespace tessolvane
