/*
 * Renders two JSON answers as text: keywords grouped into pages and topics, and the history of
 * credits spent. As a decoder fills the structs, figures that may be unknown stay optional, so
 * that "not known" is never shown as zero. A renderer returns false before printing when decoding
 * fails or when its one required figure is absent: "pages" for clusters, "credits_used" for
 * credits. Otherwise it collects the text in one string and prints it once at the end.
 */
#include "cmd/tessolvane/render/clusters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// ---- keyword_clusters ----

struct clusterKeyword {
  std::string keyword;
  std::optional<int64_t> volume;
  std::optional<int64_t> difficulty;
  std::optional<int64_t> shared;  // top-10 pages shared with the page's main keyword
  std::string status;             // "NO_VOLUME": fewer than 10 searches a month
};

struct yourSite {
  int64_t position = 0;
  std::string url;
};

struct clusterPage {
  std::string main;
  // The text helpers take the first entry to be the main keyword. The list may be empty.
  std::vector<clusterKeyword> keywords;
  // The total for the whole page, separate from the figure of its main keyword.
  std::optional<int64_t> volume;
  std::optional<yourSite> yours;
};

struct clusterTopic {
  std::string word;
  clusterPage pillar;
  // Does not include the pillar, so the topic has one page more than this list.
  std::vector<clusterPage> pages;
  std::optional<int64_t> volume;
};

struct notGrouped {
  std::string keyword, reason;
};

struct clustersAnswer {
  std::string answer, country, language;
  int64_t keywords = 0;
  // Optional so that an answer without the field can be told from one with 0 pages: the first is
  // refused, the second is printed.
  std::optional<int64_t> pages;
  std::vector<clusterTopic> topics;
  std::vector<clusterPage> singlePages;
  std::vector<notGrouped> notGroupedKeywords;
  std::vector<std::string> notes;
  std::string receipt, runID;
};

// Reads the pillar, the other pages of a topic and the single pages alike. Its signature fits the
// callback of each(), so it can be passed there directly.
void readPage(json::Reader& r, clusterPage& p) {
  r.str("main_keyword", p.main);
  r.int64("search_volume", p.volume);
  r.each("keywords", p.keywords, [](json::Reader& kr, clusterKeyword& k) {
    kr.str("keyword", k.keyword).str("figures_status", k.status);
    kr.int64("search_volume", k.volume);
    kr.int64("keyword_difficulty", k.difficulty);
    kr.int64("shared_with_main", k.shared);
  });
  r.object("your_site", [&](json::Reader& yr) {
    // Built locally and moved in, so p.yours has a value just when the answer has a "your_site"
    // object.
    yourSite y;
    yr.int64("position", y.position).str("url", y.url);
    p.yours = std::move(y);
  });
}

std::optional<clustersAnswer> decodeClusters(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  clustersAnswer a;
  json::Reader r(*doc);
  r.str("answer", a.answer)
      .str("country", a.country)
      .str("language", a.language)
      .int64("keywords", a.keywords)
      .strings("notes", a.notes)
      .str("receipt", a.receipt)
      .str("run_id", a.runID);
  r.int64("pages", a.pages);
  r.each("topics", a.topics, [](json::Reader& tr, clusterTopic& t) {
    tr.str("word", t.word);
    tr.int64("search_volume", t.volume);
    tr.object("pillar", [&](json::Reader& pr) { readPage(pr, t.pillar); });
    tr.each("pages", t.pages, readPage);
  });
  r.each("single_pages", a.singlePages, readPage);
  r.each("not_grouped", a.notGroupedKeywords, [](json::Reader& nr, notGrouped& n) {
    nr.str("keyword", n.keyword).str("reason", n.reason);
  });
  if (!r.ok()) return std::nullopt;
  return a;
}

// "1,200/mo", or "searches not known" when the figure is absent.
std::string searchesText(const std::optional<int64_t>& volume) {
  // Tests for a missing value, not for zero: a known 0 prints as "0/mo".
  if (!volume) return "searches not known";
  return linkCount(*volume) + "/mo";
}

std::string keywordSearches(const clusterKeyword& k) {
  // The status counts just when the volume is missing; a keyword with a volume of 50 shows "50/mo"
  // whatever its status.
  if (!k.volume && k.status == "NO_VOLUME") return "fewer than 10 searches/mo";
  return searchesText(k.volume);
}

