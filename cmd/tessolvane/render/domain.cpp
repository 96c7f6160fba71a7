// The text report of domain_overview: the decoding of the answer, the frame around each view
// (heading, freshness, the lines of a view without data) and the helpers the views share.
#include "cmd/tessolvane/render/domain.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "cmd/tessolvane/render/domain_report.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/number.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace domain_report {

namespace {

// ---- decoding ------------------------------------------------------------------------------

void readKeywordRow(json::Reader& r, keywordRow& k) {
  r.str("keyword", k.keyword).str("url", k.url);
  r.int64("position", k.position);
  r.int64("search_volume", k.volume);
  r.number("cpc", k.cpc);
  r.int64("difficulty", k.difficulty);
  r.number("traffic", k.traffic);
  r.str("change", k.change);
  r.int64("places_moved", k.places);
  r.str("checked_at", k.checkedAt);
  r.boolean("branded", k.branded);
}

// One row shape serves three tables: renderCompetitors uses the shared, traffic and closeness
// fields, renderPaidCompetitors uses part of them for paid keywords, and renderGoogleChecks uses
// searches, ahead_on and your_average_position. Renaming or retyping a field here touches all
// three.
void readCompetitorRow(json::Reader& r, competitorRow& c) {
  r.str("domain", c.domain);
  r.int64("shared_keywords", c.shared);
  r.number("shared_percent", c.sharedPercent);
  r.number("average_position", c.averagePosition);
  r.number("shared_traffic", c.sharedTraffic);
  r.int64("keywords", c.keywords);
  r.number("traffic", c.traffic);
  r.number("closeness", c.closeness);
  r.int64("searches", c.searches);
  r.int64("ahead_on", c.aheadOn);
  r.number("your_average_position", c.yourAveragePosition);
}

// A row with no position is a search whose latest check did not show the site. renderGoogleChecks
// then falls back on depth and the last_seen fields, so these are read for every row and not only
// when the position is missing.
void readSearchRow(json::Reader& r, searchRow& s) {
  r.str("keyword", s.keyword).str("device", s.device).str("location", s.location).str("url", s.url);
  r.int64("position", s.position);
  r.str("checked_at", s.checkedAt);
  r.int64("depth", s.depth);
  r.str("last_seen_at", s.lastSeenAt);
  r.int64("last_seen_position", s.lastSeenPosition)
      .str("last_seen_url", s.lastSeenURL)
      .int64("best_position", s.bestPosition)
      .int64("days_seen", s.daysSeen)
      .boolean("yours", s.yours);
  r.int64("previous_position", s.previousPosition);
  r.str("previous_at", s.previousAt);
  // The hit is filled in a local and copied to the row only when object() reports success. A row
  // without Search Console figures therefore keeps an empty console, which renderSearchConsole
  // skips.
  consoleHit hit;
  if (r.object("search_console", [&](json::Reader& h) {
        h.boolean("listed", hit.listed);
        h.number("clicks", hit.clicks);
        h.number("impressions", hit.impressions);
        h.number("position", hit.position);
      }))
    s.console = hit;
}

// The status decides how much of the record renderSearchConsole prints: only the message, the
// heading with the message, or the heading with the figures. Everything is read here regardless of
// it.
void readSearchConsole(json::Reader& r, searchConsoleRecord& c) {
  r.str("status", c.status)
      .str("message", c.message)
      .str("project_name", c.projectName)
      .str("country", c.country)
      .str("start", c.start)
      .str("end", c.end);
  r.int64("matched", c.matched);
  r.number("clicks", c.clicks);
  r.number("impressions", c.impressions);
  r.int64("not_checked_total", c.notCheckedTotal);
  // The rows keep the order of the answer. renderSearchConsole prints the first eight and calls
  // them the most shown, so sorting or filtering here would make that line untrue.
  r.each("not_checked", [&](json::Reader& n) {
    notCheckedRow row;
    n.str("query", row.query)
        .number("clicks", row.clicks)
        .number("impressions", row.impressions)
        .number("position", row.position);
    c.notChecked.push_back(std::move(row));
  });
}

// Handed to readAnswerViews by decodeDomain as the decoder of one view. All views go through the
// same function: it asks for every view's keys and leaves the optional parts and lists of the
// others unset or empty, so it needs no view name.
void readViewResult(json::Reader& r, viewResult& v) {
  // A view whose common frame cannot be read stops here, and its own tables are not looked at.
  if (!readViewFrame(r, v)) return;
  r.object("request", [&](json::Reader& q) {
    q.str("country", v.country).str("language", v.language).str("compare_to", v.compareTo);
  });
  // The same pattern is used for brand, search_console, paid and ads_summary: read into a local,
  // then assign the optional only when the object was read. The renderers test these optionals to
  // decide whether to print a summary block, so assigning them unconditionally would print blocks
  // of blanks.
  domainSummary d;
  if (r.object("domain", [&](json::Reader& s) {
        s.int64("keywords", d.keywords);
        s.number("traffic", d.traffic);
        s.number("traffic_value_usd", d.trafficValue);
        s.int64("pos_1", d.pos1);
        s.int64("pos_2_3", d.pos23);
        s.int64("pos_4_10", d.pos410);
        s.int64("pos_11_20", d.pos1120);
        s.int64("pos_21_100", d.pos21100);
        // The key is "new", which is a reserved word in C++, hence the different field name.
        s.int64("new", d.fresh);
        s.int64("up", d.up);
        s.int64("down", d.down);
      }))
    v.domain = d;
  r.each("keywords", v.keywords, readKeywordRow);
  brandRecord b;
  if (r.object("brand", [&](json::Reader& s) {
        s.str("name", b.name).int64("keywords", b.keywords).int64("branded_keywords", b.branded);
        s.number("branded_share", b.share);
      }))
    v.brand = b;
  r.each("competitors", v.competitors, readCompetitorRow);
  r.int64("competitor_searches", v.competitorSearches);
  // The order of the days matters: renderGoogleChecks prints the last seven entries of the list,
  // so the days must stay in the order the answer gives them.
  r.each("trend", [&](json::Reader& t) {
    trendRow row;
    t.str("day", row.day)
        .int64("checked", row.checked)
        .int64("seen", row.seen)
        .int64("top10", row.top10);
    t.number("average_position", row.averagePosition);
    v.trend.push_back(std::move(row));
  });
  searchConsoleRecord sc;
  if (r.object("search_console", [&](json::Reader& s) { readSearchConsole(s, sc); }))
    v.searchConsole = std::move(sc);
  paidSummary p;
  if (r.object("paid", [&](json::Reader& s) {
        s.int64("keywords", p.keywords);
        s.number("traffic", p.traffic);
        s.number("traffic_value_usd", p.trafficValue);
      }))
    v.paid = p;
  r.each("paid_keywords", [&](json::Reader& k) {
    paidKeywordRow row;
    k.str("keyword", row.keyword).str("url", row.url);
    k.int64("ad_position", row.adPosition);
    k.int64("search_volume", row.volume);
    k.number("cpc", row.cpc);
    k.number("clicks", row.clicks);
    k.str("headline", row.headline);
    v.paidKeywords.push_back(std::move(row));
  });
  r.each("ad_copies", [&](json::Reader& a) {
    adCopy row;
    a.str("headline", row.headline)
        .str("description", row.description)
        .int64("keywords", row.keywords);
    v.adCopies.push_back(std::move(row));
  });
  r.each("ads", [&](json::Reader& a) {
    adRow row;
    a.str("advertiser", row.advertiser).str("format", row.format).str("google_url", row.googleURL);
    a.str("first_shown", row.firstShown);
    a.str("last_shown", row.lastShown);
    v.ads.push_back(std::move(row));
  });
  // The nested advertisers are appended to this local while the object is being read, so the
  // summary is moved into the view only after object() has returned.
  adsSummary as;
  if (r.object("ads_summary", [&](json::Reader& s) {
        s.int64("google_count", as.googleCount);
        s.int64("read", as.read)
            .int64("shown_recently", as.shownRecently)
            .int64("recent_days", as.recentDays);
        s.each("advertisers", [&](json::Reader& a) {
          advertiser row;
          a.str("name", row.name).int64("ads", row.ads);
          a.boolean("verified", row.verified);
          as.advertisers.push_back(std::move(row));
        });
      }))
    v.ads_summary = std::move(as);
  r.each("markets", [&](json::Reader& m) {
    marketRow row;
    m.str("country", row.country)
        .int64("location_code", row.locationCode)
        .str("language", row.language);
    m.int64("keywords", row.keywords);
    m.number("traffic", row.traffic);
    m.number("traffic_share", row.share);
    v.markets.push_back(std::move(row));
  });
  // These rows feed three parts of google_checks: the table of checks, the line of moves and the
  // Search Console table.
  r.each("searches", v.searches, readSearchRow);
  r.int64("on_latest_check", v.onLatest);
  r.each("top_pages", [&](json::Reader& t) {
    topPageRow row;
    t.str("url", row.url);
    t.int64("keywords", row.keywords);
    t.number("traffic", row.traffic);
    v.topPages.push_back(std::move(row));
  });
}

}  // namespace

