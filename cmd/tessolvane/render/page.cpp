// The text forms of the answers of the page and URL commands: web_scrape, html_metadata_extractor,
// url_fetch, url_probe and aeo_readiness_check.
#include "cmd/tessolvane/render/page.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tessolvane/render/serp.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// ---- decoding helpers ----

bool jsonSpace(char c) {
  // These four characters are the whitespace that JSON allows between tokens, so a
  // locale-dependent test such as isspace would accept too much here.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns s.size() when nothing but whitespace is left, so a caller must check the bound before it
// indexes with the result.
size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && jsonSpace(s[i])) ++i;
  return i;
}

// The bytes of one member of the top-level object of a valid document, as the service wrote
// them (the last one when the key repeats), or nullopt when there is no such member.
std::optional<std::string_view> rawMember(std::string_view doc, std::string_view key) {
  // Walks the top level by hand, using the parser only to learn how long each name and value is.
  // Nested objects are stepped over whole, so a key of the same name deeper down cannot match.
  size_t i = skipSpace(doc, 0);
  if (i >= doc.size() || doc[i] != '{') return std::nullopt;
  i = skipSpace(doc, i + 1);
  std::optional<std::string_view> found;
  // An empty object skips the loop and gives nullopt, because found is still unset.
  while (i < doc.size() && doc[i] != '}') {
    auto name = json::parseFirst(doc.substr(i));
    // The name is compared in decoded form further down, so a key written with escapes still
    // matches its plain spelling.
    if (!name.ok() || !name->value.isString()) return std::nullopt;
    i = skipSpace(doc, i + name->consumed);
    if (i >= doc.size() || doc[i] != ':') return std::nullopt;
    i = skipSpace(doc, i + 1);
    auto value = json::parseFirst(doc.substr(i));
    if (!value.ok()) return std::nullopt;
    // The view points into doc and is usable only as long as those bytes live. The loop goes on
    // after a match, which is what lets a later duplicate replace an earlier one.
    if (name->value.text() == key) found = doc.substr(i, value->consumed);
    i = skipSpace(doc, i + value->consumed);
    // The comma is optional here because the caller has already had the whole document parsed;
    // this walk finds positions and does not validate the grammar again.
    if (i < doc.size() && doc[i] == ',') i = skipSpace(doc, i + 1);
  }
  return found;
}

}  // namespace

// ---- web_scrape ----

bool renderPage(const output& out, std::string_view data) {
  // Works in two stages: all fields are read first, and text is built only once the reads are
  // known to be good. Output happens in one call at the end, so an early return leaves nothing
  // half printed.
  auto doc = json::parse(data);
  if (!doc) return false;
  std::string url, finalURL, title, markdown, html, reason, browser, browserNote;
  int64_t status = 0;
  bool truncated = false;
  json::Reader r(*doc);
  r.str("url", url)
      .str("final_url", finalURL)
      .str("title", title)
      .str("markdown", markdown)
      .str("html", html)
      .str("reason", reason)
      .str("browser", browser)
      .str("browser_note", browserNote)
      .int64("status", status)
      .boolean("truncated", truncated);
  // One check covers the whole chain of reads. An absent member leaves its default, but one of the
  // wrong type, such as "status":"200", makes the reader fail. The URL is the one field that must
  // be there.
  if (!r.ok() || url.empty()) return false;

  std::string text = fmt::format("URL:    {}\n", url);
  if (!finalURL.empty() && finalURL != url) text += fmt::format("Final:  {}\n", finalURL);
  // Zero doubles as "no status in the answer", so the line is dropped; renderFetch differs and
  // prints its status even when it is 0.
  if (status != 0) text += fmt::format("Status: {}\n", status);
  text += fmt::format("Title:  {}\n", title);
  if (!reason.empty()) text += fmt::format("Reason: {}\n", reason);
  // A value outside this chain, or no value, prints no Read line instead of a guess at how the
  // page was read.
  if (browser == "used") {
    text += "Read:   in the browser\n";
  } else if (browser == "not_needed" || browser == "not_requested") {
    text += "Read:   directly (no browser)\n";
  } else if (browser == "not_available") {
    text += "Read:   directly; the browser could not help\n";
  }
  if (!browserNote.empty()) text += fmt::format("Note:   {}\n", browserNote);
  if (truncated) text += "(page content was truncated)\n";
  if (!markdown.empty()) text += fmt::format("\n{}\n", markdown);
  if (!html.empty()) text += fmt::format("\nHTML:\n{}\n", html);
  out.printf(std::string_view(text));
  return true;
}

