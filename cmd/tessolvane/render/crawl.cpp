// The text form of a site crawl's answer (also of a crawl kept as a saved run): the totals, the
// pages, the issues and the ready-made command to crawl the throttled pages again.
#include "cmd/tessolvane/render/crawl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/serp.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/rawjson.hpp"

namespace tessolvane {

namespace {

// ---- Reading the answer ----

struct crawlFinding {
  std::string field, suggestion;
};

// One page as far as the text needs it. The optional fields keep "not given" apart from zero,
// because a zero is printed and an absent value is not. A null page keeps all the defaults and so
// shows status 0 and no address.
struct crawlPage {
  std::string url;
  int64_t statusCode = 0;
  std::string title, h1, outcome;
  std::vector<std::string> issues;
  std::vector<crawlFinding> findings;
  std::optional<int64_t> loadTimeMs;
  bool hasContent = false;
  std::optional<int64_t> wordCount;
  std::optional<int64_t> images;
};

// Does not report failure itself: a field of the wrong type is remembered by the reader, and the
// caller has to check ok() afterwards.
void readPage(json::Reader& r, crawlPage& p) {
  r.str("url", p.url)
      .int64("status_code", p.statusCode)
      .str("title", p.title)
      .str("h1", p.h1)
      .strings("issues", p.issues)
      .str("outcome", p.outcome);
  r.each("findings", p.findings, [](json::Reader& fr, crawlFinding& f) {
    fr.str("field", f.field).str("suggestion", f.suggestion);
  });
  r.int64("load_time_ms", p.loadTimeMs);
  // Whether there was a content object decides if pageBlock prints the detail line at all, so it
  // is kept apart from the values inside.
  p.hasContent = r.object("content", [&](json::Reader& cr) {
    cr.int64("word_count", p.wordCount);
    cr.object("images", [&](json::Reader& ir) {
      // Starting from 0 makes an images object without a total count as "0 images", while a page
      // without the object leaves p.images unset and prints nothing about images.
      int64_t total = 0;
      ir.int64("total", total);
      p.images = total;
    });
  });
}

struct crawlNote {
  std::string code, message;
};

// The decoded answer, filled completely by readCrawl before anything is printed. The has... flags
// record that an object was there, which its default values alone could not show.
struct crawlAnswer {
  std::string baseDomain, status;
  int64_t attempted = 0, crawled = 0, failed = 0, brokenLinks = 0;
  // Pairs in the order of the answer rather than a map, so that kinds with equal counts keep that
  // order when they are sorted for printing.
  std::vector<std::pair<std::string, int64_t>> issuesSummary;
  // Its presence, not its value, selects the two-line header in renderCrawlOf; a null or missing
  // "pages_fetched" gives the one-line form.
  std::optional<int64_t> fetched;
  int64_t htmlAudited = 0, redirected = 0, rateLimited = 0, accessRefused = 0;
  std::vector<crawlNote> notes;
  bool hasCoverage = false, coverageComplete = false;
  std::string coverageMessage;
  std::vector<std::string> retryURLs;
  int64_t retryWait = 0;
  std::string startURL;
  std::vector<crawlPage> pages;
  std::vector<crawlIssueGroup> groups;
  bool hasHealth = false;
  std::optional<int64_t> healthScore;
  int64_t pagesScored = 0;
};

// The pages, read one at a time from their raw bytes: a crawl's answer can be tens of megabytes,
// and a decoded whole would take several times that. False when they do not read (a page that
// is neither an object nor null, or a field of another type).
bool readPages(std::string_view raw, std::vector<crawlPage>& pages) {
  // The scan only finds where each element lies in the raw text; decoding happens in the loop,
  // where each decoded page is dropped before the next is parsed.
  auto items = mcpclient::rawjson::scanArray(raw);
  if (!items.ok()) return false;
  pages.reserve(items->size());
  for (std::string_view item : *items) {
    auto page = json::parse(item);
    if (!page.ok()) return false;
    json::Reader pr(*page);
    crawlPage p;
    // The first check keeps readPage away from an element the reader has already refused, such as
    // a string. The second catches fields of the wrong type that readPage came across.
    if (pr.ok()) readPage(pr, p);
    if (!pr.ok()) return false;
    pages.push_back(std::move(p));
  }
  return true;
}

// The answer, or none when it does not read as a crawl (or has no "pages").
std::optional<crawlAnswer> readCrawl(std::string_view data) {
  auto top = mcpclient::rawjson::scanObject(data);
  if (!top.ok() || top->null) return std::nullopt;
  const std::string_view* pages = top->find("pages");
  // A null in place of the list means this is not a crawl, whereas a null element within the list
  // is accepted as an empty page.
  if (pages == nullptr || mcpclient::rawjson::isNull(*pages)) return std::nullopt;
  // Every member but the pages is decoded as a whole; they are small.
  const json::Value obj = mcpclient::rawjson::membersOf(
      *top, {"base_domain", "pages_attempted", "pages_crawled", "pages_failed", "status",
             "broken_links_count", "pages_html_audited", "pages_redirected", "pages_rate_limited",
             "pages_access_refused", "pages_fetched", "issues_summary", "notes", "coverage",
             "retry", "scope", "issue_groups", "health"});
  crawlAnswer a;
  // One unreadable page rejects the whole answer; the pages read up to then are dropped with it.
  if (!readPages(*pages, a.pages)) return std::nullopt;
  // Errors gather in this reader across all the reads below and are looked at once, at the end.
  // Until then the fields may be only partly filled and must not be used.
  json::Reader r(obj);
  r.str("base_domain", a.baseDomain)
      .int64("pages_attempted", a.attempted)
      .int64("pages_crawled", a.crawled)
      .int64("pages_failed", a.failed)
      .str("status", a.status)
      .int64("broken_links_count", a.brokenLinks)
      .int64("pages_html_audited", a.htmlAudited)
      .int64("pages_redirected", a.redirected)
      .int64("pages_rate_limited", a.rateLimited)
      .int64("pages_access_refused", a.accessRefused);
  r.int64("pages_fetched", a.fetched);

  // The keys here are issue names not known in advance, so the members are walked by hand instead
  // of being read by name.
  if (const json::Value* summary = r.object("issues_summary")) {
    for (const json::Member& m : summary->members()) {
      if (m.second.isNull()) continue;
      // asInt64 gives no value for a number such as 1.5, so fractions and non-numbers end in the
      // same failure.
      auto n = m.second.isNumber() ? m.second.asInt64() : std::nullopt;
      if (!n) {
        // Marks the shared reader as failed, which makes the final check reject the answer; the
        // break alone would let it through with a shortened list.
        r.fail("issues_summary: not an integer");
        break;
      }
      a.issuesSummary.emplace_back(m.first, *n);
    }
  }
  r.each("notes", a.notes,
         [](json::Reader& nr, crawlNote& n) { nr.str("code", n.code).str("message", n.message); });
  a.hasCoverage = r.object("coverage", [&](json::Reader& cr) {
    cr.boolean("complete", a.coverageComplete).str("message", a.coverageMessage);
  });
  r.object("retry", [&](json::Reader& rr) {
    rr.strings("urls", a.retryURLs).int64("wait_seconds", a.retryWait);
  });
  r.object("scope", [&](json::Reader& sr) { sr.str("start_url", a.startURL); });
  r.each("issue_groups", a.groups, [](json::Reader& gr, crawlIssueGroup& g) {
    gr.str("code", g.Code)
        .str("problem", g.Problem)
        .str("severity", g.Severity)
        .int64("pages_affected", g.PagesAffected);
  });
  a.hasHealth = r.object("health", [&](json::Reader& hr) {
    hr.int64("score", a.healthScore);
    hr.int64("pages_scored", a.pagesScored);
  });
  // The one place where any wrong type met above turns into "not a crawl".
  if (!r.ok()) return std::nullopt;
  return a;
}

// ---- Printing it ----

std::string pageBlock(const crawlPage& p) {
  std::string suffix;
  if (!p.issues.empty()) suffix = fmt::format("  [{} issues]", p.issues.size());
  // These two outcomes add no words; any other, also one not known here, is shown with its
  // underscores turned into spaces.
  if (!p.outcome.empty() && p.outcome != "audited" && p.outcome != "http_error") {
    std::string words = p.outcome;
    std::replace(words.begin(), words.end(), '_', ' ');
    suffix += "  (" + words + ")";
  }
  std::string text = fmt::format("  {:3}  {}{}\n", p.statusCode, p.url, suffix);
  if (p.hasContent) {
    std::vector<std::string> parts;
    if (!p.title.empty()) parts.push_back(truncate(p.title, 60));
    // Only the absence of an H1 is worth a word; its text is never printed.
    if (p.h1.empty()) parts.emplace_back("no H1");
    if (p.wordCount) parts.push_back(fmt::format("{} words", *p.wordCount));
    if (p.images) parts.push_back(fmt::format("{} images", *p.images));
    if (p.loadTimeMs) parts.push_back(fmt::format("{} ms", *p.loadTimeMs));
    text += fmt::format("       {}\n", fmt::join(parts, " \u00b7 "));
  }
  // Takes the first title finding that has a suggestion, passing over empty ones, and then stops
  // so that later suggestions are not printed too.
  for (const crawlFinding& f : p.findings) {
    if (f.field == "title" && !f.suggestion.empty()) {
      text += fmt::format("       suggested title: {}\n", f.suggestion);
      break;
    }
  }
  return text;
}

// The ready-made command to crawl the throttled pages again; a crawl kept with a project keeps
// its project (the id has passed the project id rule, so it needs no quoting).
std::string retryBlock(const crawlAnswer& a, std::string_view project) {
  const std::string wait =
      a.retryWait > 0 ? fmt::format(" (the site asked for {}s)", a.retryWait) : std::string();
  // The placeholder goes through shellQuote like a real address; unquoted, its angle brackets
  // would be read by the shell as redirections.
  const std::string start = a.startURL.empty() ? std::string("<url>") : a.startURL;
  std::vector<std::string> urls;
  urls.reserve(a.retryURLs.size());
  for (const std::string& u : a.retryURLs) {
    std::string escaped;
    for (char c : u) {
      if (c == ',') {
        escaped += "%2C";
      } else {
        escaped += c;
      }
    }
    urls.push_back(std::move(escaped));
  }
  const std::string keep = project.empty() ? std::string() : " --project " + std::string(project);
  // The list is joined first and quoted afterwards as one piece, so the shell passes it on as a
  // single argument.
  return fmt::format(
      "\n{} URL(s) could not be audited and can be crawled again{}:\n  tessolvane crawl {} --urls "
      "{}{}\n",
      a.retryURLs.size(), wait, shellQuote(start),
      shellQuote(fmt::format("{}", fmt::join(urls, ","))), keep);
}

}  // namespace

// Inside single quotes a POSIX shell takes every character literally, "$" and backslash included,
// so the quote itself is the only one to handle. It closes the string, adds an escaped quote and
// opens a new one: it's becomes 'it'\''s'. Empty text gives '' and so still counts as an argument.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// The total adds up pages per kind, so a page with two kinds of issue counts twice. Severities
// outside the four named ones count in the total but not in the brackets: 3 critical, 1 notice and
// 2 info give "6 page issues (3 critical, 1 notice)".
void renderIssueGroups(const output& out, const std::vector<crawlIssueGroup>& groups) {
  static constexpr std::string_view severities[] = {"critical", "error", "warning", "notice"};
  int64_t sums[4] = {0, 0, 0, 0};
  int64_t total = 0;
  for (const crawlIssueGroup& g : groups) {
    total += g.PagesAffected;
    for (size_t i = 0; i < 4; ++i) {
      if (g.Severity == severities[i]) sums[i] += g.PagesAffected;
    }
  }
  std::vector<std::string> known;
  for (size_t i = 0; i < 4; ++i) {
    if (sums[i] > 0) known.push_back(fmt::format("{} {}", sums[i], severities[i]));
  }
  std::string text = fmt::format("\nIssues by type: {} kinds, {} page issues ({})\n", groups.size(),
                                 total, fmt::join(known, ", "));
  // Groups keep the order of the answer. The widths line up the columns: 8 fits "critical", and
  // "page" is padded to the length of "pages".
  for (const crawlIssueGroup& g : groups) {
    text += fmt::format("  {} {:4} {}  {}\n", base::padRight(g.Severity, 8), g.PagesAffected,
                        base::padRight(g.PagesAffected == 1 ? "page" : "pages", 5),
                        truncate(g.Problem, 90));
  }
  out.printf(std::string_view(text));
}

bool renderCrawlOf(const output& out, std::string_view data, std::string_view project) {
  // Everything is read before the first print, which is what lets a false result promise that
  // nothing was printed.
  auto read = readCrawl(data);
  if (!read) return false;
  crawlAnswer& a = *read;

  std::string text;
  if (a.fetched) {
    text += fmt::format("Crawl of {}: {} URLs attempted, {} fetched (status {})\n", a.baseDomain,
                        a.attempted, *a.fetched, a.status);
    text += fmt::format(
        "  {} audited as HTML, {} redirects, {} rate limited, {} access refused, {} failed; {} "
        "broken links\n",
        a.htmlAudited, a.redirected, a.rateLimited, a.accessRefused, a.failed, a.brokenLinks);
  } else {
    text +=
        fmt::format("Crawl of {}: {} of {} pages crawled, {} failed, {} broken links (status {})\n",
                    a.baseDomain, a.crawled, a.attempted, a.failed, a.brokenLinks, a.status);
  }
  if (a.hasHealth) {
    // A score without any scored page behind it means nothing, so it is treated like a missing
    // one.
    if (!a.healthScore || a.pagesScored < 1) {
      text += "  Health: not assessed (no page could be scored)\n";
    } else {
      text += fmt::format("  Health: {}/100 over {} {} Google can index\n", *a.healthScore,
                          a.pagesScored, a.pagesScored == 1 ? "page" : "pages");
    }
  }
  if (a.hasCoverage && !a.coverageComplete && !a.coverageMessage.empty()) {
    text += fmt::format("  Partial coverage: {}\n", a.coverageMessage);
  }
  for (const crawlPage& p : a.pages) text += pageBlock(p);
  // renderIssueGroups prints by itself, so the text gathered so far has to go out first to stay
  // above it. Clearing it keeps the header and pages from being printed again at the end.
  out.printf(std::string_view(text));
  text.clear();

  // The groups are preferred, and the plain counts only stand in when there are none, so the same
  // issues are not listed twice.
  if (!a.groups.empty()) {
    renderIssueGroups(out, a.groups);
  } else if (!a.issuesSummary.empty()) {
    // Largest count first; the stable sort leaves equal counts in the order of the answer.
    std::stable_sort(a.issuesSummary.begin(), a.issuesSummary.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    text += "\nIssues:\n";
    for (const auto& [name, count] : a.issuesSummary) {
      text += fmt::format("  {:4}  {}\n", count, name);
    }
  }
  if (!a.notes.empty()) {
    text += "\nNotes:\n";
    for (const crawlNote& n : a.notes) text += fmt::format("  {}: {}\n", n.code, n.message);
  }
  if (!a.retryURLs.empty()) text += retryBlock(a, project);
  if (!text.empty()) out.printf(std::string_view(text));
  return true;
}

bool renderCrawl(const output& out, std::string_view data) {
  return renderCrawlOf(out, data, {});
}

}  // namespace tessolvane
