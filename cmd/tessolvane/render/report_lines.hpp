// Answer lines shared by the research reports (domain, backlinks, keywords): number and day cells,
// the site warning and the command-line wording of "not measured" messages; and the frame that
// the domain and backlinks answers share around their views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/base/timefmt.hpp"

namespace json {
class Reader;
class Value;
}  // namespace json

namespace tessolvane {

class output;

// The service's check that the site exists ("site_check").
struct siteCheck {
  std::optional<bool> found;
  std::string host;
  std::string message;
  std::vector<std::string> didYouMean;
};

// The service's wording on buying ("ask with measure to buy it", "confirm purchase with
// measure=true") rewritten into the command's: "run the command without --stored to buy it".
std::string cliMeasureWording(std::string_view message);

// The service's text as a sentence: a full stop is added unless it already ends in one (or in
// "!", "?" or "…"), so no line ends in "..".
std::string sentence(std::string_view text);

// "\nWarning: <message>\n" (and "  Try: a, b\n") when the service found no such site.
void printSiteCheck(const output& out, const std::optional<siteCheck>& check);

// A whole number written in decimal digits, with an optional "-", with "," between groups of
// three digits ("-1234" → "-1,234").
std::string groupDigits(std::string_view number);

// An integer with "," between groups of three digits (-1234 → "-1,234"); "-" when absent.
std::string linkCount(std::optional<int64_t> n);

// The first 10 characters of a date text, terminal-safe; "-" when absent or empty.
std::string linkDay(const std::optional<std::string>& day);

// A number in its shortest plain decimal form followed by "%" (12.5 → "12.5%"); "-" when absent.
std::string pctText(std::optional<double> pct);

// A time member that may be absent, written like "2026-01-01T10:00:00Z" (an optional fraction,
// "Z" or an offset). False, with a mismatch in `r`, when it is a text that is not such a time; a
// member of another type is a mismatch too, but true.
bool readTime(json::Reader& r, std::string_view key, std::optional<base::Time>& out);

// "site_check" of an answer object.
std::optional<siteCheck> readSiteCheck(json::Reader& r);

// ---- the frame of a domain or backlinks answer ---------------------------------------------

// A view of the answer and its heading in the report.
struct viewTitle {
  std::string_view view, title;
};

// The rows a report prints of one list; the rest are counted by moreRows.
inline constexpr size_t kRowLimit = 25;

// "  … N more <what> in this answer (--json shows them all)" when `n` is over kRowLimit.
void moreRows(const output& out, size_t n, std::string_view what = "rows");

// What each view of the answer carries besides its rows.
struct viewFrame {
  std::string status, message;
  bool partial = false, cached = false, stale = false;
  std::optional<int64_t> total;
  std::optional<base::Time> fetchedAt;
  int64_t ageDays = 0;
};

// Reads "status", "message", "partial", "total_count", "fetched_at", "cached", "stale" and
// "age_days" of the view `r` reads. False, with a mismatch in `r`, when "fetched_at" is not a
// time such as "2026-01-01T10:00:00Z" (RFC 3339: an optional fraction, "Z" or an offset): the
// members after it are then left unread.
bool readViewFrame(json::Reader& r, viewFrame& v);

// "  Updated <minute> UTC (<copyNote>)." when the view says when it was fetched.
void printUpdated(const output& out, const viewFrame& v);

// The line of a view that was not measured: the service's message in the command's wording, or
// "Not measured.".
void printNotMeasured(const output& out, const viewFrame& v);

// The service's message of a partial view on a line of its own.
void printPartialMessage(const output& out, const viewFrame& v);

// Where the view's figures come from: "measured now", "from the shared cache", or "an older kept
// copy, N days old; run without --stored to buy today's figures".
std::string copyNote(const viewFrame& v);

// What the answer carries around its views.
struct answerFrame {
  bool hasResults = false;
  std::optional<int64_t> creditsUsed, creditsToMeasure;
  std::string purchaseRefused;
  std::optional<siteCheck> site;
};

// Reads the views of "results" — `view` is called with the name and a reader over each (one
// that is null reads as empty) and keeps what it reads — then "accounting", "purchase_refused",
// "credits_to_measure" and "site_check" of the answer `r` reads. False when any of it does not
// read; a view that does not read ends the reading there.
bool readAnswerFrame(json::Reader& r, answerFrame& a,
                     const std::function<void(const std::string& name, json::Reader& vr)>& view);

// readAnswerFrame keeping each view in `views`, in the answer's order, as `read` decodes it.
template <class View>
bool readAnswerViews(json::Reader& r, answerFrame& a,
                     std::vector<std::pair<std::string, View>>& views,
                     void (*read)(json::Reader& vr, View& v)) {
  return readAnswerFrame(r, a, [&](const std::string& name, json::Reader& vr) {
    View v;
    read(vr, v);
    views.emplace_back(name, std::move(v));
  });
}

// The closing lines of the report: what the service would not buy, then "Source: <source>"
// with the credits used and what measuring the missing views would cost. `source` is printed as
// it is.
void printAnswerFooter(const output& out, const answerFrame& a, std::string_view source);

// The view of that name among an answer's "results"; the last of repeated names counts, as it
// would in a map.
template <class Answer>
auto findView(const Answer& a, std::string_view view) -> decltype(&a.results.front().second) {
  decltype(&a.results.front().second) found = nullptr;
  for (const auto& [name, v] : a.results) {
    if (name == view) found = &v;
  }
  return found;
}

}  // namespace tessolvane
