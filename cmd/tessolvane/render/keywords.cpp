/*
 * Turns the JSON answer of a keyword search into the text report. The whole answer is decoded into
 * one record before anything is printed, so data that cannot be read makes renderKeywords return
 * false with no partial output. An answer that is not MEASURED gets a short message and perhaps a
 * price; a measured one goes through the seed, the ideas, the sources, the coverage and the
 * lookups in a fixed order. The sentences on gaps, freshness and credits come from
 * keyword_lines.cpp, and the source and credit lines go through out.info instead of out.printf.
 */
#include "cmd/tessolvane/render/keywords.hpp"

#include <fmt/format.h>

#include <utility>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// ---- decoding ------------------------------------------------------------------------------

// An object of integers by name (a null value counts as 0).
void readIntMap(json::Reader& r, std::string_view key, std::map<std::string, int64_t>& out) {
  const json::Value* obj = r.object(key);
  // Without an object to read, the map stays as the caller passed it.
  if (obj == nullptr) return;
  for (const json::Member& m : obj->members()) {
    if (m.second.isNull()) {
      // The name is kept with a 0 instead of being dropped; chargedLine lists only parts above 0,
      // so it does not show up in the report.
      out[m.first] = 0;
      continue;
    }
    std::optional<int64_t> n = m.second.isNumber() ? m.second.asInt64() : std::nullopt;
    // Covers both a member that is no number and a number that asInt64 cannot deliver. The error
    // is recorded on the reader, not returned, and members read before the bad one remain in the
    // map.
    if (!n) {
      r.fail(fmt::format("json: member {} of {} is not an integer", json::quote(m.first),
                         json::quote(key)));
      return;
    }
    out[m.first] = *n;
  }
}

// The topic is the word that --topic takes, while the label is the text for display; topicsLine
// shows both only when they differ.
struct keywordTopic {
  std::string topic, label;
  int64_t keywords = 0;
};

// The status decides which fields matter: sourceEntry uses the counts of a MEASURED source and the
// message of any other. An absent creditsUsed is printed as "-", which keeps unknown apart from 0.
struct keywordSource {
  std::string source, provider, status, message;
  std::optional<int64_t> total;
  bool complete = false;
  int64_t rowsInTable = 0, partial = 0;
  std::optional<int64_t> creditsUsed;
};

// The first group counts how many of the table's rows hold each figure, so rows is the denominator
// for all of them. The bid and "not returned" counts are about the ideas outside the table and say
// why their CPC or competition is missing.
struct keywordCoverage {
  int64_t rows = 0, searchVolume = 0, cpc = 0, competition = 0, difficulty = 0;
  std::optional<int64_t> allFigures;
  std::string note;
  int64_t cpcBidRangeOnly = 0, cpcNoBidData = 0, cpcNotReturned = 0;
  int64_t competitionNotReported = 0, competitionNotReturned = 0;
};

struct historyFill {
  std::string status, message;
  int64_t windowMonths = 0, asked = 0, cpcFilled = 0, competitionFilled = 0;
};

struct adsCheck {
  std::string status, message;
  std::optional<base::Time> checkedAt;
  int64_t asked = 0, answered = 0, cpcFilled = 0, bidRangeFilled = 0, competitionFilled = 0;
};

struct keywordAccounting {
  std::optional<int64_t> creditsUsed;
};

struct purchaseRefusal {
  std::string code, message;
};