// The searches shown in brackets after a page's main keyword.
std::string pageSearches(const clusterPage& p) {
  if (p.keywords.empty()) return searchesText(p.volume);
  if (p.keywords.size() == 1) {
    // With one keyword the page total would repeat its figure, so one of them is shown: the total
    // if known, else the keyword's own.
    return p.volume ? searchesText(p.volume) : keywordSearches(p.keywords.front());
  }
  if (!p.volume) return keywordSearches(p.keywords.front());
  // A main keyword with 1,200 searches on a page of 4 keywords and 3,000 in total gives "1,200/mo;
  // the page 3,000/mo across its 4 keywords".
  return fmt::format("{}; the page {} across its {} keywords", keywordSearches(p.keywords.front()),
                     searchesText(p.volume), p.keywords.size());
}

// Writes the page's line and then one line for each further keyword, four spaces deeper than the
// given indent.
void appendPage(std::string& b, std::string_view indent, std::string_view label,
                const clusterPage& p) {
  auto o = std::back_inserter(b);
  fmt::format_to(o, "{}{}{} ({})", indent, label, p.main, pageSearches(p));
  if (p.yours) fmt::format_to(o, " \u00b7 your site #{}", p.yours->position);
  b += '\n';
  // The first keyword is the main keyword, already named above.
  for (size_t i = 1; i < p.keywords.size(); ++i) {
    const clusterKeyword& k = p.keywords[i];
    std::string shared;
    // The comma belongs to this piece, so an unknown figure leaves no stray comma in the brackets.
    // A known 0 is still printed.
    if (k.shared) shared = fmt::format(", {} of 10 top pages shared", *k.shared);
    fmt::format_to(o, "{}    + {} ({}{})\n", indent, k.keyword, keywordSearches(k), shared);
  }
}

// ---- credit_history ----

struct toolCredits {
  std::string name;
  int64_t credits = 0, charges = 0;
};

struct creditEntry {
  std::optional<base::Time> at;  // none when the entry names no time
  std::string name, subject;
  int64_t credits = 0, charges = 0;
};

struct creditHistory {
  std::string from, to;
  int64_t days = 0;
  // renderCreditHistory refuses an answer without this figure, while a history with 0 credits used
  // is printed.
  std::optional<int64_t> creditsUsed;
  int64_t itemisedCredits = 0, notItemised = 0, charges = 0, creditsRemaining = 0;
  std::vector<toolCredits> byTool;
  std::vector<creditEntry> entries;
  // May be larger than the number of entries received; the renderer uses it to say how many more
  // there are.
  int64_t entriesTotal = 0;
  std::string note;
};

std::optional<creditHistory> decodeCreditHistory(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  creditHistory h;
  json::Reader r(*doc);
  r.str("from", h.from)
      .str("to", h.to)
      .int64("days", h.days)
      .int64("itemised_credits", h.itemisedCredits)
      .int64("not_itemised", h.notItemised)
      .int64("charges", h.charges)
      .int64("credits_remaining", h.creditsRemaining)
      .int64("entries_total", h.entriesTotal)
      .str("note", h.note);
  r.int64("credits_used", h.creditsUsed);
  r.each("by_tool", h.byTool, [](json::Reader& tr, toolCredits& t) {
    tr.str("name", t.name).int64("credits", t.credits).int64("charges", t.charges);
  });
  r.each("entries", h.entries, [](json::Reader& er, creditEntry& e) {
    er.str("name", e.name)
        .str("subject", e.subject)
        .int64("credits", e.credits)
        .int64("charges", e.charges);
    // Read last and into an optional, so the early returns skip nothing else. An entry without a
    // time is kept and shown with "-", but a time that is present and malformed rejects the whole
    // history.
    std::optional<std::string> text;
    er.str("at", text);
    if (!text) return;
    auto t = base::parseRFC3339(*text);
    if (!t.ok()) {
      er.fail("entry time " + base::quote(*text) + " is not RFC 3339");
      return;
    }
    e.at = *t;
  });
  if (!r.ok()) return std::nullopt;
  return h;
}

// "1 credit", "0 credits", "1,200 credits".
std::string counted(int64_t n, std::string_view singular, std::string_view plural) {
  // Just exactly 1 takes the singular; 0 takes the plural.
  return fmt::format("{} {}", linkCount(n), n == 1 ? singular : plural);
}

constexpr size_t newestShown = 15;

}  // namespace

