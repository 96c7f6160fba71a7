#include "cmd/tessolvane/render/domain.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "cmd/tessolvane/render/answer_fields.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/number.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// ---- the answer ----------------------------------------------------------------------------

struct domainSummary {
  std::optional<int64_t> keywords, pos1, pos23, pos410, pos1120, pos21100, fresh, up, down;
  std::optional<double> traffic, trafficValue;
};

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
  std::optional<double> share;
};

struct competitorRow {
  std::string domain;
  std::optional<int64_t> shared, keywords, searches, aheadOn;
  std::optional<double> sharedPercent, averagePosition, sharedTraffic, traffic, closeness,
      yourAveragePosition;
};

struct marketRow {
  std::string country, language;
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

struct consoleHit {
  bool listed = false;
  std::optional<double> clicks, impressions, position;
};

struct searchRow {
  std::string keyword, device, location, url, lastSeenURL;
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

struct searchConsoleRecord {
  std::string status, message, projectName, country, start, end;
  std::optional<int64_t> matched, notCheckedTotal;
  std::optional<double> clicks, impressions;
  std::vector<notCheckedRow> notChecked;
};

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
  std::vector<std::pair<std::string, viewResult>> results;
};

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
  consoleHit hit;
  if (r.object("search_console", [&](json::Reader& h) {
        h.boolean("listed", hit.listed);
        h.number("clicks", hit.clicks);
        h.number("impressions", hit.impressions);
        h.number("position", hit.position);
      }))
    s.console = hit;
}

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
  r.each("not_checked", [&](json::Reader& n) {
    notCheckedRow row;
    n.str("query", row.query)
        .number("clicks", row.clicks)
        .number("impressions", row.impressions)
        .number("position", row.position);
    c.notChecked.push_back(std::move(row));
  });
}

void readViewResult(json::Reader& r, viewResult& v) {
  if (!readViewFrame(r, v)) return;
  r.object("request", [&](json::Reader& q) {
    q.str("country", v.country).str("language", v.language).str("compare_to", v.compareTo);
  });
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
  return v ? base::formatFloatFixed(*v, 2) : "-";
}
std::string percentText(std::optional<double> v) {
  return v ? base::formatFloatFixed(*v, 1) + "%" : "-";
}
std::string oneDecimal(std::optional<double> v) {
  return v ? base::formatFloatFixed(*v, 1) : "-";
}

// ---- organic views -------------------------------------------------------------------------

void renderKeywords(const output& out, const viewResult& v) {
  if (v.domain) {
    const domainSummary& d = *v.domain;
    out.printf("  {} {}\n", leftCell("Organic traffic (est./mo)", 26),
               rightCell(estimateText(d.traffic), 12));
    out.printf("  {} {}\n", leftCell("Ranked keywords (top 100)", 26),
               rightCell(linkCount(d.keywords), 12));
    out.printf("  {} {}\n", leftCell("Traffic value (USD/mo)", 26),
               rightCell(estimateText(d.trafficValue), 12));
    out.printf("  {} {} / {} / {} / {} / {}\n",
               leftCell("Positions 1 / 2-3 / 4-10 / 11-20 / 21-100", 26), linkCount(d.pos1),
               linkCount(d.pos23), linkCount(d.pos410), linkCount(d.pos1120),
               linkCount(d.pos21100));
    if (d.fresh || d.up || d.down) {
      out.printf("  {} {} new / {} up / {} down (lost: --view lost_keywords)\n",
                 leftCell("Since the previous check", 26), linkCount(d.fresh), linkCount(d.up),
                 linkCount(d.down));
    }
  }
  if (v.brand) {
    std::string share =
        v.brand->share ? ", " + percentText(v.brand->share) + " of their visits" : "";
    out.printf("  Branded (holds {}): {} of these {} keywords{}.\n",
               base::quote(terminalSafe(v.brand->name)), v.brand->branded, v.brand->keywords,
               share);
  }
  auto row = [&](std::string_view pos, std::string_view move, std::string_view volume,
                 std::string_view traffic, std::string_view kd, std::string_view cpc,
                 std::string_view keyword, std::string_view url) {
    out.printf("  {} {} {} {} {} {}  {} {}\n", leftCell(pos, 4), rightCell(move, 5),
               rightCell(volume, 9), rightCell(traffic, 8), rightCell(kd, 5), rightCell(cpc, 7),
               leftCell(keyword, 32), url);
  };
  row("Pos", "Move", "Volume", "Traffic", "KD", "CPC", "Keyword", "URL");
  for (size_t i = 0; i < v.keywords.size() && i < kRowLimit; ++i) {
    const keywordRow& k = v.keywords[i];
    std::string keyword = terminalSafe(k.keyword);
    if (k.branded.value_or(false)) keyword += " (b)";
    row(linkCount(k.position), moveText(k.change, k.places), linkCount(k.volume),
        estimateText(k.traffic), linkCount(k.difficulty), cpcText(k.cpc), keyword,
        terminalSafe(k.url));
  }
  moreRows(out, v.keywords.size());
}

