// The google_checks view of the domain report: the program's own dated Google checks and the
// site's Search Console figures.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "cmd/tessolvane/render/domain.hpp"
#include "cmd/tessolvane/render/domain_report.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane::domain_report {

// ---- google_checks -------------------------------------------------------------------------

void renderSearchConsole(const output& out, const viewResult& v) {
  // Called at the end of the checks in renderGoogleChecks and also by renderNoData, so it cannot
  // assume that a table of searches was printed above it.
  if (!v.searchConsole) return;
  const searchConsoleRecord& sc = *v.searchConsole;
  // For any other status the project and dates are not printed; the message alone explains why
  // there are no figures.
  if (sc.status != "MEASURED" && sc.status != "NO_DATA") {
    out.printf("\n  Your Search Console: {}\n", terminalSafe(sc.message));
    return;
  }
  out.printf("\n  Your Search Console (project {}, searches made in {}, {} to {}, all devices):\n",
             terminalSafe(sc.projectName), terminalSafe(sc.country), terminalSafe(sc.start),
             terminalSafe(sc.end));
  if (sc.status == "NO_DATA") {
    out.printf("  {}\n", terminalSafe(sc.message));
    return;
  }
  // The other two sentences speak of "the searches above", which would refer to nothing when no
  // search was listed.
  if (v.searches.empty()) {
    out.printf("  {} clicks, {} times shown in all.\n", estimateText(sc.clicks),
               estimateText(sc.impressions));
  } else if (sc.matched && *sc.matched == 1) {
    out.printf("  {} clicks, {} times shown in all; 1 of the searches above is in its top 500.\n",
               estimateText(sc.clicks), estimateText(sc.impressions));
  } else {
    // Also taken when matched is absent, since only a known count of exactly 1 gets the singular.
    out.printf("  {} clicks, {} times shown in all; {} of the searches above are in its top 500.\n",
               estimateText(sc.clicks), estimateText(sc.impressions), linkCount(sc.matched));
  }
  // Counts the rows printed, not the rows visited. The heading waits for the first listed row, so
  // a site with no listed search gets no empty table, and the test for 10 stands before the
  // increment, so ten rows are printed and the eleventh ends the loop.
  size_t listed = 0;
  for (const searchRow& s : v.searches) {
    if (!s.console || !s.console->listed) continue;
    if (listed == 10) break;
    if (listed++ == 0) {
      out.printf("  {} {} {} {}\n", base::padRight("Search", 32), base::padLeft("Clicks", 8),
                 base::padLeft("Shown", 8), base::padLeft("Avg pos", 8));
    }
    out.printf("  {} {} {} {}\n", base::padRight(terminalSafe(s.keyword), 32),
               base::padLeft(estimateText(s.console->clicks), 8),
               base::padLeft(estimateText(s.console->impressions), 8),
               base::padLeft(oneDecimal(s.console->position), 8));
  }
  if (!sc.notChecked.empty()) {
    std::string items;
    // Joins up to eight queries into one line, each like "red shoes (120 shown, avg #8.4)". The
    // separator goes before every item but the first, so there is none at the end.
    for (size_t i = 0; i < sc.notChecked.size() && i < 8; ++i) {
      const notCheckedRow& n = sc.notChecked[i];
      if (i > 0) items += "; ";
      items += fmt::format("{} ({} shown, avg #{})", terminalSafe(n.query),
                           estimateText(n.impressions), base::formatFloatFixed(n.position, 1));
    }
    if (v.searches.empty()) {
      out.printf("  Its most-shown searches: {}.\n", items);
    } else {
      out.printf("  Search Console searches not above (most shown first): {}.\n", items);
    }
    out.printf("  Track them in Rank tracking to see your real Google position for each.\n");
  }
}

namespace {

// Keeps only the part of the location before the first comma: "mobile" with "Austin,Texas,United
// States" gives "mobile, Austin". Without a comma find returns npos and substr keeps the whole
// text. The cut is made on the raw text and the result is escaped afterwards.
std::string whereText(const searchRow& s) {
  std::string where = terminalSafe(s.device);
  if (!s.location.empty()) {
    std::string_view loc = s.location;
    where += ", " + terminalSafe(loc.substr(0, loc.find(',')));
  }
  return where;
}

}  // namespace