// Optional fields keep "the answer did not say" apart from 0, false or an empty list, and several
// lines of the report depend on that difference.
struct keywordAnswer {
  std::string seed, status, message, country, language, provider, source;
  std::optional<keywordRow> seedRow;
  std::vector<keywordRow> rows;
  std::optional<int64_t> filteredOut;
  int64_t rowsBeforeFilters = 0;
  std::vector<keywordTopic> topics;
  // Presence matters even when the list is empty: it tells ideasLine and printCoverage that the
  // table holds only ideas with all four figures. Absent, the table asks only for volume and
  // difficulty.
  std::optional<std::vector<keywordRow>> partialRows;
  int64_t partial = 0;
  // An explicit false means the partial ideas were counted but not listed; leftOutCount treats
  // absent like true.
  std::optional<bool> partialListed;
  std::vector<keywordSource> sources;
  int64_t hidden = 0;
  std::optional<int64_t> total;
  bool complete = false;
  std::optional<keywordCoverage> coverage;
  std::optional<historyFill> history;
  std::optional<adsCheck> ads;
  std::optional<keywordAccounting> accounting;
  std::optional<int64_t> creditsToMeasure;
  std::optional<priceBlock> price;
  std::optional<wouldBuyBlock> wouldBuy;
  bool stale = false;
  int64_t ageDays = 0;
  std::optional<base::Time> fetchedAt;
  std::optional<purchaseRefusal> refused;
};

// Used for the seed, the table rows and the partial rows alike, so a field added here reaches all
// three.
void readRow(json::Reader& f, keywordRow& k) {
  f.str("keyword", k.keyword);
  f.int64("search_volume", k.searchVolume);
  f.number("cpc", k.cpc);
  f.str("cpc_status", k.cpcStatus);
  f.number("low_top_of_page_bid", k.lowBid);
  f.number("high_top_of_page_bid", k.highBid);
  f.number("competition", k.competition);
  f.int64("keyword_difficulty", k.difficulty);
  f.str("intent", k.intent);
  readTime(f, "source_updated_at", k.sourceUpdatedAt);
  readTime(f, "fetched_at", k.fetchedAt);
  f.boolean("cached", k.cached)
      .str("competition_level", k.competitionLevel)
      .str("cpc_provider", k.cpcProvider)
      .str("competition_provider", k.compProvider)
      .str("cpc_month", k.cpcMonth)
      .str("competition_month", k.compMonth)
      .str("status", k.status)
      .str("provider", k.provider);
}

void readTopic(json::Reader& f, keywordTopic& t) {
  f.str("topic", t.topic).str("label", t.label).int64("keywords", t.keywords);
}

void readSource(json::Reader& f, keywordSource& s) {
  f.str("source", s.source)
      .str("provider", s.provider)
      .str("status", s.status)
      .str("message", s.message)
      .boolean("complete", s.complete)
      .int64("rows_in_table", s.rowsInTable)
      .int64("partial", s.partial);
  f.int64("total", s.total);
  f.int64("credits_used", s.creditsUsed);
}

void readCoverage(json::Reader& f, keywordCoverage& c) {
  f.int64("rows", c.rows)
      .int64("search_volume", c.searchVolume)
      .int64("cpc", c.cpc)
      .int64("competition", c.competition)
      .int64("keyword_difficulty", c.difficulty)
      .str("note", c.note)
      .int64("partial_cpc_bid_range_only", c.cpcBidRangeOnly)
      .int64("partial_cpc_no_bid_data", c.cpcNoBidData)
      .int64("partial_cpc_not_returned", c.cpcNotReturned)
      .int64("partial_competition_not_reported", c.competitionNotReported)
      .int64("partial_competition_not_returned", c.competitionNotReturned);
  f.int64("all_figures", c.allFigures);
}

void readHistory(json::Reader& f, historyFill& h) {
  f.str("status", h.status)
      .str("message", h.message)
      .int64("window_months", h.windowMonths)
      .int64("asked", h.asked)
      .int64("cpc_filled", h.cpcFilled)
      .int64("competition_filled", h.competitionFilled);
}

void readAds(json::Reader& f, adsCheck& a) {
  f.str("status", a.status).str("message", a.message);
  readTime(f, "checked_at", a.checkedAt);
  f.int64("asked", a.asked)
      .int64("answered", a.answered)
      .int64("cpc_filled", a.cpcFilled)
      .int64("bid_range_filled", a.bidRangeFilled)
      .int64("competition_filled", a.competitionFilled);
}

void readSkipped(json::Reader& f, skippedPart& s) {
  f.str("part", s.part)
      .str("source", s.source)
      .int64("credits", s.credits)
      .int64("offset", s.offset);
}