void renderTopPages(const output& out, const viewResult& v) {
  out.printf("  {} {}  {}\n", rightCell("Traffic", 8), rightCell("Keywords", 9), "Page");
  for (size_t i = 0; i < v.topPages.size() && i < kRowLimit; ++i) {
    const topPageRow& p = v.topPages[i];
    out.printf("  {} {}  {}\n", rightCell(estimateText(p.traffic), 8),
               rightCell(linkCount(p.keywords), 9), terminalSafe(p.url));
  }
  moreRows(out, v.topPages.size());
}

void renderLostKeywords(const output& out, const viewResult& v) {
  if (v.keywords.empty()) {
    out.printf(
        "  No lost keywords: every keyword it ranked for at the previous checks still ranks.\n");
    return;
  }
  auto row = [&](std::string_view pos, std::string_view volume, std::string_view kd,
                 std::string_view cpc, std::string_view lost, std::string_view keyword,
                 std::string_view url) {
    out.printf("  {} {} {} {}  {} {} {}\n", leftCell(pos, 9), rightCell(volume, 9),
               rightCell(kd, 5), rightCell(cpc, 7), leftCell(lost, 11), leftCell(keyword, 32), url);
  };
  row("Last pos", "Volume", "KD", "CPC", "Lost by", "Keyword", "URL");
  for (size_t i = 0; i < v.keywords.size() && i < kRowLimit; ++i) {
    const keywordRow& k = v.keywords[i];
    row(linkCount(k.position), linkCount(k.volume), linkCount(k.difficulty), cpcText(k.cpc),
        dayOrDash(k.checkedAt), terminalSafe(k.keyword), terminalSafe(k.url));
  }
  moreRows(out, v.keywords.size());
}

void renderKeywordGap(const output& out, const viewResult& v) {
  auto row = [&](std::string_view pos, std::string_view volume, std::string_view traffic,
                 std::string_view kd, std::string_view cpc, std::string_view keyword,
                 std::string_view url) {
    out.printf("  {} {} {} {} {}  {} {}\n", leftCell(pos, 4), rightCell(volume, 9),
               rightCell(traffic, 8), rightCell(kd, 5), rightCell(cpc, 7), leftCell(keyword, 32),
               url);
  };
  row("Pos", "Volume", "Traffic", "KD", "CPC", "Keyword", "URL");
  for (size_t i = 0; i < v.keywords.size() && i < kRowLimit; ++i) {
    const keywordRow& k = v.keywords[i];
    row(linkCount(k.position), linkCount(k.volume), estimateText(k.traffic),
        linkCount(k.difficulty), cpcText(k.cpc), terminalSafe(k.keyword), terminalSafe(k.url));
  }
  moreRows(out, v.keywords.size());
}

void renderCompetitors(const output& out, const viewResult& v) {
  auto row = [&](std::string_view domain, std::string_view shared, std::string_view ofYours,
                 std::string_view avg, std::string_view visits, std::string_view keywords,
                 std::string_view traffic, std::string_view like) {
    out.printf("  {} {} {} {} {} {} {} {}\n", leftCell(domain, 30), rightCell(shared, 8),
               rightCell(ofYours, 7), rightCell(avg, 8), rightCell(visits, 9),
               rightCell(keywords, 12), rightCell(traffic, 12), rightCell(like, 8));
  };
  row("Competitor", "Shared", "Of yours", "Avg pos", "Its visits", "Its keywords", "Its traffic",
      "Like you");
  for (size_t i = 0; i < v.competitors.size() && i < kRowLimit; ++i) {
    const competitorRow& c = v.competitors[i];
    row(terminalSafe(c.domain), linkCount(c.shared), percentText(c.sharedPercent),
        oneDecimal(c.averagePosition), estimateText(c.sharedTraffic), linkCount(c.keywords),
        estimateText(c.traffic), percentText(c.closeness));
  }
  moreRows(out, v.competitors.size());
  out.printf(
      "  Shared: keywords both rank for in the top 100; Avg pos and Its visits: the competitor's "
      "on them.\n");
  out.printf(
      "  Like you: shared keywords as a share of every keyword either site ranks for (high = same "
      "size, same searches).\n");
}

