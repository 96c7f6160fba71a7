// The sentences of the keyword report that stand on their own: the notes under the seed, the CPC
// cell, the freshness line, and what the search charged and what a new one would buy.
#include "cmd/tessolvane/render/keyword_lines.hpp"

#include <fmt/format.h>

#include <utility>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane {

namespace {

// "list" and any name without a case here fall through and are printed as they stand.
std::string chargedPartLabel(std::string_view part) {
  if (part == "history") return "lookup of missing figures";
  if (part == "top_ups") return "extra lists";
  if (part == "ads_check") return "Google Ads check";
  if (part == "global_volume") return "global volume";
  return std::string(part);
}

// Only a skipped "list" part needs more than its name. An offset above 0 means a further page of
// the main list; at offset 0 the source tells the lists apart, so source "related" gives "the
// related list". Unknown parts keep their raw name.
std::string skippedPartLabel(const skippedPart& s) {
  if (s.part == "history") return "the lookup of missing figures";
  if (s.part == "ads_check") return "the Google Ads check";
  if (s.part == "global_volume") return "the global volume";
  if (s.part == "list") {
    return s.offset > 0 ? "the next page of the keyword list" : "the " + s.source + " list";
  }
  return s.part;
}

// A source without a phrase of its own is still named, so "questions" would read "the questions
// list".
std::string wouldBuyLabel(std::string_view source) {
  if (source == "auto_page") return "the next page of the keyword list";
  if (source == "related") return "the related searches list";
  if (source == "category") return "the topic ideas list";
  return fmt::format("the {} list", source);
}

}  // namespace

std::string twoDecimals(double v) {
  return base::formatFloatFixed(v, 2);
}

// ---- companions ----------------------------------------------------------------------------

std::vector<std::string> seedGapNotes(const keywordRow& row) {
  std::vector<std::string> notes;
  // The status decides which gaps are explained and in what words. NO_VOLUME and MEASURED both go
  // on to the difficulty check below.
  if (row.status == "NO_VOLUME") {
    notes.emplace_back(
        "Fewer than 10 searches a month: too few for Google to give an exact number.");
    // One note covers both figures, so both must be absent; with either one present its wording
    // would be untrue.
    if (!row.cpc && !row.competition) {
      notes.emplace_back(
          "No CPC or ad competition: Google Ads was asked and has none for a search this small. "
          "Not zero; advertisers rarely bid on it.");
    }
  } else if (row.status == "MEASURED") {
    // The cell text is tested instead of row.cpc because a bid range or "no bid est." already
    // tells the reader why there is no single CPC. Only a bare "-" needs the note.
    if (keywordCPCText(row) == "-") {
      notes.emplace_back("No CPC: the data source returned no figure for this keyword. Not zero.");
    }
    if (!row.competition) {
      notes.emplace_back(
          "No ad competition: the data source returned no figure for this keyword. Not zero.");
    }
  } else {
    // Any other status returns here with no notes at all, so a missing difficulty is not explained
    // either.
    return notes;
  }
  if (!row.difficulty) {
    // A substring search, so the Google Ads wording also applies when the provider text names
    // other sources beside it.
    if (row.provider.find("Google Ads") != std::string::npos) {
      notes.emplace_back(
          "No difficulty (KD): DataForSEO's keyword database does not hold this keyword yet, and "
          "Google Ads, which measured it, gives no difficulty. Run `tessolvane serp` to see who "
          "ranks for it.");
    } else {
      notes.emplace_back(
          "No difficulty (KD): the data source returned none for this keyword. Run `tessolvane "
          "serp` to see who ranks for it.");
    }
  }
  return notes;
}

// The first figure that exists wins: the CPC itself, then the bid range, then a one-sided bound.
// With bids 0.5 and 1.25 the cell is "0.50-1.25"; with only the high bid it is "<=1.25", with only
// the low one ">=0.50". A "bid_range_only" row without either bid ends up as "-". Callers compare
// the result with "-", so that exact text must stay the sign for no figure.
std::string keywordCPCText(const keywordRow& row) {
  if (row.cpc) return twoDecimals(*row.cpc);
  if (row.cpcStatus == "bid_range_only") {
    if (row.lowBid && row.highBid) {
      return twoDecimals(*row.lowBid) + "-" + twoDecimals(*row.highBid);
    }
    if (row.highBid) return "<=" + twoDecimals(*row.highBid);
    if (row.lowBid) return ">=" + twoDecimals(*row.lowBid);
  }
  if (row.cpcStatus == "no_bid_data") return "no bid est.";
  return "-";
}