// ---- html_metadata_extractor ----

bool renderExtract(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return false;
  std::string url, title, description, canonical, robots;
  int64_t words = 0, finalStatus = 0;
  bool truncated = false;
  // Pairs in a vector keep the order of the answer and take whatever level names it holds; the
  // choice of levels to show is made at printing time.
  std::vector<std::pair<std::string, std::vector<std::string>>> headings;
  size_t openGraph = 0, redirects = 0, links = 0, external = 0;
  json::Reader r(*doc);
  r.str("url", url)
      .str("title", title)
      .str("meta_description", description)
      .str("canonical", canonical)
      .str("robots_meta", robots)
      .int64("word_count", words)
      .boolean("truncated", truncated)
      .int64("final_status", finalStatus);
  // The level names are taken from the object itself, so each list is type-checked, even for
  // levels such as h4 that are never printed. A null level reads as an empty list.
  r.object("headings", [&](json::Reader& hr, const json::Value& obj) {
    for (const json::Member& m : obj.members()) {
      std::vector<std::string> list;
      hr.strings(m.first, list);
      headings.emplace_back(m.first, std::move(list));
    }
  });
  // Only the number of tags is printed. Reading each one into a throwaway string is still needed,
  // since it makes a tag with a non-string value fail the whole answer.
  r.object("open_graph", [&](json::Reader& og, const json::Value& obj) {
    for (const json::Member& m : obj.members()) {
      std::string tag;
      og.str(m.first, tag);
    }
    openGraph = obj.members().size();
  });
  // A type without fields lets the reader walk the redirects just to count them, while an element
  // that is not an object is still refused.
  struct empty {};
  std::vector<empty> hops;
  r.each("redirects", hops, [](json::Reader&, empty&) {});
  redirects = hops.size();
  // One flag per link gives both numbers on the Links line: the size is the total and the true
  // entries are the external ones.
  std::vector<bool> linkExternal;
  if (const json::Value* list = r.array("links")) {
    for (const json::Value& item : list->items()) {
      json::Reader lr(item);
      // A link that says nothing about being external counts as internal, so the flags true, false
      // and absent give "3 (1 external)".
      bool ext = false;
      lr.boolean("external", ext);
      if (!lr.ok()) {
        // Each item has a reader of its own, so its error must be handed to r; otherwise the check
        // after the loop would pass and a short count would be printed.
        r.fail(lr.firstError());
        break;
      }
      linkExternal.push_back(ext);
    }
  }
  if (!r.ok() || url.empty()) return false;
  links = linkExternal.size();
  for (bool ext : linkExternal) external += ext ? 1 : 0;

  std::string text = fmt::format("URL:          {}\n", url);
  // The redirect count hangs on the status line, so it is not shown when the final status is 0 or
  // absent. With both present the line reads "200 (after 2 redirects)".
  if (finalStatus != 0) {
    std::string status = std::to_string(finalStatus);
    if (redirects > 0) status += fmt::format(" (after {} redirects)", redirects);
    text += fmt::format("Status:       {}\n", status);
  }
  text += fmt::format("Title:        {}\n", title);
  // The limit of 160 includes the ellipsis: a description of 200 letters comes out as 157 letters
  // and "...". Runs of whitespace and line breaks shrink to one space, which keeps the field on
  // one line.
  text += fmt::format("Description:  {}\n", truncate(description, 160));
  text += fmt::format("Canonical:    {}\n", canonical);
  text += fmt::format("Robots:       {}\n", robots);
  text += fmt::format("Words:        {}\n", words);
  text += fmt::format("Links:        {} ({} external)\n", links, external);
  if (openGraph > 0) text += fmt::format("Open Graph:   {} tags\n", openGraph);
  // The order is fixed as h1, h2, h3, whatever order the answer used.
  for (std::string_view level : {"h1", "h2", "h3"}) {
    const std::vector<std::string>* list = nullptr;
    for (const auto& h : headings) {
      // There is no break, so if a level is listed twice the last list wins, the same rule as in
      // rawMember.
      if (h.first == level) list = &h.second;
    }
    if (list == nullptr || list->empty()) continue;
    text += fmt::format("{} ({}):\n", base::toUpper(level), list->size());
    // Ten headings are shown at most, while the count in the heading line is the full one: 12
    // headings give ten lines and "... 2 more", and exactly ten give no such line.
    for (size_t i = 0; i < list->size() && i < 10; ++i) {
      text += fmt::format("  {}\n", truncate((*list)[i], 100));
    }
    if (list->size() > 10) text += fmt::format("  ... {} more\n", list->size() - 10);
  }
  if (truncated) text += "(page content was truncated)\n";
  if (auto rendered = rawMember(data, "rendered"); rendered && *rendered != "null") {
    // If indenting fails, only this section is left out; the rest of the text is still printed.
    if (auto indented = json::indent(*rendered, "  "); indented.ok()) {
      text += fmt::format("\nRendered comparison:\n{}\n", *indented);
    }
  }
  out.printf(std::string_view(text));
  return true;
}