// Gives nullopt both for text that is not JSON and for JSON whose views cannot be read, so
// renderDomain has one failure to test before it prints anything.
std::optional<domainAnswer> decodeDomain(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return std::nullopt;
  const json::Value& root = *doc;
  domainAnswer a;
  json::Reader r(root);
  r.str("target", a.target);
  if (!readAnswerViews(r, a, a.results, readViewResult)) return std::nullopt;
  return a;
}

// ---- cells ---------------------------------------------------------------------------------

std::string cpcText(std::optional<double> v) {
  // Only an absent value becomes a dash. A price of 0 is a measured value and prints as 0.00, and
  // 1.5 prints as 1.50.
  return v ? base::formatFloatFixed(*v, 2) : "-";
}
std::string percentText(std::optional<double> v) {
  // The value is already a percentage and is not multiplied: 12.34 prints as 12.3%, and a fraction
  // such as 0.12 would print as 0.1%.
  return v ? base::formatFloatFixed(*v, 1) + "%" : "-";
}
std::string oneDecimal(std::optional<double> v) {
  return v ? base::formatFloatFixed(*v, 1) : "-";
}

}  // namespace domain_report

namespace {

using namespace domain_report;

// ---- the frame -----------------------------------------------------------------------------

constexpr viewTitle kViews[] = {
    {"keywords", "Keywords"},
    {"top_pages", "Top pages"},
    {"lost_keywords", "Lost keywords (ranked at the previous check, not at the latest)"},
    {"keyword_gap", "Keyword gap"},
    {"competitors", "Organic competitors (most shared keywords first)"},
    {"countries", "Keywords and visits by market"},
    {"ads", "Google search ads (Google's Ads Transparency Center)"},
    {"paid_keywords", "Keywords its ads were seen on (DataForSEO Labs, a sample)"},
    {"paid_competitors", "Other advertisers on its paid keywords"},
    {"google_checks", "Seen in Tessolvane's own Google checks (free)"},
};

// Views whose NO_DATA entry prints the service's own message when it has one.
bool noDataSpeaks(std::string_view view) {
  // For the views not named here renderNoData prints a fixed text even when the answer carries a
  // message. A new view whose message should reach the reader has to be added to this list.
  return view == "competitors" || view == "countries" || view == "ads" || view == "paid_keywords" ||
         view == "paid_competitors" || view == "google_checks";
}

// Builds a line such as "example.com — Keywords (US, en)". Everything that comes from the answer
// passes through terminalSafe, while the titles of kViews are literals and do not need it.
void heading(const output& out, const domainAnswer& a, const viewTitle& t, const viewResult& v) {
  std::string title(t.title);
  // The gap heading names the other domain when the request had one. Without it the plain title
  // from kViews stays.
  if (t.view == "keyword_gap" && !v.compareTo.empty()) {
    title = "Keywords it ranks for that " + terminalSafe(v.compareTo) + " does not";
  }
  std::string market;
  // The language is shown only beside a country: with "US" alone the suffix is " (US)", and with a
  // language but no country there is no suffix.
  if (!v.country.empty()) {
    market = v.language.empty()
                 ? fmt::format(" ({})", terminalSafe(v.country))
                 : fmt::format(" ({}, {})", terminalSafe(v.country), terminalSafe(v.language));
  }
  out.printf("\n{} — {}{}\n", terminalSafe(a.target), title, market);
}

// Runs after the table of a measured view. For google_checks the total counts searches, not Labs
// rows, and renderGoogleChecks has already printed it, so that view gets only the time of its
// latest check.
void freshnessLines(const output& out, std::string_view view, const viewResult& v) {
  if (view == "google_checks") {
    if (v.fetchedAt) out.printf("  Latest check {} UTC.\n", base::formatMinute(*v.fetchedAt));
  } else {
    // The test is for presence, so a total of 0 still prints its line.
    if (v.total) out.printf("  {} rows in Labs for this view.\n", linkCount(v.total));
    printUpdated(out, v);
  }
  printPartialMessage(out, v);
}

// The names must match those in kViews exactly. A view added there without a branch here would
// print its heading and freshness lines with no table between them.
void renderView(const output& out, std::string_view view, const viewResult& v) {
  if (view == "keywords") renderKeywords(out, v);
  if (view == "top_pages") renderTopPages(out, v);
  if (view == "lost_keywords") renderLostKeywords(out, v);
  if (view == "keyword_gap") renderKeywordGap(out, v);
  if (view == "competitors") renderCompetitors(out, v);
  if (view == "countries") renderCountries(out, v);
  if (view == "ads") renderAds(out, v.ads_summary, v.ads);
  if (view == "paid_keywords") renderPaidKeywords(out, v);
  if (view == "paid_competitors") renderPaidCompetitors(out, v);
  if (view == "google_checks") renderGoogleChecks(out, v);
}

// Picks between the service's own message and two fixed texts. The gap has its own wording because
// an empty gap says something about two domains, not about whether this one ranks at all.
void renderNoData(const output& out, std::string_view view, const viewResult& v) {
  if (noDataSpeaks(view) && !v.message.empty()) {
    // Escaping comes first, and the emptiness is tested again on the result, because message[0] is
    // read from the escaped text.
    std::string message = terminalSafe(v.message);
    // Only an ASCII letter is raised, by the fixed distance of 32 between the cases: 'n' is 110
    // and becomes 78, 'N'. A digit or the first byte of a multibyte character is left as it is.
    if (!message.empty() && message[0] >= 'a' && message[0] <= 'z')
      message[0] = static_cast<char>(message[0] - 32);
    out.printf("  {}\n", sentence(message));
    // Search Console can have figures for a site that the program's own checks have not shown.
    // renderSearchConsole has separate wording for an empty list of searches for this reason.
    if (view == "google_checks") renderSearchConsole(out, v);
  } else if (view == "keyword_gap") {
    out.printf(
        "  Not enough data: DataForSEO Labs holds no keyword this domain ranks for here that yours "
        "does not.\n");
  } else {
    out.printf(
        "  Not enough data: DataForSEO Labs has not seen this domain rank in Google's top 100 "
        "here.\n");
  }
}

}  // namespace