std::string keywordCPC(const keywordRow& row) {
  std::string text = keywordCPCText(row);
  // The month takes precedence over the star, and it is shown only beside a real CPC, never beside
  // a bid range or a dash.
  if (!row.cpcMonth.empty() && row.cpc) return text + " (" + row.cpcMonth + ")";
  // The star marks a figure that came from the Google Ads check, so it is withheld from "-" and
  // "no bid est.", which hold no figure. A bid range can carry it: "0.50-1.25*".
  if (!row.cpcProvider.empty() && text != "-" && row.cpcStatus != "no_bid_data") {
    return text + "*";
  }
  return text;
}

// The two dates are separate maxima and may come from different rows. The cached flag is taken
// from the row with the newest fetch, so the words in brackets describe the same purchase as the
// date before them.
std::string newestUpdate(const std::optional<keywordRow>& seed, const std::vector<keywordRow>& rows,
                         bool stale) {
  std::optional<base::Time> updated, fetched;
  bool cached = false;
  auto walk = [&](const keywordRow& k) {
    if (k.sourceUpdatedAt && (!updated || *k.sourceUpdatedAt > *updated)) {
      updated = k.sourceUpdatedAt;
    }
    // The comparison is strict, so on equal times the row walked first keeps its cached flag; the
    // seed is walked before the list.
    if (k.fetchedAt && (!fetched || *k.fetchedAt > *fetched)) {
      fetched = k.fetchedAt;
      cached = k.cached;
    }
  };
  if (seed) walk(*seed);
  for (const keywordRow& k : rows) walk(k);

  std::vector<std::string> parts;
  if (updated) parts.push_back("source updated " + base::formatDate(*updated));
  if (fetched) {
    // A stale answer is called kept from an earlier search even if its newest row is also flagged
    // as cached.
    std::string_view how = stale    ? "kept from an earlier search"
                           : cached ? "from the shared cache"
                                    : "measured now";
    parts.push_back(fmt::format("bought {} UTC ({})", base::formatMinute(*fetched), how));
  }
  if (parts.empty()) return "";
  return "Data: " + base::join(parts, "; ") + ".";
}

std::string keptListNote(const std::optional<base::Time>& fetchedAt, int64_t ageDays,
                         std::optional<int64_t> creditsToMeasure) {
  // The optional pieces bring their own leading space, so the sentence reads properly without
  // them: "these figures are from <date> (3 days old)" or "these figures are (3 days old)".
  std::string from = fetchedAt ? " from " + base::formatDate(*fetchedAt) : "";
  std::string age = ageDays == 1 ? "1 day old" : fmt::format("{} days old", ageDays);
  std::string credits = creditsToMeasure && *creditsToMeasure > 0
                            ? fmt::format(" ({} credits for the list)", *creditsToMeasure)
                            : "";
  return fmt::format(
      "Kept copy: these figures are{} ({}), kept from an earlier search; run without --stored to "
      "buy today's list{}.",
      from, age, credits);
}