// ---- url_fetch ----

bool renderFetch(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return false;
  std::string url, finalURL, contentType, lastModified, etag, gzipError, bodySource, bodyEncoding,
      body;
  int64_t status = 0, bodyBytes = 0;
  bool gzip = false, truncated = false;
  json::Reader r(*doc);
  r.str("url", url)
      .str("final_url", finalURL)
      .int64("status", status)
      .str("content_type", contentType)
      .str("last_modified", lastModified)
      .str("etag", etag)
      .boolean("gzip", gzip)
      .str("gzip_error", gzipError)
      .str("body_source", bodySource)
      .str("body_encoding", bodyEncoding)
      .str("body", body)
      .int64("body_bytes", bodyBytes)
      .boolean("truncated", truncated);
  // Optional because zero is a real length here: "content_length":0 prints "Length: 0", while null
  // or an absent member prints no line.
  std::optional<int64_t> contentLength, decompressed;
  r.int64("content_length", contentLength).int64("decompressed_bytes", decompressed);
  if (!r.ok() || url.empty()) return false;

  std::string text = fmt::format("URL:    {}\n", url);
  if (!finalURL.empty() && finalURL != url) text += fmt::format("Final:  {}\n", finalURL);
  text += fmt::format("Status: {}\n", status);
  if (!contentType.empty()) text += fmt::format("Type:   {}\n", contentType);
  if (contentLength) text += fmt::format("Length: {}\n", *contentLength);
  if (!lastModified.empty()) text += fmt::format("Modified: {}\n", lastModified);
  if (gzip) {
    // The body is the decompressed text only when its source is "gzip". In the other branch the
    // reader is warned about that, and the error is added if one was given.
    if (bodySource == "gzip") {
      const std::string size =
          decompressed ? fmt::format("{} bytes decompressed", *decompressed) : "unknown size";
      text += fmt::format("Gzip:   yes ({}; body below is the decompressed prefix)\n", size);
    } else {
      text += "Gzip:   detected; body below is not a decompressed preview\n";
      if (!gzipError.empty()) text += fmt::format("Gzip error: {}\n", gzipError);
    }
  }
  if (!body.empty()) {
    // The size is the one the answer reports, not body.size(), because the body may be encoded:
    // "AAE=" in base64 is four characters but stands for 2 bytes.
    text += fmt::format("Body:   {} bytes, {}{}\n\n{}\n", bodyBytes, bodyEncoding,
                        truncated ? " (truncated; raise --bytes)" : "", body);
  }
  out.printf(std::string_view(text));
  return true;
}

