// The domain report's answer as it is decoded, and the printers of its groups of views, shared
// by the files of the report (domain.cpp holds the decoding and the frame around the views).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tessolvane/render/report_lines.hpp"

namespace tessolvane {

class output;

namespace domain_report {

// The figures for the whole domain, not for one keyword or page. An empty optional means the
// answer gave no figure and prints as "-", which keeps it apart from a real 0.
struct domainSummary {
  // The position counts cover ranges that do not overlap: pos1 is place 1, pos23 places 2 to 3,
  // pos410 places 4 to 10. In the overview test 10 + 20 + 300 + 4,000 + 8,015 makes up the 12,345
  // ranked keywords.
  std::optional<int64_t> keywords, pos1, pos23, pos410, pos1120, pos21100, fresh, up, down;
  std::optional<double> traffic, trafficValue;
};

// Serves the keywords, keyword_gap and lost_keywords views. In the last of these, position is the
// place last held and checkedAt gives the "Lost by" day.
struct keywordRow {
  std::string keyword, url;
  std::optional<int64_t> position, volume, difficulty, places;
  std::optional<double> cpc, traffic;
  std::optional<std::string> change, checkedAt;
  std::optional<bool> branded;
};

struct brandRecord {
  std::string name;
  int64_t keywords = 0, branded = 0;
  // A percentage of visits, not of keywords: 12 of 40 keywords would be 30%, while the overview
  // test's share is 31.25.
  std::optional<double> share;
};

// Holds one rival in the organic list, the paid list or the list of sites seen beside the domain
// in Google checks. A list fills the fields it has and leaves the others empty.
struct competitorRow {
  std::string domain;
  std::optional<int64_t> shared, keywords, searches, aheadOn;
  std::optional<double> sharedPercent, averagePosition, sharedTraffic, traffic, closeness,
      yourAveragePosition;
};

struct marketRow {
  std::string country, language;
  // Stands in for the market's name when country is empty: 2826 prints as "loc 2826".
  int64_t locationCode = 0;
  std::optional<int64_t> keywords;
  std::optional<double> traffic, share;
};

struct topPageRow {
  std::string url;
  std::optional<int64_t> keywords;
  std::optional<double> traffic;
};

struct advertiser {
  std::string name;
  std::optional<bool> verified;
  int64_t ads = 0;
};

struct adsSummary {
  std::optional<int64_t> googleCount;
  int64_t read = 0, shownRecently = 0, recentDays = 0;
  std::vector<advertiser> advertisers;
};

struct adRow {
  std::string advertiser, format, googleURL;
  std::optional<std::string> firstShown, lastShown;
};

struct paidSummary {
  std::optional<int64_t> keywords;
  std::optional<double> traffic, trafficValue;
};

struct paidKeywordRow {
  std::string keyword, url;
  std::optional<int64_t> adPosition, volume;
  std::optional<double> cpc, clicks;
  std::optional<std::string> headline;
};

struct adCopy {
  std::string headline, description;
  int64_t keywords = 0;
};

// The figures count only when listed is true: a record with listed false and clicks 1 gets no row
// in the Search Console table.
struct consoleHit {
  bool listed = false;
  std::optional<double> clicks, impressions, position;
};

struct searchRow {
  std::string keyword, device, location, url, lastSeenURL;
  // Without a position the row falls back on depth and the lastSeen fields. A previousAt without a
  // previousPosition reads as "new since" that day.
  std::optional<int64_t> position, previousPosition;
  std::optional<std::string> checkedAt, lastSeenAt, previousAt;
  int64_t depth = 0, lastSeenPosition = 0, bestPosition = 0, daysSeen = 0;
  bool yours = false;
  std::optional<consoleHit> console;
};

struct trendRow {
  std::string day;
  int64_t checked = 0, seen = 0, top10 = 0;
  std::optional<double> averagePosition;
};

struct notCheckedRow {
  std::string query;
  double clicks = 0, impressions = 0, position = 0;
};

// Has its own status, apart from the view's, so this block can report a problem while the checks
// around it still print.
struct searchConsoleRecord {
  std::string status, message, projectName, country, start, end;
  std::optional<int64_t> matched, notCheckedTotal;
  std::optional<double> clicks, impressions;
  std::vector<notCheckedRow> notChecked;
};

// One struct serves all the views. Which members are filled depends on the view, so a printer has
// to cope with empty ones.
struct viewResult : viewFrame {
  std::string country, language, compareTo;
  std::optional<domainSummary> domain;
  std::vector<keywordRow> keywords;
  std::optional<brandRecord> brand;
  std::vector<competitorRow> competitors;
  std::optional<int64_t> competitorSearches, onLatest;
  std::vector<trendRow> trend;
  std::optional<searchConsoleRecord> searchConsole;
  std::optional<paidSummary> paid;
  std::vector<paidKeywordRow> paidKeywords;
  std::vector<adCopy> adCopies;
  std::vector<adRow> ads;
  std::optional<adsSummary> ads_summary;
  std::vector<marketRow> markets;
  std::vector<searchRow> searches;
  std::vector<topPageRow> topPages;
};

struct domainAnswer : answerFrame {
  std::string target;
  // The view's name comes first in each pair. A name the report does not know must still hold
  // well-typed values, or the whole answer fails to decode.
  std::vector<std::pair<std::string, viewResult>> results;
};

// The answer, or none when it does not decode.
std::optional<domainAnswer> decodeDomain(std::string_view data);

// Cells: a CPC with two decimals, a share with one decimal and "%", one decimal; "-" when absent.
std::string cpcText(std::optional<double> v);
std::string percentText(std::optional<double> v);
std::string oneDecimal(std::optional<double> v);

// The organic views (domain_organic.cpp).
void renderKeywords(const output& out, const viewResult& v);
void renderTopPages(const output& out, const viewResult& v);
void renderLostKeywords(const output& out, const viewResult& v);
void renderKeywordGap(const output& out, const viewResult& v);
void renderCompetitors(const output& out, const viewResult& v);
void renderCountries(const output& out, const viewResult& v);

// The ads and paid views (domain_ads.cpp).
void renderAds(const output& out, const std::optional<adsSummary>& summary,
               const std::vector<adRow>& ads);
void renderPaidKeywords(const output& out, const viewResult& v);
void renderPaidCompetitors(const output& out, const viewResult& v);

// The view of the program's own Google checks (domain_google_checks.cpp).
void renderSearchConsole(const output& out, const viewResult& v);
void renderGoogleChecks(const output& out, const viewResult& v);

}  // namespace domain_report
}  // namespace tessolvane