void readPrice(json::Reader& f, priceBlock& p) {
  f.int64("most", p.most).boolean("default_cap", p.defaultCap);
  f.int64("max_credits", p.maxCredits);
  f.int64("charged", p.charged);
  readIntMap(f, "parts", p.parts);
  f.each("skipped", p.skipped, readSkipped);
}

void readWouldBuyList(json::Reader& f, wouldBuyList& l) {
  f.str("source", l.source).int64("credits", l.credits);
}

void readWouldBuy(json::Reader& f, wouldBuyBlock& w) {
  f.int64("credits_most", w.creditsMost).int64("lookups", w.lookups);
  f.each("lists", w.lists, readWouldBuyList);
}

// Gives a complete record or none. The field reads are not checked one by one; the reader collects
// their failures for the single check at the end.
std::optional<keywordAnswer> decodeKeywords(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return std::nullopt;
  keywordAnswer a;
  json::Reader f(*doc);
  f.str("seed", a.seed)
      .str("status", a.status)
      .str("message", a.message)
      .str("country", a.country)
      .str("language", a.language)
      .str("provider", a.provider)
      .str("source", a.source)
      .int64("rows_before_filters", a.rowsBeforeFilters)
      .int64("partial", a.partial)
      .int64("hidden", a.hidden)
      .boolean("complete", a.complete)
      .boolean("stale", a.stale)
      .int64("age_days", a.ageDays);
  f.object("seed_row", a.seedRow, readRow);
  f.each("rows", a.rows, readRow);
  f.int64("filtered_out", a.filteredOut);
  f.each("topics", a.topics, readTopic);
  f.each("partial_rows", a.partialRows, readRow);
  f.boolean("partial_listed", a.partialListed);
  f.each("sources", a.sources, readSource);
  f.int64("total", a.total);
  f.object("coverage", a.coverage, readCoverage);
  f.object("history_fill", a.history, readHistory);
  f.object("ads_check", a.ads, readAds);
  f.object("accounting", a.accounting, [](json::Reader& sub, keywordAccounting& acc) {
    sub.int64("credits_used", acc.creditsUsed);
  });
  f.int64("credits_to_measure", a.creditsToMeasure);
  f.object("price", a.price, readPrice);
  f.object("search_would_buy", a.wouldBuy, readWouldBuy);
  readTime(f, "fetched_at", a.fetchedAt);
  f.object("purchase_refused", a.refused, [](json::Reader& sub, purchaseRefusal& p) {
    sub.str("code", p.code).str("message", p.message);
  });
  // Must come after the last read, because a failure in any read above, such as a price part that
  // is not an integer, is noticed only here.
  if (!f.ok()) return std::nullopt;
  return a;
}

// ---- text pieces ---------------------------------------------------------------------------

std::string decimalOrDash(const std::optional<int64_t>& n) {
  return n ? std::to_string(*n) : "-";
}

// The widths are shared by the heading and the rows, which keeps the columns in line. The CPC
// column is the widest of the numeric ones since its cell may hold a range with a mark:
// "12.50-140.00*" takes 13 of its 18 places. The keyword comes last and unpadded, so its length
// cannot shift another column.
std::string tableLine(std::string_view volume, std::string_view cpc, std::string_view comp,
                      std::string_view kd, std::string_view intent, std::string_view keyword) {
  return fmt::format("  {} {} {} {}  {} {}\n", base::padLeft(volume, 9), base::padLeft(cpc, 18),
                     base::padLeft(comp, 13), base::padLeft(kd, 4), base::padRight(intent, 14),
                     keyword);
}

void printHeader(const output& out) {
  out.printf(tableLine("Volume", "CPC", "Comp.", "KD", "Intent", "Keyword"));
}

// Follows the rule of keywordCPC: an earlier month is shown in brackets and takes precedence over
// the star of the Google Ads check.
std::string competitionCell(const keywordRow& k) {
  if (!k.competition) return "-";
  std::string cell = twoDecimals(*k.competition);
  if (!k.compMonth.empty()) {
    cell += " (" + k.compMonth + ")";
  } else if (!k.compProvider.empty()) {
    cell += "*";
  }
  return cell;
}

