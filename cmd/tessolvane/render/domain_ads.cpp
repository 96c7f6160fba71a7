// The ads and paid views of the domain report.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "cmd/tessolvane/render/domain.hpp"
#include "cmd/tessolvane/render/domain_report.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane::domain_report {

// ---- ads and paid views --------------------------------------------------------------------

void renderAds(const output& out, const std::optional<adsSummary>& summary,
               const std::vector<adRow>& ads) {
  // The summary is optional and independent of the rows: without it the table below still prints.
  if (summary) {
    out.printf(
        "  Google lists about {} search ads that send people to it; {} newest read, {} shown in "
        "the last {} days.\n",
        linkCount(summary->googleCount), summary->read, summary->shownRecently,
        summary->recentDays);
    // Prints at most five advertisers in the order of the answer, with no note about the rest.
    for (size_t i = 0; i < summary->advertisers.size() && i < 5; ++i) {
      const advertiser& a = summary->advertisers[i];
      // An absent verified flag reads as not verified, so the label appears only on an explicit
      // true.
      out.printf("    {:>3} ads  {}{}\n", a.ads, terminalSafe(a.name),
                 a.verified.value_or(false) ? " (verified)" : "");
    }
  }
  // The heading and the data rows go through the same lambda, so a changed width moves both
  // together. The address comes last and is not padded, so a long one cannot push another column
  // out of line.
  auto row = [&](std::string_view format, std::string_view first, std::string_view last,
                 std::string_view who, std::string_view url) {
    out.printf("  {} {} {} {} {}\n", base::padRight(format, 6), base::padRight(first, 11),
               base::padRight(last, 11), base::padRight(who, 28), url);
  };
  row("Format", "First shown", "Last shown", "Advertiser", "On Google");
  // The loop stops at kRowLimit, but moreRows below is given the full size of the list, which it
  // needs to tell how many rows were held back.
  for (size_t i = 0; i < ads.size() && i < kRowLimit; ++i) {
    const adRow& a = ads[i];
    row(terminalSafe(a.format), dayOrDash(a.firstShown), dayOrDash(a.lastShown),
        terminalSafe(a.advertiser), terminalSafe(a.googleURL));
  }
  moreRows(out, ads.size(), "ads");
}

void renderPaidKeywords(const output& out, const viewResult& v) {
  // The three totals share one layout, a label of 30 columns and a number right-aligned in 12. The
  // longest label has 29 characters, so a longer one would need a wider column in all three lines.
  if (v.paid) {
    out.printf("  {} {}\n", base::padRight("Keywords its ads were seen on", 30),
               base::padLeft(linkCount(v.paid->keywords), 12));
    out.printf("  {} {}\n", base::padRight("Clicks from them (est./mo)", 30),
               base::padLeft(estimateText(v.paid->traffic), 12));
    out.printf("  {} {}\n", base::padRight("Their cost (est. USD/mo)", 30),
               base::padLeft(estimateText(v.paid->trafficValue), 12));
  }
  // The two spaces before the keyword keep it apart from Clicks, since a right-aligned column
  // directly meets a left-aligned one there.
  auto row = [&](std::string_view ad, std::string_view volume, std::string_view cpc,
                 std::string_view clicks, std::string_view keyword, std::string_view headline) {
    out.printf("  {} {} {} {}  {} {}\n", base::padRight(ad, 3), base::padLeft(volume, 9),
               base::padLeft(cpc, 7), base::padLeft(clicks, 8), base::padRight(keyword, 32),
               headline);
  };
  row("Ad", "Volume", "CPC", "Clicks", "Keyword", "Headline");
  for (size_t i = 0; i < v.paidKeywords.size() && i < kRowLimit; ++i) {
    const paidKeywordRow& k = v.paidKeywords[i];
    // The parameters are string_views of temporary strings. These live until the call to row ends,
    // which is long enough because row prints at once; it must not store them.
    row(linkCount(k.adPosition), linkCount(k.volume), cpcText(k.cpc), estimateText(k.clicks),
        terminalSafe(k.keyword), k.headline ? terminalSafe(*k.headline) : "-");
  }
  moreRows(out, v.paidKeywords.size());
  // The count in the heading is that of all ad copies, while only the first five are listed. The
  // heading points to --json for the texts, since the lines below show only headlines.
  if (!v.adCopies.empty()) {
    out.printf("  Ad copy ({} different ads; --json shows each one's text):\n", v.adCopies.size());
    for (size_t i = 0; i < v.adCopies.size() && i < 5; ++i) {
      out.printf("    {} keyword(s)  {}\n", v.adCopies[i].keywords,
                 terminalSafe(v.adCopies[i].headline));
    }
  }
  // Printed even when the table is empty, because a low count in Labs does not mean that the site
  // runs few ads.
  out.printf(
      "  Labs sees ads only on the Google pages it collects: --view ads gives Google's own count "
      "of its ads.\n");
}

// Uses the same competitorRow as the organic view, but here shared and keywords count paid
// keywords and the average is a place among the ads. Only the columns that have a meaning for ads
// are shown.
void renderPaidCompetitors(const output& out, const viewResult& v) {
  auto row = [&](std::string_view who, std::string_view shared, std::string_view avg,
                 std::string_view keywords, std::string_view clicks) {
    out.printf("  {} {} {} {} {}\n", base::padRight(who, 30), base::padLeft(shared, 8),
               base::padLeft(avg, 8), base::padLeft(keywords, 12), base::padLeft(clicks, 12));
  };
  row("Advertiser", "Shared", "Avg ad", "Its paid kw", "Its clicks");
  for (size_t i = 0; i < v.competitors.size() && i < kRowLimit; ++i) {
    const competitorRow& c = v.competitors[i];
    row(terminalSafe(c.domain), linkCount(c.shared), oneDecimal(c.averagePosition),
        linkCount(c.keywords), estimateText(c.traffic));
  }
  out.printf(
      "  Shared: paid keywords both were seen advertising on; Avg ad: its average place among the "
      "ads.\n");
}

}  // namespace tessolvane::domain_report
