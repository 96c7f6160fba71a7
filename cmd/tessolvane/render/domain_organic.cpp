// The organic views of the domain report: keywords, top pages, lost keywords, the keyword gap,
// competitors and markets.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "cmd/tessolvane/render/domain.hpp"
#include "cmd/tessolvane/render/domain_report.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane::domain_report {

// ---- organic views -------------------------------------------------------------------------

void renderKeywords(const output& out, const viewResult& v) {
  // The summary describes the whole domain, while the table below holds only the rows of the
  // answer, so the two need not add up.
  if (v.domain) {
    const domainSummary& d = *v.domain;
    out.printf("  {} {}\n", base::padRight("Organic traffic (est./mo)", 26),
               base::padLeft(estimateText(d.traffic), 12));
    out.printf("  {} {}\n", base::padRight("Ranked keywords (top 100)", 26),
               base::padLeft(linkCount(d.keywords), 12));
    out.printf("  {} {}\n", base::padRight("Traffic value (USD/mo)", 26),
               base::padLeft(estimateText(d.trafficValue), 12));
    // The five values follow the order of the ranges in the label. Reordering one without the
    // other would put counts under the wrong range.
    out.printf("  {} {} / {} / {} / {} / {}\n",
               base::padRight("Positions 1 / 2-3 / 4-10 / 11-20 / 21-100", 26), linkCount(d.pos1),
               linkCount(d.pos23), linkCount(d.pos410), linkCount(d.pos1120),
               linkCount(d.pos21100));
    if (d.fresh || d.up || d.down) {
      out.printf("  {} {} new / {} up / {} down (lost: --view lost_keywords)\n",
                 base::padRight("Since the previous check", 26), linkCount(d.fresh),
                 linkCount(d.up), linkCount(d.down));
    }
  }
  // Example: 12 branded of 80 keywords with a share of 42.04 ends in "12 of these 80 keywords,
  // 42.0% of their visits." Without a share the part after the comma is left out.
  if (v.brand) {
    std::string share =
        v.brand->share ? ", " + percentText(v.brand->share) + " of their visits" : "";
    out.printf("  Branded (holds {}): {} of these {} keywords{}.\n",
               base::quote(terminalSafe(v.brand->name)), v.brand->branded, v.brand->keywords,
               share);
  }
  // All eight columns are text by the time they get here, so a dash for a missing value is padded
  // like a number and the columns stay in line.
  auto row = [&](std::string_view pos, std::string_view move, std::string_view volume,
                 std::string_view traffic, std::string_view kd, std::string_view cpc,
                 std::string_view keyword, std::string_view url) {
    out.printf("  {} {} {} {} {} {}  {} {}\n", base::padRight(pos, 4), base::padLeft(move, 5),
               base::padLeft(volume, 9), base::padLeft(traffic, 8), base::padLeft(kd, 5),
               base::padLeft(cpc, 7), base::padRight(keyword, 32), url);
  };
  row("Pos", "Move", "Volume", "Traffic", "KD", "CPC", "Keyword", "URL");
  for (size_t i = 0; i < v.keywords.size() && i < kRowLimit; ++i) {
    const keywordRow& k = v.keywords[i];
    std::string keyword = terminalSafe(k.keyword);
    // The marker is added after escaping and before padding, so it counts towards the 32 columns
    // of the keyword. It ties the row to the "Branded" line above; an absent flag counts as not
    // branded.
    if (k.branded.value_or(false)) keyword += " (b)";
    // Whole counts go through linkCount and the fractional traffic estimate through estimateText,
    // which rounds it first: 12.5 visits show as 13.
    row(linkCount(k.position), moveText(k.change, k.places), linkCount(k.volume),
        estimateText(k.traffic), linkCount(k.difficulty), cpcText(k.cpc), keyword,
        terminalSafe(k.url));
  }
  moreRows(out, v.keywords.size());
}

// The heading and the rows each spell out the widths 8 and 9 instead of sharing a lambda, so a
// width has to be changed in both places.
void renderTopPages(const output& out, const viewResult& v) {
  out.printf("  {} {}  {}\n", base::padLeft("Traffic", 8), base::padLeft("Keywords", 9), "Page");
  for (size_t i = 0; i < v.topPages.size() && i < kRowLimit; ++i) {
    const topPageRow& p = v.topPages[i];
    out.printf("  {} {}  {}\n", base::padLeft(estimateText(p.traffic), 8),
               base::padLeft(linkCount(p.keywords), 9), terminalSafe(p.url));
  }
  moreRows(out, v.topPages.size());
}