// ---- url_probe ----

namespace {

struct probeRedirect {
  int64_t status = 0;
  std::string url, location;
};

// One row of the probe output. A non-empty error decides the form of the row, and the optional
// length keeps a size of 0 apart from an unknown one.
struct probeResult {
  std::string url, finalURL, contentType, contentEncoding, lastModified, xRobotsTag, error;
  std::vector<probeRedirect> redirects;
  int64_t status = 0;
  bool ok = false, compressed = false;
  std::optional<int64_t> contentLength;
};

// Fills every field except contentLength, which renderProbe reads with the same reader before it
// checks for errors. Failures stay in r, so the caller must test it.
void readProbeResult(json::Reader& r, probeResult& p) {
  r.str("url", p.url)
      .str("final_url", p.finalURL)
      .int64("status", p.status)
      .boolean("ok", p.ok)
      .str("content_type", p.contentType)
      .boolean("content_length_compressed", p.compressed)
      .str("content_encoding", p.contentEncoding)
      .str("last_modified", p.lastModified)
      .str("x_robots_tag", p.xRobotsTag)
      .str("error", p.error);
  r.each("redirects", p.redirects, [](json::Reader& rr, probeRedirect& h) {
    rr.int64("status", h.status).str("url", h.url).str("location", h.location);
  });
}

}  // namespace

bool renderProbe(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return false;
  int64_t requested = 0, answered = 0;
  std::vector<probeResult> results;
  json::Reader r(*doc);
  r.int64("requested", requested).int64("answered", answered);
  // Without a results list no rows are printed, but the closing line still is, as in "0 of 2
  // answered."
  if (const json::Value* list = r.array("results")) {
    for (const json::Value& item : list->items()) {
      json::Reader ir(item);
      probeResult p;
      readProbeResult(ir, p);
      ir.int64("content_length", p.contentLength);
      if (!ir.ok()) {
        // Passes the item's error up to r, which turns one bad result into a refusal of the whole
        // answer and not a silently shorter list.
        r.fail(ir.firstError());
        break;
      }
      results.push_back(std::move(p));
    }
  }
  // A probe of zero URLs is not a meaningful answer, so 0 is treated like a missing count.
  if (!r.ok() || requested == 0) return false;

  std::string text;
  for (const probeResult& p : results) {
    if (!p.error.empty()) {
      text += fmt::format("ERR  {}  {}\n", p.error, p.url);
    } else {
      std::string status = std::to_string(p.status);
      // Shows the first hop's status and the final one only. A chain of 301, 302 and then 200
      // reads "301->200"; the 302 appears in the redirect lines below the row.
      if (!p.redirects.empty())
        status = fmt::format("{}->{}", p.redirects.front().status, p.status);
      std::string size;
      if (p.contentLength) {
        size = p.compressed
                   ? fmt::format(" {}B {} (compressed)", *p.contentLength, p.contentEncoding)
                   : fmt::format(" {}B", *p.contentLength);
      }
      const std::string date = p.lastModified.empty() ? "" : " modified " + p.lastModified;
      text += fmt::format("{}  {}  {}{}{}\n", status, p.contentType, p.url, size, date);
      if (!p.xRobotsTag.empty()) text += fmt::format("  X-Robots-Tag: {}\n", p.xRobotsTag);
    }
    // Runs for failed results too, so that the hops made before the error can be seen.
    for (size_t i = 0; i < p.redirects.size(); ++i) {
      const probeRedirect& h = p.redirects[i];
      text += fmt::format("  redirect {}: {} -> {}\n", h.status, h.url, h.location);
    }
    if (!p.finalURL.empty() && p.finalURL != p.url)
      text += fmt::format("  final: {}\n", p.finalURL);
  }
  text += fmt::format("{} of {} answered.\n", answered, requested);
  out.printf(std::string_view(text));
  return true;
}