// The sign comes from places and not from the word: "down" with -3 prints "-3" and "up" with 4
// prints "+4". The number must therefore arrive already signed.
std::string moveText(const std::optional<std::string>& change, std::optional<int64_t> places) {
  if (!change) return "-";
  if (*change == "new" || *change == "same") return *change;
  if (*change != "up" && *change != "down") return "-";
  if (!places) return *change;
  return fmt::format("{:+}", *places);
}

// The result is either a freshly formatted date or a dash and never the input text, so callers
// print it without terminalSafe.
std::string dayOrDash(const std::optional<std::string>& text) {
  if (!text) return "-";
  auto t = base::parseRFC3339(*text);
  if (!t.ok()) return "-";
  return base::formatDate(*t);
}

std::string estimateText(std::optional<double> v) {
  if (!v) return "-";
  const double rounded = std::trunc(*v + 0.5);
  // A double outside the range of int64_t has no defined conversion. The limit lies a little under
  // 2^63, about 9.22e18, so every value that passes can be cast; NaN fails the comparison and
  // takes the other path.
  if (std::fabs(rounded) < 9.0e18) return linkCount(static_cast<int64_t>(rounded));
  // Beyond 64 bits: group the digits of the whole number as they are.
  return groupDigits(base::formatFloatFixed(rounded, 0));
}

