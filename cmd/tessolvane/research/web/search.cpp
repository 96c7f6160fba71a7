// The search command: local checks of every flag, then one web_search call, and the text form
// of its answer.
#include "cmd/tessolvane/research/web/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tessolvane/render/answer_fields.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/serp.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "packages/base/text.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// Splits at commas and trims each piece (empty pieces kept).
std::vector<std::string> commaPieces(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    pieces.emplace_back(base::trimSpace(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

json::Value textList(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const std::string& t : texts) list.push(t);
  return list;
}

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A calendar date written YYYY-MM-DD, with a day the month has.
bool calendarDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  const std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!isDigits(y) || !isDigits(m) || !isDigits(d)) return false;
  const int year = std::stoi(std::string(y));
  const int month = std::stoi(std::string(m));
  const int day = std::stoi(std::string(d));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = days[static_cast<size_t>(month - 1)];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) last = 29;
  return day <= last;
}

std::string spaced(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

struct versionHint {
  std::string status, comparison, urlSource, finalURL;
  std::vector<std::string> labels;
  bool labelsTruncated = false;
};

struct alternative {
  std::string title, url;
};

struct searchResult {
  int64_t position = 0, displayRank = 0;
  std::string url, title, snippet, evidenceStatus, contentStatus, reason, excerpt, markdown;
  std::string publishedAt, updatedAt;
  bool officialMatch = false, truncated = false;
  std::optional<versionHint> hint;
  std::optional<alternative> suggested;
};

struct costEstimate {
  int64_t live = 0, cached = 0, pages = 0;
};

struct searchAnswer {
  std::string query, content, versionRequested, versionNote, partialReason;
  int64_t requestedDepth = 0, pagesRead = 0;
  bool estimateOnly = false, responseTruncated = false;
  std::optional<costEstimate> cost;
  std::vector<searchResult> results;
};

void readResult(json::Reader& r, searchResult& s) {
  r.int64("position", s.position)
      .int64("display_rank", s.displayRank)
      .str("url", s.url)
      .str("title", s.title)
      .str("snippet", s.snippet)
      .boolean("official_match", s.officialMatch)
      .str("evidence_status", s.evidenceStatus)
      .str("content_status", s.contentStatus)
      .str("reason", s.reason)
      .str("excerpt", s.excerpt)
      .str("markdown", s.markdown)
      .boolean("truncated", s.truncated)
      .str("published_at", s.publishedAt)
      .str("updated_at", s.updatedAt);
  withObject(r, "documentation_version_hint", [&](json::Reader& hr, const json::Value&) {
    versionHint v;
    hr.str("status", v.status)
        .strings("labels", v.labels)
        .boolean("labels_truncated", v.labelsTruncated)
        .str("comparison", v.comparison)
        .str("url_source", v.urlSource)
        .str("final_url", v.finalURL);
    s.hint = std::move(v);
  });
  withObject(r, "suggested_alternative", [&](json::Reader& ar, const json::Value&) {
    alternative alt;
    ar.str("title", alt.title).str("url", alt.url);
    s.suggested = std::move(alt);
  });
}

std::optional<searchAnswer> decodeSearch(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return std::nullopt;
  searchAnswer a;
  json::Reader r(*doc);
  r.str("query", a.query)
      .str("content", a.content)
      .str("documentation_version_requested", a.versionRequested)
      .str("documentation_version_note", a.versionNote)
      .str("serp_partial_reason", a.partialReason)
      .int64("serp_requested_depth", a.requestedDepth)
      .boolean("estimate_only", a.estimateOnly)
      .int64("pages_read", a.pagesRead)
      .boolean("response_truncated", a.responseTruncated);
  withObject(r, "cost_estimate", [&](json::Reader& cr, const json::Value&) {
    costEstimate e;
    cr.int64("max_total_credits_live", e.live)
        .int64("max_total_credits_cached", e.cached)
        .int64("max_pages_to_read", e.pages);
    a.cost = e;
  });
  readObjects(r, r.array("results"), a.results, readResult);
  if (!r.ok()) return std::nullopt;
  return a;
}

std::string renderResult(const searchResult& s) {
  const int64_t rank = s.displayRank != 0 ? s.displayRank : s.position;
  std::string text = fmt::format("{}. {}{}\n   {}\n", rank, s.title,
                                 s.officialMatch ? " [official: caller-declared]" : "", s.url);
  if (s.hint) {
    const versionHint& h = *s.hint;
    text += fmt::format("   URL version hint: {}", spaced(h.status));
    if (!h.labels.empty()) text += fmt::format(" ({})", fmt::join(h.labels, ", "));
    if (h.labelsTruncated) text += "; additional URL labels omitted";
    if (!h.comparison.empty()) text += fmt::format("; {}", spaced(h.comparison));
    text += fmt::format(" [{}]\n", spaced(h.urlSource));
    if (!h.finalURL.empty()) text += fmt::format("   Final: {}\n", h.finalURL);
  }
  if (s.displayRank != 0 && s.position != 0 && s.displayRank != s.position) {
    text += fmt::format("   Google rank {}\n", s.position);
  }
  std::string dates;
  if (!s.publishedAt.empty()) dates += " published " + s.publishedAt;
  if (!s.updatedAt.empty()) dates += " updated " + s.updatedAt;
  if (!dates.empty()) text += fmt::format("  {} (as the page declares)\n", dates);
  if (!s.excerpt.empty()) {
    text += fmt::format("   {}\n", s.excerpt);
  } else if (!s.markdown.empty()) {
    text += fmt::format("{}\n", s.markdown);
  } else if (s.evidenceStatus == "snippet_only" && !s.snippet.empty()) {
    text += fmt::format("   [snippet only] {}\n", s.snippet);
  }
  if (!s.reason.empty() && s.excerpt.empty() && s.markdown.empty()) {
    text += fmt::format("   [{}: {}]\n", s.contentStatus, s.reason);
  }
  if (s.truncated) {
    text += fmt::format("   (truncated; read the whole page with: tessolvane page {})\n", s.url);
  }
  if (s.suggested && !s.suggested->url.empty()) {
    text += fmt::format("   Alternative: {} ({})\n", s.suggested->title, s.suggested->url);
  }
  text += "\n";
  return text;
}

// The four domain flags, in the order they are checked.
constexpr std::array<std::string_view, 4> domainFlags = {"include-domains", "exclude-domains",
                                                         "official-domains", "prefer-domains"};

struct intBound {
  std::string_view flag;
  std::string_view argument;
  int64_t low, high;
};
constexpr std::array<intBound, 4> intBounds = {{
    {"max-age", "max_age_seconds", 60, 86400},
    {"max-pages-to-read", "max_pages_to_read", 0, 30},
    {"max-total-bytes", "max_total_bytes", 8192, 262144},
    {"max-chars-per-result", "max_chars_per_result", 200, 32000},
}};

std::string underscored(std::string_view flag) {
  std::string name(flag);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace

const searchProfile& searchProfileDefaults() {
  static const searchProfile dataFeeds{
      {"github.com", "raw.githubusercontent.com", "gist.githubusercontent.com"},
      {"reddit.com", "quora.com", "pinterest.com"},
  };
  return dataFeeds;
}

base::Error runSearch(const base::Context& ctx, invocation& inv) {
  const std::string query = std::string(base::trimSpace(base::join(inv.args, " ")));
  if (query.empty()) {
    return usageError(
               "search needs a query, e.g. tessolvane search \"best running shoes\" --country GB")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("query", query);

  localeChoice locale = localeFlags(inv, true);
  if (locale.fail) return locale.fail->err();
  if (!locale.country.empty()) args.set("country", locale.country);
  if (!locale.language.empty()) args.set("language", locale.language);

  intFlagResult limit = inv.intFlag("limit");
  if (limit.fail) return limit.fail->err();
  if (limit.given) {
    if (limit.value < 1 || limit.value > 30) {
      return usageError("--limit must be between 1 and 30").err();
    }
    args.set("limit", limit.value);
  }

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

  for (std::string_view flag : domainFlags) {
    if (!inv.has(flag)) continue;
    std::vector<std::string> domains;
    for (std::string& piece : commaPieces(inv.flag(flag))) {
      if (!piece.empty()) domains.push_back(std::move(piece));
    }
    if (domains.empty() || domains.size() > 20) {
      return usageError("--{} needs between 1 and 20 comma-separated domains", flag).err();
    }
    args.set(underscored(flag), textList(domains));
  }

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
      std::string_view ext = piece;
      if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
      std::string bare = base::toLower(base::trimSpace(ext));
      if (bare.empty() || bare.size() > 10) {
        return usageError("--file-type takes bare extensions such as xml,gz,json").err();
      }
      types.push_back(std::move(bare));
    }
    if (types.size() > 10) return usageError("--file-type takes at most 10 extensions").err();
    args.set("file_types", textList(types));
  }

  if (inv.has("published-after")) {
    const std::string date(base::trimSpace(inv.flag("published-after")));
    if (!calendarDate(date)) {
      return usageError("--published-after must be a date as YYYY-MM-DD").err();
    }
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

  if (inv.boolFlag("prefer-official")) args.set("prefer_official", true);
  if (inv.boolFlag("estimate")) args.set("estimate_only", true);

  for (const intBound& b : intBounds) {
    intFlagResult n = inv.intFlag(b.flag);
    if (n.fail) return n.fail->err();
    if (!n.given) continue;
    if (n.value < b.low || n.value > b.high) {
      return usageError("--{} must be between {} and {}", b.flag, b.low, b.high).err();
    }
    args.set(std::string(b.argument), n.value);
  }

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "web_search", args, renderSearch);
}

bool renderSearch(const output& out, std::string_view data) {
  const std::optional<searchAnswer> decoded = decodeSearch(data);
  if (!decoded || decoded->query.empty()) return false;
  const searchAnswer& a = *decoded;

  if (a.estimateOnly) {
    std::string text =
        fmt::format("Query: {} (estimate only, nothing fetched or charged)\n", a.query);
    if (a.cost) {
      text += fmt::format(
          "Maximum cost: {} credits (results page live) or {} (from cache), including at most {} "
          "page reads.\n",
          a.cost->live, a.cost->cached, a.cost->pages);
    }
    out.printf(std::string_view(text));
    return true;
  }

  std::string text;
  if (a.content.empty() || a.content == "none") {
    text = fmt::format("Query: {} (search results only; no pages were read)\n\n", a.query);
  } else {
    text = fmt::format("Query: {} ({} pages read, as {})\n\n", a.query, a.pagesRead, a.content);
  }
  if (!a.partialReason.empty()) {
    text += fmt::format("Results collection incomplete: {} (requested depth {}).\n",
                        spaced(a.partialReason), a.requestedDepth);
  }
  if (!a.versionRequested.empty()) {
    text += fmt::format("Requested documentation version: {}\n", a.versionRequested);
  }
  if (!a.versionNote.empty()) text += fmt::format("{}\n\n", a.versionNote);
  for (const searchResult& s : a.results) text += renderResult(s);
  if (a.responseTruncated) {
    text +=
        "(answer cut to its byte budget; read a truncated page whole with tessolvane page "
        "<url>)\n";
  }
  out.printf(std::string_view(text));
  return true;
}

}  // namespace tessolvane