// The total is printed as the answer gives it and is not summed from the parts.
std::string chargedLine(const std::optional<priceBlock>& price) {
  if (!price) return "";
  static constexpr std::string_view chargedParts[] = {"list", "history", "top_ups", "ads_check",
                                                      "global_volume"};
  std::vector<std::string> pieces;
  // The array fixes the printing order, since the map would sort the parts by name. A part missing
  // from this array is not itemised, so a new kind of part has to be added here as well as in
  // chargedPartLabel.
  for (std::string_view part : chargedParts) {
    auto it = price->parts.find(std::string(part));
    if (it != price->parts.end() && it->second > 0) {
      pieces.push_back(fmt::format("{} {}", chargedPartLabel(part), it->second));
    }
  }
  std::string text;
  if (price->charged && *price->charged > 0) {
    text = fmt::format("Charged {} credits ({}).", *price->charged, base::join(pieces, ", "));
  }
  // The second sentence quotes the cap, so without maxCredits the skipped parts cannot be reported
  // and only the charge is returned.
  if (price->skipped.empty() || !price->maxCredits) return text;

  std::vector<std::string> items;
  items.reserve(price->skipped.size());
  for (const skippedPart& s : price->skipped) {
    items.push_back(fmt::format("{} ({} credits)", skippedPartLabel(s), s.credits));
  }
  if (!text.empty()) text += " ";
  // A cap that applied by default is explained together with the option that raises it; otherwise
  // the sentence just repeats the --max-credits value.
  if (price->defaultCap) {
    text += fmt::format(
        "Not bought within the usual cap of {} credits (a higher --max-credits buys them): {}.",
        *price->maxCredits, base::join(items, ", "));
  } else {
    text += fmt::format("Not bought within --max-credits {}: {}.", *price->maxCredits,
                        base::join(items, ", "));
  }
  return text;
}

std::string wouldBuyLine(const std::optional<wouldBuyBlock>& wouldBuy) {
  if (!wouldBuy) return "";
  if (wouldBuy->creditsMost < 1) {
    return "A search with these arguments opens this stored list and buys nothing more for it.";
  }
  std::vector<std::string> pieces;
  if (!wouldBuy->lists.empty()) {
    std::vector<std::string> lists;
    lists.reserve(wouldBuy->lists.size());
    for (const wouldBuyList& l : wouldBuy->lists) {
      lists.push_back(fmt::format("{} ({} credits)", wouldBuyLabel(l.source), l.credits));
    }
    pieces.push_back("more ideas from " + base::join(lists, ", "));
  }
  if (wouldBuy->lookups >= 1) {
    pieces.push_back(fmt::format("the missing CPC or competition of {} {}", wouldBuy->lookups,
                                 wouldBuy->lookups == 1 ? "idea" : "ideas"));
  }
  // A price of 1 or more with neither lists nor lookups still needs an object for the sentence.
  if (pieces.empty()) pieces.emplace_back("what the stored list lacks");
  return fmt::format(
      "A search with these arguments would still buy {}, for at most {} credits in all "
      "(--max-credits caps it).",
      base::join(pieces, " and "), wouldBuy->creditsMost);
}

// The answer carries a price but not a list size, so the size is found by looking the price up
// backwards in the table for the source.
std::string newSearchPrice(std::string_view source, int64_t creditsToMeasure,
                           const std::optional<priceBlock>& price) {
  const int64_t c = creditsToMeasure;
  const auto& table = source == "category" ? categoryListPrices() : keywordListPrices();
  int64_t ideas = 0;
  for (const auto& [size, credits] : table) {
    // The first size with this price is taken. If no entry matches, ideas stays 0, the sentence
    // names no size and the comparison at the end is skipped.
    if (credits == c) {
      ideas = size;
      break;
    }
  }
  const std::string subject =
      ideas > 0 ? fmt::format("A new search for {} ideas", ideas) : std::string("A new search");

  int64_t most = c;
  std::string text;
  if (price && price->most > c) {
    most = price->most;
    text = fmt::format(
        "{} costs {} credits for its list and at most {} in all, with the lookup of figures some "
        "ideas lack (--max-credits sets another cap).",
        subject, c, most);
  } else {
    text = fmt::format("{} costs {} credits.", subject, c);
  }

  if (ideas > 0) {
    const std::optional<int64_t> listPrice = keywordListPrice(ideas);
    // The comparison is made only when the total is the list price alone, or the list price plus
    // exactly one keyword list price for the same size. With c = 20 and a keyword list price of
    // 20, a total of 20 gives "shows 25" and a total of 40 gives "shows at most 45"; a total of 33
    // gives no comparison.
    if (most == c || (listPrice && most == c + *listPrice)) {
      text += fmt::format(
          " The workspace's Keyword research shows {}{} for the same {} ideas: it adds {} for "
          "Google's top 10 results, which this command does not buy (tessolvane serp does).",
          c < most ? "at most " : "", most + 5, ideas, 5);
    }
  }
  return text;
}

}  // namespace tessolvane