void renderCountries(const output& out, const viewResult& v) {
  auto row = [&](std::string_view market, std::string_view lang, std::string_view keywords,
                 std::string_view traffic, std::string_view share) {
    out.printf("  {} {} {} {} {}\n", leftCell(market, 8), leftCell(lang, 5),
               rightCell(keywords, 12), rightCell(traffic, 12), rightCell(share, 7));
  };
  row("Market", "Lang", "Keywords", "Traffic", "Share");
  for (size_t i = 0; i < v.markets.size() && i < kRowLimit; ++i) {
    const marketRow& m = v.markets[i];
    std::string market =
        m.country.empty() ? fmt::format("loc {}", m.locationCode) : terminalSafe(m.country);
    row(market, terminalSafe(m.language), linkCount(m.keywords), estimateText(m.traffic),
        percentText(m.share));
  }
  moreRows(out, v.markets.size(), "markets");
}

// ---- ads and paid views --------------------------------------------------------------------

void renderAds(const output& out, const std::optional<adsSummary>& summary,
               const std::vector<adRow>& ads) {
  if (summary) {
    out.printf(
        "  Google lists about {} search ads that send people to it; {} newest read, {} shown in "
        "the last {} days.\n",
        linkCount(summary->googleCount), summary->read, summary->shownRecently,
        summary->recentDays);
    for (size_t i = 0; i < summary->advertisers.size() && i < 5; ++i) {
      const advertiser& a = summary->advertisers[i];
      out.printf("    {:>3} ads  {}{}\n", a.ads, terminalSafe(a.name),
                 a.verified.value_or(false) ? " (verified)" : "");
    }
  }
  auto row = [&](std::string_view format, std::string_view first, std::string_view last,
                 std::string_view who, std::string_view url) {
    out.printf("  {} {} {} {} {}\n", leftCell(format, 6), leftCell(first, 11), leftCell(last, 11),
               leftCell(who, 28), url);
  };
  row("Format", "First shown", "Last shown", "Advertiser", "On Google");
  for (size_t i = 0; i < ads.size() && i < kRowLimit; ++i) {
    const adRow& a = ads[i];
    row(terminalSafe(a.format), dayOrDash(a.firstShown), dayOrDash(a.lastShown),
        terminalSafe(a.advertiser), terminalSafe(a.googleURL));
  }
  moreRows(out, ads.size(), "ads");
}

void renderPaidKeywords(const output& out, const viewResult& v) {
  if (v.paid) {
    out.printf("  {} {}\n", leftCell("Keywords its ads were seen on", 30),
               rightCell(linkCount(v.paid->keywords), 12));
    out.printf("  {} {}\n", leftCell("Clicks from them (est./mo)", 30),
               rightCell(estimateText(v.paid->traffic), 12));
    out.printf("  {} {}\n", leftCell("Their cost (est. USD/mo)", 30),
               rightCell(estimateText(v.paid->trafficValue), 12));
  }
  auto row = [&](std::string_view ad, std::string_view volume, std::string_view cpc,
                 std::string_view clicks, std::string_view keyword, std::string_view headline) {
    out.printf("  {} {} {} {}  {} {}\n", leftCell(ad, 3), rightCell(volume, 9), rightCell(cpc, 7),
               rightCell(clicks, 8), leftCell(keyword, 32), headline);
  };
  row("Ad", "Volume", "CPC", "Clicks", "Keyword", "Headline");
  for (size_t i = 0; i < v.paidKeywords.size() && i < kRowLimit; ++i) {
    const paidKeywordRow& k = v.paidKeywords[i];
    row(linkCount(k.adPosition), linkCount(k.volume), cpcText(k.cpc), estimateText(k.clicks),
        terminalSafe(k.keyword), k.headline ? terminalSafe(*k.headline) : "-");
  }
  moreRows(out, v.paidKeywords.size());
  if (!v.adCopies.empty()) {
    out.printf("  Ad copy ({} different ads; --json shows each one's text):\n", v.adCopies.size());
    for (size_t i = 0; i < v.adCopies.size() && i < 5; ++i) {
      out.printf("    {} keyword(s)  {}\n", v.adCopies[i].keywords,
                 terminalSafe(v.adCopies[i].headline));
    }
  }
  out.printf(
      "  Labs sees ads only on the Google pages it collects: --view ads gives Google's own count "
      "of its ads.\n");
}