void printRow(const output& out, const keywordRow& k) {
  std::string volume = linkCount(k.searchVolume);
  // "<10" stands in only when the volume is absent and the status says why, in line with the
  // "Fewer than 10 searches" note of seedGapNotes. A volume that is present is printed as given.
  if (!k.searchVolume && k.status == "NO_VOLUME") volume = "<10";
  // An intent of nothing but spaces would leave the column looking empty, so it counts as missing.
  std::string intent = base::trimSpace(k.intent).empty() ? std::string("-") : k.intent;
  out.printf(tableLine(volume, keywordCPC(k), competitionCell(k), linkCount(k.difficulty), intent,
                       k.keyword));
}

// Ideas with no CPC or competition in any source checked that were left out (--complete-only).
int64_t leftOutCount(const keywordAnswer& a) {
  // Only an explicit false counts. If partialListed is absent or true the result is 0, so ideas
  // that are listed apart are not also reported as left out.
  return a.partialListed && !*a.partialListed ? a.partial : 0;
}

// Builds one bracketed heading and, along the way, adds up every idea it has explained, to decide
// whether the source holds more. With 40 rows, 3 hidden and 5 listed apart, accounted is 48: a
// total of 100 adds the hint to raise --limit, a total of 48 does not.
std::string ideasLine(const keywordAnswer& a) {
  const auto rows = static_cast<int64_t>(a.rows.size());
  const int64_t leftOut = leftOutCount(a);
  int64_t accounted = rows + a.hidden;
  std::string line;
  // Without partialRows the table promises only volume and difficulty, so the heading must not
  // claim CPC and competition for its rows.
  if (!a.partialRows) {
    line = fmt::format("Ideas ({} with search volume and difficulty", rows);
    if (a.hidden > 0) line += fmt::format("; {} without them left out", a.hidden);
  } else {
    const auto apart = static_cast<int64_t>(a.partialRows->size());
    // Ideas listed apart or left out are known to the reader already; without this step they would
    // look like ideas that a higher --limit could bring.
    accounted += leftOut + apart;
    line = fmt::format("Ideas ({} with volume, CPC, competition and difficulty", rows);
    if (apart > 0) {
      line += fmt::format("; {} without a CPC or competition figure listed apart below", apart);
    }
    if (leftOut > 0) {
      line += fmt::format(
          "; {} with no CPC or competition in any source checked left out (drop --complete-only "
          "to list them)",
          leftOut);
    }
    if (a.hidden > 0) line += fmt::format("; {} without volume or difficulty left out", a.hidden);
  }
  // Completeness is tested first, so a complete answer does not suggest a higher --limit, whatever
  // its total says.
  if (a.complete) {
    line += "; every idea the source holds";
  } else if (a.total && *a.total > accounted) {
    line += fmt::format("; the source holds {}, raise --limit for more", *a.total);
  }
  return line + ")";
}

// The word to type is spelled out when the label hides it: topic "shoe" with label "Shoes" and 12
// keywords gives "Shoes (12; --topic shoe)", while an equal or empty label gives "shoe (12)".
std::string topicsLine(const std::vector<keywordTopic>& topics) {
  std::vector<std::string> entries;
  entries.reserve(topics.size());
  for (const keywordTopic& t : topics) {
    if (!t.label.empty() && t.label != t.topic) {
      entries.push_back(fmt::format("{} ({}; --topic {})", t.label, t.keywords, t.topic));
    } else {
      entries.push_back(fmt::format("{} ({})", t.topic, t.keywords));
    }
  }
  return fmt::format("Topics: {} (--topic WORD narrows to one)", base::join(entries, ", "));
}

std::string sourceEntry(const keywordSource& s) {
  std::string_view name = s.provider;
  if (base::trimSpace(name).empty()) name = "-";
  constexpr std::string_view labsPrefix = "DataForSEO Labs ";
  // Drops the prefix to keep the joined line short: "DataForSEO Labs Related" becomes "Related".
  // Names without it are left whole. The view points into s.provider, so nothing is copied.
  if (name.starts_with(labsPrefix)) name.remove_prefix(labsPrefix.size());
  if (s.status == "MEASURED") {
    return fmt::format("{} {} in the table, {} apart (credits {})", name, s.rowsInTable, s.partial,
                       decimalOrDash(s.creditsUsed));
  }
  // A source that was not measured has no counts worth showing, so its message takes their place,
  // or "not read" if it has none.
  if (s.message.empty()) return fmt::format("{} not read", name);
  return fmt::format("{} {}", name, s.message);
}