// ---- aeo_readiness_check ----

namespace {

// The allowed flag has three states: true, false, and unset when the answer gives no verdict for
// the agent, which is printed as "unknown".
struct readinessAgent {
  std::string agent, vendor, purpose, meaning;
  std::optional<bool> allowed;
};

struct readinessFinding {
  std::string code, fact, nextStep;
};

// The decoded answer, kept apart from its printing. Plain fields fall back to empty or zero when
// absent; the optional ones are those where absence changes which lines are printed.
struct readinessAnswer {
  std::string url, finalURL, verdict, verdictReason;
  int64_t status = 0;
  std::string robotsStatus;
  std::vector<readinessAgent> agents;
  int64_t words = 0, scripts = 0;
  std::string container;
  std::string publishedAt, updatedAt;
  std::string llmsStatus, llmsURL, llmsTitle;
  int64_t llmsLinks = 0;
  std::optional<std::vector<std::string>> types;
  int64_t jsonldErrors = 0;
  std::string newest;
  std::optional<int64_t> ageDays;
  std::vector<readinessFinding> findings;
};

// Checks types only. Whether the answer holds enough to print, namely a verdict, is decided by
// renderReadiness.
std::optional<readinessAnswer> decodeReadiness(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  readinessAnswer a;
  json::Reader r(*doc);
  r.str("url", a.url)
      .str("final_url", a.finalURL)
      .int64("status", a.status)
      .str("verdict", a.verdict)
      .str("verdict_reason", a.verdictReason);
  r.object("robots_txt", [&](json::Reader& rr) {
    rr.str("status", a.robotsStatus);
    if (const json::Value* list = rr.array("agents")) {
      for (const json::Value& item : list->items()) {
        json::Reader ar(item);
        readinessAgent g;
        ar.str("agent", g.agent).str("vendor", g.vendor).str("purpose", g.purpose);
        ar.str("meaning", g.meaning);
        ar.boolean("allowed", g.allowed);
        if (!ar.ok()) {
          // The error climbs from the agent's reader to the section's reader, and from there it
          // reaches the r.ok() check at the end. Returning leaves only this callback, so the later
          // sections are still visited.
          rr.fail(ar.firstError());
          return;
        }
        a.agents.push_back(std::move(g));
      }
    }
  });
  r.object("main_text", [&](json::Reader& mr) {
    mr.int64("words", a.words).str("container", a.container).int64("scripts", a.scripts);
  });
  r.object("dates", [&](json::Reader& dr) {
    dr.str("published_at", a.publishedAt).str("updated_at", a.updatedAt);
  });
  r.object("llms_txt", [&](json::Reader& lr) {
    lr.str("status", a.llmsStatus)
        .str("url", a.llmsURL)
        .str("title", a.llmsTitle)
        .int64("links", a.llmsLinks);
  });
  r.object("structured_data", [&](json::Reader& sr) {
    // An empty list and an absent one must stay distinct: the first means that nothing was found,
    // the second that nothing is known about the types.
    sr.strings("types", a.types).int64("jsonld_parse_errors", a.jsonldErrors);
  });
  r.object("freshness", [&](json::Reader& fr) {
    fr.str("newest", a.newest);
    fr.int64("age_days", a.ageDays);
  });
  r.each("findings", a.findings, [](json::Reader& fr, readinessFinding& f) {
    fr.str("code", f.code).str("fact", f.fact).str("next_step", f.nextStep);
  });
  if (!r.ok()) return std::nullopt;
  return a;
}

// The purpose as a heading: its first letter in upper case.
std::string purposeHeading(std::string_view purpose) {
  if (purpose.empty()) return "Agents";
  size_t len = 0;
  base::decodeCodePoint(purpose, 0, &len);
  return base::toUpper(purpose.substr(0, len)) + std::string(purpose.substr(len));
}

}  // namespace

