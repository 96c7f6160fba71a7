// The text form of a web_search answer: the query, how the pages were read, and each result with
// its version hint, dates and excerpt.
#include "cmd/tessolvane/render/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// Makes a token from the answer readable, so "version_match" becomes "version match"; the
// parameter is a copy, so the caller's string stays as it was.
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

// A rank of 0 stands for "not given", and hint and suggested stay empty unless the answer holds
// their objects; renderResult relies on both to leave lines out.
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

// The cost is decoded for any answer that carries it but printed only when estimateOnly is set.
struct searchAnswer {
  std::string query, content, versionRequested, versionNote, partialReason;
  int64_t requestedDepth = 0, pagesRead = 0;
  bool estimateOnly = false, responseTruncated = false;
  std::optional<costEstimate> cost;
  std::vector<searchResult> results;
};

// Has no return value: a field of the wrong type, also inside the nested objects, is recorded by
// the reader and found by the single ok() check in decodeSearch.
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
  // The hint is filled in a local and assigned inside the callback, so s.hint has a value only
  // when the object was there, even if that object held nothing but a status.
  r.object("documentation_version_hint", [&](json::Reader& hr) {
    versionHint v;
    hr.str("status", v.status)
        .strings("labels", v.labels)
        .boolean("labels_truncated", v.labelsTruncated)
        .str("comparison", v.comparison)
        .str("url_source", v.urlSource)
        .str("final_url", v.finalURL);
    s.hint = std::move(v);
  });
  r.object("suggested_alternative", [&](json::Reader& ar) {
    alternative alt;
    ar.str("title", alt.title).str("url", alt.url);
    s.suggested = std::move(alt);
  });
}

// Reads everything first and checks once at the end, so one mistyped field anywhere below gives
// nullopt instead of an answer with silent gaps.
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
  r.object("cost_estimate", [&](json::Reader& cr) {
    costEstimate e;
    cr.int64("max_total_credits_live", e.live)
        .int64("max_total_credits_cached", e.cached)
        .int64("max_pages_to_read", e.pages);
    a.cost = e;
  });
  r.each("results", a.results, readResult);
  if (!r.ok()) return std::nullopt;
  return a;
}

std::string renderResult(const searchResult& s) {
  // The display rank wins and the position is the fallback: display rank 1 with position 4 is
  // numbered "1.", display rank 0 with position 2 is numbered "2.".
  const int64_t rank = s.displayRank != 0 ? s.displayRank : s.position;
  std::string text = fmt::format("{}. {}{}\n   {}\n", rank, s.title,
                                 s.officialMatch ? " [official: caller-declared]" : "", s.url);
  if (s.hint) {
    const versionHint& h = *s.hint;
    text += fmt::format("   URL version hint: {}", spaced(h.status));
    if (!h.labels.empty()) text += fmt::format(" ({})", fmt::join(h.labels, ", "));
    if (h.labelsTruncated) text += "; additional URL labels omitted";
    if (!h.comparison.empty()) text += fmt::format("; {}", spaced(h.comparison));
    // Ends the line begun with the status, so optional parts have to be added before it. The
    // brackets are printed even without a source, as in "unknown []".
    text += fmt::format(" [{}]\n", spaced(h.urlSource));
    if (!h.finalURL.empty()) text += fmt::format("   Final: {}\n", h.finalURL);
  }
  // Printed only when both ranks are known and differ; with display rank 1 and position 4 it reads
  // "Google rank 4", with 5 and 5 it is left out.
  if (s.displayRank != 0 && s.position != 0 && s.displayRank != s.position) {
    text += fmt::format("   Google rank {}\n", s.position);
  }
  std::string dates;
  if (!s.publishedAt.empty()) dates += " published " + s.publishedAt;
  if (!s.updatedAt.empty()) dates += " updated " + s.updatedAt;
  // Each part of dates starts with a space, so the two spaces here make the same three-column
  // indent as the other lines.
  if (!dates.empty()) text += fmt::format("  {} (as the page declares)\n", dates);
  // At most one body is shown, in the order excerpt, markdown, snippet. The snippet also needs the
  // "snippet_only" status, so a result with neither text nor that status shows no body. Markdown
  // is not indented.
  if (!s.excerpt.empty()) {
    text += fmt::format("   {}\n", s.excerpt);
  } else if (!s.markdown.empty()) {
    text += fmt::format("{}\n", s.markdown);
  } else if (s.evidenceStatus == "snippet_only" && !s.snippet.empty()) {
    text += fmt::format("   [snippet only] {}\n", s.snippet);
  }
  // The reason explains why page text is absent, so an excerpt or markdown suppresses it. A
  // snippet does not: a blocked page can show its snippet and then "[blocked: robots disallow]".
  if (!s.reason.empty() && s.excerpt.empty() && s.markdown.empty()) {
    text += fmt::format("   [{}: {}]\n", s.contentStatus, s.reason);
  }
  if (s.truncated) {
    text += fmt::format("   (truncated; read the whole page with: tessolvane page {})\n", s.url);
  }
  // An alternative without an address is dropped even when it has a title.
  if (s.suggested && !s.suggested->url.empty()) {
    text += fmt::format("   Alternative: {} ({})\n", s.suggested->title, s.suggested->url);
  }
  // The blank line belongs to the result, so renderSearch can append results one after another
  // without a separator.
  text += "\n";
  return text;
}

}  // namespace

// The text is built in full and printed in one call after the checks, which is what keeps output
// empty when this returns false.
bool renderSearch(const output& out, std::string_view data) {
  const std::optional<searchAnswer> decoded = decodeSearch(data);
  if (!decoded || decoded->query.empty()) return false;
  const searchAnswer& a = *decoded;

  // Has to come before the ordinary heading: an estimate returns here, so results or content in
  // the same answer are ignored. Without a cost object only the query line is printed.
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
  // A missing content field decodes to an empty string and is treated like "none"; pagesRead is
  // not shown in that case.
  if (a.content.empty() || a.content == "none") {
    text = fmt::format("Query: {} (search results only; no pages were read)\n\n", a.query);
  } else {
    text = fmt::format("Query: {} ({} pages read, as {})\n\n", a.query, a.pagesRead, a.content);
  }
  // The raw reason goes through spaced, so "google_page_2_failed" with depth 20 reads "google page
  // 2 failed (requested depth 20)".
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