void renderPaidCompetitors(const output& out, const viewResult& v) {
  auto row = [&](std::string_view who, std::string_view shared, std::string_view avg,
                 std::string_view keywords, std::string_view clicks) {
    out.printf("  {} {} {} {} {}\n", leftCell(who, 30), rightCell(shared, 8), rightCell(avg, 8),
               rightCell(keywords, 12), rightCell(clicks, 12));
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

// ---- google_checks -------------------------------------------------------------------------

void renderSearchConsole(const output& out, const viewResult& v) {
  if (!v.searchConsole) return;
  const searchConsoleRecord& sc = *v.searchConsole;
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
  if (v.searches.empty()) {
    out.printf("  {} clicks, {} times shown in all.\n", estimateText(sc.clicks),
               estimateText(sc.impressions));
  } else if (sc.matched && *sc.matched == 1) {
    out.printf("  {} clicks, {} times shown in all; 1 of the searches above is in its top 500.\n",
               estimateText(sc.clicks), estimateText(sc.impressions));
  } else {
    out.printf("  {} clicks, {} times shown in all; {} of the searches above are in its top 500.\n",
               estimateText(sc.clicks), estimateText(sc.impressions), linkCount(sc.matched));
  }
  size_t listed = 0;
  for (const searchRow& s : v.searches) {
    if (!s.console || !s.console->listed) continue;
    if (listed == 10) break;
    if (listed++ == 0) {
      out.printf("  {} {} {} {}\n", leftCell("Search", 32), rightCell("Clicks", 8),
                 rightCell("Shown", 8), rightCell("Avg pos", 8));
    }
    out.printf("  {} {} {} {}\n", leftCell(terminalSafe(s.keyword), 32),
               rightCell(estimateText(s.console->clicks), 8),
               rightCell(estimateText(s.console->impressions), 8),
               rightCell(oneDecimal(s.console->position), 8));
  }
  if (!sc.notChecked.empty()) {
    std::string items;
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

std::string whereText(const searchRow& s) {
  std::string where = terminalSafe(s.device);
  if (!s.location.empty()) {
    std::string_view loc = s.location;
    where += ", " + terminalSafe(loc.substr(0, loc.find(',')));
  }
  return where;
}

void renderGoogleChecks(const output& out, const viewResult& v) {
  out.printf("  {}\n", googleChecksCountLine(v.total, v.onLatest));
  auto row = [&](std::string_view pos, std::string_view checked, std::string_view where,
                 std::string_view keyword, std::string_view page) {
    out.printf("  {} {} {} {} {}\n", leftCell(pos, 4), leftCell(checked, 11), leftCell(where, 24),
               leftCell(keyword, 32), page);
  };
  row("Pos", "Checked", "Where", "Keyword", "Page");
  for (size_t i = 0; i < v.searches.size() && i < kRowLimit; ++i) {
    const searchRow& s = v.searches[i];
    std::string page;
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
    size_t from = v.trend.size() > 7 ? v.trend.size() - 7 : 0;
    for (size_t i = from; i < v.trend.size(); ++i) {
      const trendRow& t = v.trend[i];
      out.printf("  {} {:>4} checked {:>4} showing it {:>4} top 10   avg {}\n",
                 leftCell(terminalSafe(t.day), 11), t.checked, t.seen, t.top10,
                 oneDecimal(t.averagePosition));
    }
    if (v.trend.size() == 1) {
      out.printf("  One day of checks so far: each new day of checks adds a point.\n");
    }
  }

  if (!v.competitors.empty()) {
    if (v.competitorSearches && *v.competitorSearches == 1) {
      out.printf("\n  Sites beside it on the latest check (of 1 search):\n");
    } else {
      out.printf("\n  Sites most often beside it on the latest checks (of {} searches):\n",
                 linkCount(v.competitorSearches));
    }
    auto crow = [&](std::string_view site, std::string_view shared, std::string_view ahead,
                    std::string_view its, std::string_view yours) {
      out.printf("  {} {} {} {} {}\n", leftCell(site, 30), rightCell(shared, 8),
                 rightCell(ahead, 9), rightCell(its, 8), rightCell(yours, 9));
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
  return view == "competitors" || view == "countries" || view == "ads" || view == "paid_keywords" ||
         view == "paid_competitors" || view == "google_checks";
}

void heading(const output& out, const domainAnswer& a, const viewTitle& t, const viewResult& v) {
  std::string title(t.title);
  if (t.view == "keyword_gap" && !v.compareTo.empty()) {
    title = "Keywords it ranks for that " + terminalSafe(v.compareTo) + " does not";
  }
  std::string market;
  if (!v.country.empty()) {
    market = v.language.empty()
                 ? fmt::format(" ({})", terminalSafe(v.country))
                 : fmt::format(" ({}, {})", terminalSafe(v.country), terminalSafe(v.language));
  }
  out.printf("\n{} — {}{}\n", terminalSafe(a.target), title, market);
}

void freshnessLines(const output& out, std::string_view view, const viewResult& v) {
  if (view == "google_checks") {
    if (v.fetchedAt) out.printf("  Latest check {} UTC.\n", base::formatMinute(*v.fetchedAt));
  } else {
    if (v.total) out.printf("  {} rows in Labs for this view.\n", linkCount(v.total));
    printUpdated(out, v);
  }
  printPartialMessage(out, v);
}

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

void renderNoData(const output& out, std::string_view view, const viewResult& v) {
  if (noDataSpeaks(view) && !v.message.empty()) {
    std::string message = terminalSafe(v.message);
    if (!message.empty() && message[0] >= 'a' && message[0] <= 'z')
      message[0] = static_cast<char>(message[0] - 32);
    out.printf("  {}\n", sentence(message));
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

std::string moveText(const std::optional<std::string>& change, std::optional<int64_t> places) {
  if (!change) return "-";
  if (*change == "new" || *change == "same") return *change;
  if (*change != "up" && *change != "down") return "-";
  if (!places) return *change;
  return fmt::format("{:+}", *places);
}

std::string dayOrDash(const std::optional<std::string>& text) {
  if (!text) return "-";
  auto t = base::parseRFC3339(*text);
  if (!t.ok()) return "-";
  return base::formatDate(*t);
}

std::string estimateText(std::optional<double> v) {
  if (!v) return "-";
  const double rounded = std::trunc(*v + 0.5);
  if (std::fabs(rounded) < 9.0e18) return linkCount(static_cast<int64_t>(rounded));
  // Beyond 64 bits: group the digits of the whole number as they are.
  std::string digits = base::formatFloatFixed(rounded, 0);
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out = sign;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string googleCheckMove(int64_t position, std::optional<int64_t> previous,
                            std::string_view previousAt) {
  auto t = base::parseRFC3339(previousAt);
  const std::string date = t.ok() ? base::formatDayMonth(*t) : terminalSafe(previousAt);
  if (!previous) return "new since " + date;
  if (position < *previous) return fmt::format("up {} since {}", *previous - position, date);
  if (position == *previous) return "same as " + date;
  return fmt::format("down {} since {}", position - *previous, date);
}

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
  if (!answer || !answer->hasResults) return false;
  const domainAnswer& a = *answer;

  printSiteCheck(out, a.site);
  for (const viewTitle& t : kViews) {
    const viewResult* v = findView(a, t.view);
    if (v == nullptr) continue;
    heading(out, a, t, *v);
    if (v->status == "NO_DATA") {
      renderNoData(out, t.view, *v);
    } else if (v->status == "MEASURED") {
      renderView(out, t.view, *v);
      freshnessLines(out, t.view, *v);
    } else {
      std::string message = cliMeasureWording(v->message);
      out.printf("  {}\n", message.empty() ? "Not measured." : terminalSafe(message));
    }
  }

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