// A smaller position is better, so the differences are taken in opposite order to stay positive: 3
// after 7 is "up 4", 7 after 3 is "down 4". A date that does not parse is shown as received, but
// escaped.
std::string googleCheckMove(int64_t position, std::optional<int64_t> previous,
                            std::string_view previousAt) {
  auto t = base::parseRFC3339(previousAt);
  const std::string date = t.ok() ? base::formatDayMonth(*t) : terminalSafe(previousAt);
  // The date belongs to the check before, which took place but did not show the site. That is why
  // there can be a date without a previous position.
  if (!previous) return "new since " + date;
  if (position < *previous) return fmt::format("up {} since {}", *previous - position, date);
  if (position == *previous) return "same as " + date;
  return fmt::format("down {} since {}", position - *previous, date);
}

// One search gets its own sentences to avoid a wrong plural. In that case an absent onLatest reads
// as not on the latest check, the same as 0.
std::string googleChecksCountLine(std::optional<int64_t> total, std::optional<int64_t> onLatest) {
  if (total && *total == 1) {
    return onLatest && *onLatest == 1 ? "1 search showed it; it is on its latest check."
                                      : "1 search showed it; not on its latest check.";
  }
  return fmt::format("{} searches showed it; {} of them on their latest check.", linkCount(total),
                     linkCount(onLatest));
}