void renderLostKeywords(const output& out, const viewResult& v) {
  // An empty list in a measured view is a good result, not missing data, so it gets a sentence of
  // its own instead of a bare table heading. A view marked NO_DATA does not come here;
  // renderNoData handles it.
  if (v.keywords.empty()) {
    out.printf(
        "  No lost keywords: every keyword it ranked for at the previous checks still ranks.\n");
    return;
  }
  // The Lost by column sits between the numbers and the keyword and is left-aligned at 11, one
  // more than a YYYY-MM-DD day needs.
  auto row = [&](std::string_view pos, std::string_view volume, std::string_view kd,
                 std::string_view cpc, std::string_view lost, std::string_view keyword,
                 std::string_view url) {
    out.printf("  {} {} {} {}  {} {} {}\n", base::padRight(pos, 9), base::padLeft(volume, 9),
               base::padLeft(kd, 5), base::padLeft(cpc, 7), base::padRight(lost, 11),
               base::padRight(keyword, 32), url);
  };
  row("Last pos", "Volume", "KD", "CPC", "Lost by", "Keyword", "URL");
  for (size_t i = 0; i < v.keywords.size() && i < kRowLimit; ++i) {
    const keywordRow& k = v.keywords[i];
    // This view reuses keywordRow: the position is the last one the site held, and the day of
    // checkedAt fills the Lost by column. There is no traffic or move to show for a keyword that
    // no longer ranks.
    row(linkCount(k.position), linkCount(k.volume), linkCount(k.difficulty), cpcText(k.cpc),
        dayOrDash(k.checkedAt), terminalSafe(k.keyword), terminalSafe(k.url));
  }
  moreRows(out, v.keywords.size());
}

// Positions and traffic are those of the examined domain, not of the one it is compared with; the
// other domain appears only in the heading.
void renderKeywordGap(const output& out, const viewResult& v) {
  auto row = [&](std::string_view pos, std::string_view volume, std::string_view traffic,
                 std::string_view kd, std::string_view cpc, std::string_view keyword,
                 std::string_view url) {
    out.printf("  {} {} {} {} {}  {} {}\n", base::padRight(pos, 4), base::padLeft(volume, 9),
               base::padLeft(traffic, 8), base::padLeft(kd, 5), base::padLeft(cpc, 7),
               base::padRight(keyword, 32), url);
  };
  row("Pos", "Volume", "Traffic", "KD", "CPC", "Keyword", "URL");
  for (size_t i = 0; i < v.keywords.size() && i < kRowLimit; ++i) {
    const keywordRow& k = v.keywords[i];
    row(linkCount(k.position), linkCount(k.volume), estimateText(k.traffic),
        linkCount(k.difficulty), cpcText(k.cpc), terminalSafe(k.keyword), terminalSafe(k.url));
  }
  moreRows(out, v.keywords.size());
}

// Three columns describe only the shared keywords (Shared, Avg pos, Its visits), while Its
// keywords and Its traffic describe the competitor as a whole. The notes under the table explain
// this, so they have to change with the columns.
void renderCompetitors(const output& out, const viewResult& v) {
  auto row = [&](std::string_view domain, std::string_view shared, std::string_view ofYours,
                 std::string_view avg, std::string_view visits, std::string_view keywords,
                 std::string_view traffic, std::string_view like) {
    out.printf("  {} {} {} {} {} {} {} {}\n", base::padRight(domain, 30), base::padLeft(shared, 8),
               base::padLeft(ofYours, 7), base::padLeft(avg, 8), base::padLeft(visits, 9),
               base::padLeft(keywords, 12), base::padLeft(traffic, 12), base::padLeft(like, 8));
  };
  row("Competitor", "Shared", "Of yours", "Avg pos", "Its visits", "Its keywords", "Its traffic",
      "Like you");
  for (size_t i = 0; i < v.competitors.size() && i < kRowLimit; ++i) {
    const competitorRow& c = v.competitors[i];
    // sharedPercent is the overlap seen from this domain and closeness the overlap among all
    // keywords of both. With 50 shared of 100 yours and 950 others only the competitor has, the
    // first is 50.0% and the second 50 of 1050, about 4.8%.
    row(terminalSafe(c.domain), linkCount(c.shared), percentText(c.sharedPercent),
        oneDecimal(c.averagePosition), estimateText(c.sharedTraffic), linkCount(c.keywords),
        estimateText(c.traffic), percentText(c.closeness));
  }
  moreRows(out, v.competitors.size());
  out.printf(
      "  Shared: keywords both rank for in the top 100; Avg pos and Its visits: the competitor's "
      "on them.\n");
  // The definition is printed with the table because a high Shared count alone does not mean a
  // similar site: a very large competitor shares many keywords and still scores low here.
  out.printf(
      "  Like you: shared keywords as a share of every keyword either site ranks for (high = same "
      "size, same searches).\n");
}

void renderCountries(const output& out, const viewResult& v) {
  auto row = [&](std::string_view market, std::string_view lang, std::string_view keywords,
                 std::string_view traffic, std::string_view share) {
    out.printf("  {} {} {} {} {}\n", base::padRight(market, 8), base::padRight(lang, 5),
               base::padLeft(keywords, 12), base::padLeft(traffic, 12), base::padLeft(share, 7));
  };
  row("Market", "Lang", "Keywords", "Traffic", "Share");
  for (size_t i = 0; i < v.markets.size() && i < kRowLimit; ++i) {
    const marketRow& m = v.markets[i];
    // A market without a country code is still shown, by its number: a location code of 1000 gives
    // "loc 1000". That text is built from an integer and so needs no escaping, unlike the country.
    std::string market =
        m.country.empty() ? fmt::format("loc {}", m.locationCode) : terminalSafe(m.country);
    row(market, terminalSafe(m.language), linkCount(m.keywords), estimateText(m.traffic),
        percentText(m.share));
  }
  // Names the rows "markets", as renderAds names its own "ads"; the keyword, page and competitor
  // tables pass no noun and leave the wording to moreRows.
  moreRows(out, v.markets.size(), "markets");
}

}  // namespace tessolvane::domain_report