// Prints the count, the table of checks, the moves, Search Console, the days and the neighbouring
// sites. Search Console's "searches above" refers to the table, so the table has to come first.
void renderGoogleChecks(const output& out, const viewResult& v) {
  out.printf("  {}\n", googleChecksCountLine(v.total, v.onLatest));
  auto row = [&](std::string_view pos, std::string_view checked, std::string_view where,
                 std::string_view keyword, std::string_view page) {
    out.printf("  {} {} {} {} {}\n", base::padRight(pos, 4), base::padRight(checked, 11),
               base::padRight(where, 24), base::padRight(keyword, 32), page);
  };
  row("Pos", "Checked", "Where", "Keyword", "Page");
  for (size_t i = 0; i < v.searches.size() && i < kRowLimit; ++i) {
    const searchRow& s = v.searches[i];
    std::string page;
    // A present position with an empty address is a real sighting, so it gets its own note.
    // Without a position the page column tells how deep the check looked and where the site was
    // last seen, for example "not in its top 20; last #14 on" and the day.
    if (s.position) {
      page = s.url.empty() ? "(Google gave no address on this check)" : terminalSafe(s.url);
    } else {
      page = fmt::format("not in its top {}; last #{} on {}", s.depth, s.lastSeenPosition,
                         dayOrDash(s.lastSeenAt));
    }
    row(linkCount(s.position), dayOrDash(s.checkedAt), whereText(s), terminalSafe(s.keyword), page);
  }
  moreRows(out, v.searches.size());
  out.printf(
      "  From Google pages Tessolvane fetched: your organization's searches and rank checks, and "
      "searches 5+ organizations made. A sample, not every keyword.\n");

  std::string moves;
  int items = 0;
  // Goes through all searches, also those beyond the row limit of the table, and stops after five
  // moves. A row needs both a position now and an earlier check; the earlier position may be
  // missing, which googleCheckMove reports as new.
  for (const searchRow& s : v.searches) {
    if (!s.position || !s.previousAt) continue;
    if (items++ > 0) moves += "; ";
    moves += terminalSafe(s.keyword) + " " +
             googleCheckMove(*s.position, s.previousPosition, *s.previousAt);
    if (items == 5) break;
  }
  if (items > 0) out.printf("  Since the check before: {}.\n", moves);

  renderSearchConsole(out, v);

  if (!v.trend.empty()) {
    out.printf(
        "\n  Day by day (UTC): searches checked, showing it, in the top 10, its average position "
        "there:\n");
    // Shows the last seven days: with 10 entries it starts at index 3 and prints 3 to 9. The
    // comparison is needed because size() is unsigned, so 3 - 7 would wrap to a huge index and
    // nothing would be printed.
    size_t from = v.trend.size() > 7 ? v.trend.size() - 7 : 0;
    for (size_t i = from; i < v.trend.size(); ++i) {
      const trendRow& t = v.trend[i];
      out.printf("  {} {:>4} checked {:>4} showing it {:>4} top 10   avg {}\n",
                 base::padRight(terminalSafe(t.day), 11), t.checked, t.seen, t.top10,
                 oneDecimal(t.averagePosition));
    }
    if (v.trend.size() == 1) {
      out.printf("  One day of checks so far: each new day of checks adds a point.\n");
    }
  }

  if (!v.competitors.empty()) {
    // With a single search "most often" would say nothing, so that case has its own heading. An
    // absent count takes the plural one.
    if (v.competitorSearches && *v.competitorSearches == 1) {
      out.printf("\n  Sites beside it on the latest check (of 1 search):\n");
    } else {
      out.printf("\n  Sites most often beside it on the latest checks (of {} searches):\n",
                 linkCount(v.competitorSearches));
    }
    // A separate lambda from row above, since this table has other columns. Its Shared column is
    // filled from c.searches, the number of searches, and not from c.shared, which counts keywords
    // in the Labs views.
    auto crow = [&](std::string_view site, std::string_view shared, std::string_view ahead,
                    std::string_view its, std::string_view yours) {
      out.printf("  {} {} {} {} {}\n", base::padRight(site, 30), base::padLeft(shared, 8),
                 base::padLeft(ahead, 9), base::padLeft(its, 8), base::padLeft(yours, 9));
    };
    crow("Site", "Shared", "Ahead on", "Its avg", "Yours");
    for (size_t i = 0; i < v.competitors.size() && i < 10; ++i) {
      const competitorRow& c = v.competitors[i];
      crow(terminalSafe(c.domain), linkCount(c.searches), linkCount(c.aheadOn),
           oneDecimal(c.averagePosition), oneDecimal(c.yourAveragePosition));
    }
    out.printf(
        "  Ahead on: shared searches where it is above this site (or this site is not on that "
        "check).\n");
  }
}

}  // namespace tessolvane::domain_report