bool renderDomain(const output& out, std::string_view data) {
  auto answer = decodeDomain(data);
  // Every reason to fail is settled before the first line is printed, which lets the caller fall
  // back on another output after false.
  if (!answer || !answer->hasResults) return false;
  const domainAnswer& a = *answer;

  printSiteCheck(out, a.site);
  // The sections follow the order of kViews and not that of the answer, and a view in the answer
  // that kViews does not list is passed over.
  for (const viewTitle& t : kViews) {
    const viewResult* v = findView(a, t.view);
    if (v == nullptr) continue;
    heading(out, a, t, *v);
    // Any status other than these two counts as not measured, so a new status needs no change here
    // to be reported. Freshness lines belong only to views with data.
    if (v->status == "NO_DATA") {
      renderNoData(out, t.view, *v);
    } else if (v->status == "MEASURED") {
      renderView(out, t.view, *v);
      freshnessLines(out, t.view, *v);
    } else {
      printNotMeasured(out, *v);
    }
  }

  // The Labs text is the default, also for an answer that mixes views. The two other sources are
  // named only when their view is the sole result: ads alone gets the Transparency Center, ads
  // with keywords keeps Labs. The string_view can be reassigned freely because it points at
  // literals.
  std::string_view source = "DataForSEO Labs (traffic is an estimate)";
  if (a.results.size() == 1 && a.results[0].first == "ads") {
    source = "Google's Ads Transparency Center, via DataForSEO";
  } else if (a.results.size() == 1 && a.results[0].first == "google_checks") {
    source = "Tessolvane's own Google checks (real positions, each dated)";
  }
  printAnswerFooter(out, a, source);
  return true;
}

}  // namespace tessolvane