void printCoverage(const output& out, const keywordAnswer& a, const keywordCoverage& c) {
  std::string line =
      fmt::format("\n{}: volume {}/{}, CPC {}/{}, competition {}/{}, difficulty {}/{}",
                  a.partialRows ? "Coverage of the table" : "Coverage", c.searchVolume, c.rows,
                  c.cpc, c.rows, c.competition, c.rows, c.difficulty, c.rows);
  // Printed only if the answer carries the count; the other four figures are always shown.
  if (c.allFigures) line += fmt::format("; all four figures {}/{}", *c.allFigures, c.rows);
  out.printf(line + ".\n");

  const int64_t leftOut = a.partialRows ? leftOutCount(a) : 0;
  // Adds the ideas withheld and the ideas listed apart, since the reasons below cover both. With 7
  // withheld and an empty partialRows the line starts "Left out: 7 ideas". If partialRows is
  // absent the sum is 0 and the line is dropped.
  const int64_t without = a.partialRows ? leftOut + static_cast<int64_t>(a.partialRows->size()) : 0;
  if (without > 0) {
    out.printf(
        "{}: {} ideas; CPC: {} bid range only, {} no bid estimate reported, {} not returned; "
        "competition: {} not reported, {} not returned.\n",
        leftOut > 0 ? "Left out" : "Listed apart", without, c.cpcBidRangeOnly, c.cpcNoBidData,
        c.cpcNotReturned, c.competitionNotReported, c.competitionNotReturned);
  }
  if (!c.note.empty()) out.printf(c.note + "\n");
}

// A partly finished check has counts to report too, so the history and the Google Ads sections
// treat both states alike.
bool checkedStatus(std::string_view status) {
  return status == "checked" || status == "partly_checked";
}

// Replaces the whole report when there are no figures. The service's own message is preferred, and
// the fixed sentences only fill in for an empty one.
void printShortReport(const output& out, const keywordAnswer& a) {
  std::string_view message = a.message;
  if (message.empty()) {
    message = a.status == "NOT_MEASURED"
                  ? "Not stored yet: nobody has bought this list, and this read bought nothing."
                  : "Not measured.";
  }
  out.printf("  {}\n", message);
  // An absent price or one below 1 gives no offer, as newSearchPrice would have nothing to quote.
  if (a.creditsToMeasure && *a.creditsToMeasure >= 1) {
    out.info(newSearchPrice(a.source, *a.creditsToMeasure, a.price) + "\n");
  }
}

}  // namespace

// ---- the report ----------------------------------------------------------------------------

