// The records of the keyword report and its sentences that stand on their own (keyword_lines.cpp):
// the notes under the seed, the CPC cell, the freshness line, and what the search charged and
// what a new one would buy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/timefmt.hpp"

namespace tessolvane {

// One keyword with its figures; an absent figure is not held, which is never the same as 0.
struct keywordRow {
  std::string keyword;
  std::optional<int64_t> searchVolume;
  std::optional<double> cpc;
  std::string cpcStatus;  // "bid_range_only" or "no_bid_data"
  std::optional<double> lowBid;
  std::optional<double> highBid;
  std::optional<double> competition;
  std::optional<int64_t> difficulty;
  std::string intent;
  std::optional<base::Time> sourceUpdatedAt;
  std::optional<base::Time> fetchedAt;
  bool cached = false;
  std::string competitionLevel;
  std::string cpcProvider;   // set: the Google Ads check supplied the CPC
  std::string compProvider;  // set: the Google Ads check supplied the competition
  std::string cpcMonth;      // the earlier month the CPC was taken from
  std::string compMonth;     // the earlier month the competition was taken from
  std::string status;        // "MEASURED" or "NO_VOLUME"
  std::string provider;
};

// A part of the search that the credit cap left unbought.
struct skippedPart {
  std::string part;
  std::string source;
  int64_t credits = 0;
  int64_t offset = 0;
};

// The price of the search.
struct priceBlock {
  int64_t most = 0;
  std::optional<int64_t> maxCredits;
  bool defaultCap = false;
  std::optional<int64_t> charged;
  std::map<std::string, int64_t> parts;
  std::vector<skippedPart> skipped;
};

struct wouldBuyList {
  std::string source;
  int64_t credits = 0;
};

// What a new search with the same arguments would still buy.
struct wouldBuyBlock {
  int64_t creditsMost = 0;
  std::vector<wouldBuyList> lists;
  int64_t lookups = 0;
};

// A figure with two decimals.
std::string twoDecimals(double v);

// The notes under the seed's row on the figures it lacks.
std::vector<std::string> seedGapNotes(const keywordRow& row);
// The CPC cell without marks, and with its month or "*" mark.
std::string keywordCPCText(const keywordRow& row);
std::string keywordCPC(const keywordRow& row);
// "Data: source updated ...; bought ... UTC (...)." or an empty text.
std::string newestUpdate(const std::optional<keywordRow>& seed, const std::vector<keywordRow>& rows,
                         bool stale);
// The sentence on a kept older list.
std::string keptListNote(const std::optional<base::Time>& fetchedAt, int64_t ageDays,
                         std::optional<int64_t> creditsToMeasure);
// What the search charged, part by part, and what the cap left unbought; possibly empty.
std::string chargedLine(const std::optional<priceBlock>& price);
// What a new search would still buy; empty when the answer does not say.
std::string wouldBuyLine(const std::optional<wouldBuyBlock>& wouldBuy);
// The price of a new search for a list that costs `creditsToMeasure`.
std::string newSearchPrice(std::string_view source, int64_t creditsToMeasure,
                           const std::optional<priceBlock>& price);

}  // namespace tessolvane