bool renderClusters(const output& out, std::string_view data) {
  auto decoded = decodeClusters(data);
  if (!decoded || !decoded->pages) return false;
  const clustersAnswer& a = *decoded;

  std::string b;
  auto o = std::back_inserter(b);
  fmt::format_to(o, "Keyword strategy for {} keywords [{}/{}]\n{}\n", a.keywords, a.country,
                 a.language, a.answer);
  for (const auto& t : a.topics) {
    // The 1 added is the pillar: with two pages in the list the topic line says 3 pages.
    fmt::format_to(o, "\nTopic: {} \u00b7 {} pages that all hold {} \u00b7 {}\n", t.pillar.main,
                   t.pages.size() + 1, base::quote(t.word), searchesText(t.volume));
    appendPage(b, "  ", "Pillar page: ", t.pillar);
    for (const auto& p : t.pages) appendPage(b, "  ", "Page: ", p);
  }
  if (!a.singlePages.empty()) {
    b += "\nPages of their own\n";
    for (const auto& p : a.singlePages) appendPage(b, "  ", "Page: ", p);
  }
  if (!a.notGroupedKeywords.empty()) {
    b += "\nNot grouped\n";
    for (const auto& n : a.notGroupedKeywords) fmt::format_to(o, "  {}: {}\n", n.keyword, n.reason);
  }
  for (const auto& n : a.notes) fmt::format_to(o, "Note: {}\n", n);
  // Trimming serves just the test, so a receipt of blanks is skipped while any other is printed as
  // it came.
  if (!base::trimSpace(a.receipt).empty()) fmt::format_to(o, "\n{}\n", a.receipt);
  out.printf(std::string_view(b));
  return true;
}

bool renderCreditHistory(const output& out, std::string_view data) {
  auto decoded = decodeCreditHistory(data);
  if (!decoded || !decoded->creditsUsed) return false;
  const creditHistory& h = *decoded;

  std::string b;
  auto o = std::back_inserter(b);
  fmt::format_to(o, "Credit history {} to {} (UTC, last {} days)\n", h.from, h.to, h.days);
  // Without unlisted credits one sentence covers everything. Otherwise the text splits the amount:
  // 100 used, 80 itemised and 20 not gives "100 credits used; 80 of them in" the listed charges,
  // then "The other 20 credits". The three figures are taken from the answer and not recomputed
  // here.
  if (h.notItemised < 1) {
    fmt::format_to(
        o, "{} used in {}. Balance now: {}.\n", counted(*h.creditsUsed, "credit", "credits"),
        counted(h.charges, "charge", "charges"), counted(h.creditsRemaining, "credit", "credits"));
  } else {
    fmt::format_to(o, "{} used; {} of them in {}. Balance now: {}.\n",
                   counted(*h.creditsUsed, "credit", "credits"), linkCount(h.itemisedCredits),
                   counted(h.charges, "listed charge", "listed charges"),
                   counted(h.creditsRemaining, "credit", "credits"));
    fmt::format_to(o,
                   "The other {} can't be listed charge by charge (see the note below); the "
                   "balance is the true figure.\n",
                   counted(h.notItemised, "credit", "credits"));
  }

  if (!h.byTool.empty()) {
    b += "\nBy tool (the charges listed one by one)\n";
    size_t width = 0;
    // The widest name has to be known before the first row is written. It is measured in code
    // points, not bytes, since an accented letter can take two bytes but one column.
    for (const auto& t : h.byTool) width = std::max(width, base::codePointCount(t.name));
    for (const auto& t : h.byTool) {
      fmt::format_to(o, "  {}  {}  {}\n", base::padRight(t.name, width),
                     base::padLeft(linkCount(t.credits), 8),
                     counted(t.charges, "charge", "charges"));
    }
  }

  if (!h.entries.empty()) {
    b += "\nNewest charges\n";
    const size_t shown = std::min(h.entries.size(), newestShown);
    for (size_t i = 0; i < shown; ++i) {
      const creditEntry& e = h.entries[i];
      std::string subject(base::trimSpace(e.subject));
      // Keeps the place between the dots filled when the subject is empty or blank.
      if (subject.empty()) subject = "-";
      fmt::format_to(o, "  {}  {} \u00b7 {} \u00b7 {}\n", e.at ? base::formatShort(*e.at) : "-",
                     e.name, subject, counted(e.credits, "credit", "credits"));
    }
    const int64_t received = static_cast<int64_t>(h.entries.size());
    // Guards against a total that is absent or smaller than the list. With 20 entries and no total
    // it becomes 20, and 15 shown leaves "5 more"; with a total of 240 the line says 225.
    const int64_t total = std::max(h.entriesTotal, received);
    const int64_t printed = static_cast<int64_t>(shown);
    // Skipped when all charges are already on screen, as with 3 entries and a total of 3.
    if (total > printed) {
      fmt::format_to(o,
                     "  \u2026 {} more; --json lists them (limit= up to 5000), or Download CSV on "
                     "Billing.\n",
                     linkCount(total - printed));
    }
  }

  if (!h.note.empty()) fmt::format_to(o, "\n{}\n", h.note);
  out.printf(std::string_view(b));
  return true;
}

}  // namespace tessolvane