bool renderReadiness(const output& out, std::string_view data) {
  const std::optional<readinessAnswer> decoded = decodeReadiness(data);
  // The verdict is the required field here; unlike the other renderers, this one does not insist
  // on a URL.
  if (!decoded || decoded->verdict.empty()) return false;
  const readinessAnswer& a = *decoded;

  std::string text = fmt::format("Verdict: {} \u2014 {}\n", a.verdict, a.verdictReason);
  text += fmt::format("URL:    {}\n", a.url);
  if (!a.finalURL.empty() && a.finalURL != a.url) text += fmt::format("Final:  {}\n", a.finalURL);
  text += fmt::format("Status: {}\n", a.status);
  text += fmt::format("Main text: {} words ({}); {} scripts\n", a.words, a.container, a.scripts);

  // Collecting the parts first lets the join place the comma, so one date alone has no stray
  // separator and no dates means no line.
  std::vector<std::string> dates;
  if (!a.publishedAt.empty()) dates.push_back("published " + a.publishedAt);
  if (!a.updatedAt.empty()) dates.push_back("updated " + a.updatedAt);
  if (!dates.empty()) text += fmt::format("Declared dates: {}\n", fmt::join(dates, ", "));

  if (a.llmsStatus == "found") {
    text += fmt::format("llms.txt: found ({} links)", a.llmsLinks);
    if (!a.llmsTitle.empty()) text += fmt::format(" \u2014 {}", a.llmsTitle);
    text += "\n";
  } else if (a.llmsStatus == "not_found") {
    text += "llms.txt: not found\n";
  } else if (a.llmsStatus == "unavailable") {
    text += "llms.txt: could not be checked\n";
  }

  // The JSON-LD error count sits inside this block, so it is not shown when the answer carries no
  // list of types.
  if (a.types) {
    if (a.types->empty()) {
      text += "Structured data: none found\n";
    } else {
      text += fmt::format("Structured data: {}\n", fmt::join(*a.types, ", "));
    }
    if (a.jsonldErrors > 0) {
      text += fmt::format("  {} JSON-LD block(s) are not valid JSON\n", a.jsonldErrors);
    }
  }
  // The age decides whether a date is shown, not the text of newest. "None found" also needs the
  // types list to be present, so an answer without structured data makes no claim about dates.
  if (a.ageDays) {
    text += fmt::format("Newest date: {} ({} days ago)\n", a.newest, *a.ageDays);
  } else if (a.types) {
    text += "Newest date: none found\n";
  }

  // Anything but "ok" counts as unread, including an absent status.
  if (a.robotsStatus != "ok") {
    text += "\nrobots.txt: could not be read; every agent below is unknown.\n";
  }
  // A heading is printed when the purpose changes from one agent to the next, so grouping relies
  // on the order of the answer: a purpose that returns later gets its heading again. Starting from
  // an empty string means leading agents without a purpose have no heading.
  std::string previous;
  for (const readinessAgent& g : a.agents) {
    if (g.purpose != previous) text += fmt::format("\n{}:\n", purposeHeading(g.purpose));
    previous = g.purpose;
    const char* verdict = !g.allowed ? "unknown" : *g.allowed ? "allowed" : "blocked";
    // The widths are counted in characters, not bytes, so an agent name with accented letters
    // still lines up.
    text += fmt::format("  {} {} {}\n", base::padRight(g.agent, 20), base::padRight(verdict, 8),
                        g.meaning);
  }

  if (!a.findings.empty()) {
    text += "\nFindings:\n";
    for (const readinessFinding& f : a.findings) {
      text += fmt::format("  Fact: {}\n", f.fact);
      if (!f.nextStep.empty()) text += fmt::format("  Next step: {}\n", f.nextStep);
    }
  }
  out.printf(std::string_view(text));
  return true;
}

}  // namespace tessolvane