bool renderKeywords(const output& out, std::string_view data) {
  std::optional<keywordAnswer> decoded = decodeKeywords(data);
  // An answer without a status is refused like one that cannot be decoded. Both tests come before
  // the first printf, so false means that nothing has been printed.
  if (!decoded || decoded->status.empty()) return false;
  const keywordAnswer& a = *decoded;

  out.printf("Keyword research for {} ({}, {})\n", base::quote(a.seed), a.country, a.language);
  if (a.status != "MEASURED") {
    printShortReport(out, a);
    return true;
  }

  if (a.seedRow) {
    out.printf("\nSeed\n");
    printHeader(out);
    printRow(out, *a.seedRow);
    for (const std::string& note : seedGapNotes(*a.seedRow)) out.printf("  {}\n", note);
  }

  out.printf("\n{}\n", ideasLine(a));
  // Tests for presence, not for a count above 0, so filters that removed nothing still get their
  // line: "Filters left out 0 of 50 ideas."
  if (a.filteredOut) {
    out.printf("Filters left out {} of {} ideas.\n", *a.filteredOut, a.rowsBeforeFilters);
  }
  if (!a.topics.empty()) out.printf("{}\n", topicsLine(a.topics));

  if (!a.rows.empty()) {
    printHeader(out);
    for (const keywordRow& k : a.rows) printRow(out, k);
  }

  // An empty list is valid here and still shapes the heading above, but it gets no table of its
  // own.
  if (a.partialRows && !a.partialRows->empty()) {
    out.printf(
        "\nIdeas without a CPC or competition figure ({}, not in the table above; a dash or \"no "
        "bid est.\" says which is missing)\n",
        a.partialRows->size());
    printHeader(out);
    for (const keywordRow& k : *a.partialRows) printRow(out, k);
  }

  // The breakdown helps only when several sources were combined; a single one is left to the
  // closing source line.
  if (a.sources.size() > 1) {
    std::vector<std::string> entries;
    entries.reserve(a.sources.size());
    for (const keywordSource& s : a.sources) entries.push_back(sourceEntry(s));
    out.printf("\nIdea sources: {}.\n", base::join(entries, "; "));
  }

  if (a.coverage) printCoverage(out, a, *a.coverage);

  if (a.history) {
    const historyFill& h = *a.history;
    if (checkedStatus(h.status)) {
      out.printf(
          "Monthly history (last {} months): {} ideas missing a figure looked up; {} CPC and {} "
          "competition figures filled from an earlier month, shown with that month.\n",
          h.windowMonths, h.asked, h.cpcFilled, h.competitionFilled);
    }
    // Independent of the status, so a message can follow the counts; in the Google Ads section
    // below, the message appears only in place of the counts.
    if (!h.message.empty()) out.printf("Monthly history: {}\n", h.message);
  }

  if (a.ads) {
    const adsCheck& c = *a.ads;
    if (checkedStatus(c.status)) {
      out.printf(
          "Google Ads check{}: {} keywords missing a figure asked, {} answered; it supplied {} "
          "CPC, {} bid ranges and {} competition figures (marked *).\n",
          c.checkedAt ? " " + base::formatDate(*c.checkedAt) : "", c.asked, c.answered, c.cpcFilled,
          c.bidRangeFilled, c.competitionFilled);
    } else if (!c.message.empty()) {
      out.printf("Google Ads check: {}\n", c.message);
    }
  }

  // newestUpdate takes one list, so the two tables are joined in a copy. Leaving out the partial
  // rows could miss the newest date.
  std::vector<keywordRow> walked = a.rows;
  if (a.partialRows) walked.insert(walked.end(), a.partialRows->begin(), a.partialRows->end());
  if (std::string fresh = newestUpdate(a.seedRow, walked, a.stale); !fresh.empty()) {
    out.printf("{}\n", fresh);
  }

  // A refused purchase is mentioned only beside a kept copy, where it explains why older figures
  // are shown.
  if (a.stale) {
    out.printf("{}\n", keptListNote(a.fetchedAt, a.ageDays, a.creditsToMeasure));
    if (a.refused && !a.refused->message.empty()) {
      std::string_view why = a.refused->message;
      // The format adds its own full stop, so one at the end of the message is cut: "Limit
      // reached." would otherwise end in two.
      if (why.ends_with('.')) why.remove_suffix(1);
      out.printf("Today's list was not bought: {}.\n", why);
    }
  }

  // Missing accounting and accounting without a figure both print "-", while a search that used no
  // credits prints 0.
  const std::optional<int64_t> credits =
      a.accounting ? a.accounting->creditsUsed : std::optional<int64_t>();
  out.info("Source: {}. Credits used: {}.\n", a.provider.empty() ? "DataForSEO Labs" : a.provider,
           decimalOrDash(credits));
  // These two helpers return an empty text when they have nothing to say; the tests keep that from
  // becoming a blank line.
  if (std::string charged = chargedLine(a.price); !charged.empty()) out.info(charged + "\n");
  if (std::string wouldBuy = wouldBuyLine(a.wouldBuy); !wouldBuy.empty()) {
    out.info(wouldBuy + "\n");
  }
  return true;
}

}  // namespace tessolvane
