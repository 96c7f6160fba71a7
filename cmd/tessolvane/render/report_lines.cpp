/*
 * Turns a research answer into report text in two stages: the read functions fill frames through a
 * json::Reader, and the print functions later write lines from those frames alone. readAnswerFrame
 * leads the reading and hands each view to its callback, while readViewFrame reads the members
 * common to one view. Absent values stay empty optionals, which the cell helpers show as "-" and
 * the printers skip. Message text from the answer goes through terminalSafe before it is printed.
 */
#include "cmd/tessolvane/render/report_lines.hpp"

#include <fmt/format.h>

#include <array>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

// Scans from left to right and copies one byte wherever neither phrase starts, so each occurrence
// is replaced and inserted text is never scanned again. The match is exact, case included: a
// phrase cut short is copied unchanged.
std::string cliMeasureWording(std::string_view message) {
  static constexpr std::string_view replacement = "run the command without --stored to buy it";
  static constexpr std::array<std::string_view, 2> phrases = {"ask with measure to buy it",
                                                              "confirm purchase with measure=true"};
  std::string out;
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    bool replaced = false;
    for (std::string_view phrase : phrases) {
      if (message.substr(i).starts_with(phrase)) {
        out += replacement;
        i += phrase.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += message[i++];
  }
  return out;
}

// Empty text becomes a lone ".", so printAnswerFooter tests for an empty refusal before calling
// this.
std::string sentence(std::string_view text) {
  std::string out(text);
  if (!(text.ends_with('.') || text.ends_with('!') || text.ends_with('?') ||
        text.ends_with("\u2026"))) {
    out += '.';
  }
  return out;
}

void printSiteCheck(const output& out, const std::optional<siteCheck>& check) {
  // Warns only on a definite "not found": an absent `found` means the check gave no verdict and
  // prints nothing. Without a message the suggestions are dropped too, as they would have no
  // warning to follow.
  if (!check || !check->found || *check->found || check->message.empty()) return;
  out.printf("\nWarning: {}\n", terminalSafe(check->message));
  if (check->didYouMean.empty()) return;
  std::string joined;
  for (const std::string& name : check->didYouMean) {
    if (!joined.empty()) joined += ", ";
    joined += terminalSafe(name);
  }
  out.printf("  Try: {}\n", joined);
}

std::string groupDigits(std::string_view number) {
  std::string out;
  if (number.starts_with('-')) {
    out += '-';
    number.remove_prefix(1);
  }
  for (size_t i = 0; i < number.size(); ++i) {
    // A comma goes before a digit when the count of digits from it to the end is a multiple of
    // three: "1234567" gets one at i = 1 (6 left) and i = 4 (3 left). The sign is removed first so
    // that it is not counted, and i > 0 keeps "100" from becoming ",100".
    if (i > 0 && (number.size() - i) % 3 == 0) out += ',';
    out += number[i];
  }
  return out;
}

std::string linkCount(std::optional<int64_t> n) {
  if (!n) return "-";
  return groupDigits(std::to_string(*n));
}

std::string linkDay(const std::optional<std::string>& day) {
  if (!day || day->empty()) return "-";
  // The cut comes before the cleaning, so a control character among the first ten takes up a place
  // and the cell can come out shorter.
  return terminalSafe(base::firstCodePoints(*day, 10));
}

std::string pctText(std::optional<double> pct) {
  if (!pct) return "-";
  return base::formatFloatPlain(*pct) + "%";
}

std::optional<siteCheck> readSiteCheck(json::Reader& r) {
  siteCheck check;
  bool present = r.object("site_check", [&](json::Reader& s) {
    s.boolean("found", check.found);
    s.str("host", check.host)
        .str("message", check.message)
        .strings("did_you_mean", check.didYouMean);
  });
  // Tells a missing check from one that was read but has no `found` value; a mismatch inside it is
  // left for the caller to see in `r`.
  if (!present) return std::nullopt;
  return check;
}

void moreRows(const output& out, size_t n, std::string_view what) {
  // Exactly kRowLimit rows print nothing, and 27 rows give "2 more". The test also keeps the
  // unsigned subtraction from wrapping around.
  if (n > kRowLimit) {
    out.printf("  … {} more {} in this answer (--json shows them all)\n", n - kRowLimit, what);
  }
}

bool readTime(json::Reader& r, std::string_view key, std::optional<base::Time>& out) {
  std::optional<std::string> text;
  r.str(key, text);
  if (!text) return true;
  auto t = base::parseRFC3339(*text);
  if (!t.ok()) {
    // The text did read as a string, so the reader has no mismatch yet; it is recorded here to
    // make r.ok() false as well.
    r.fail(fmt::format("json: member {} is not an RFC 3339 time", json::quote(key)));
    return false;
  }
  out = *t;
  return true;
}

void printUpdated(const output& out, const viewFrame& v) {
  if (v.fetchedAt) {
    out.printf("  Updated {} UTC ({}).\n", base::formatMinute(*v.fetchedAt), copyNote(v));
  }
}

void printNotMeasured(const output& out, const viewFrame& v) {
  // Reworded before terminalSafe, so the phrases are matched against the message as it arrived.
  std::string message = cliMeasureWording(v.message);
  out.printf("  {}\n", message.empty() ? "Not measured." : terminalSafe(message));
}

void printPartialMessage(const output& out, const viewFrame& v) {
  if (v.partial && !v.message.empty()) out.printf("  {}\n", terminalSafe(v.message));
}

bool readViewFrame(json::Reader& r, viewFrame& v) {
  r.str("status", v.status).str("message", v.message).boolean("partial", v.partial);
  r.int64("total_count", v.total);
  if (!readTime(r, "fetched_at", v.fetchedAt)) return false;
  r.boolean("cached", v.cached).boolean("stale", v.stale).int64("age_days", v.ageDays);
  return true;
}

std::string copyNote(const viewFrame& v) {
  // Stale is tested before cached, so a view with both flags is described by its age. An age of 1
  // gives "1 day old", while 0 gives "0 days old".
  if (v.stale) {
    std::string age = v.ageDays == 1 ? "1 day old" : fmt::format("{} days old", v.ageDays);
    return "an older kept copy, " + age + "; run without --stored to buy today's figures";
  }
  return v.cached ? "from the shared cache" : "measured now";
}

bool readAnswerFrame(json::Reader& r, answerFrame& a,
                     const std::function<void(const std::string& name, json::Reader& vr)>& view) {
  if (const json::Value* results = r.object("results")) {
    a.hasResults = true;
    for (const auto& [name, entry] : results->members()) {
      json::Reader vr(entry);
      // Each view has its own reader, whose failure has to be checked here. The test before the
      // callback keeps it from an entry that already failed to open, and the one after also
      // catches a mismatch made while the callback read. Either way the members after "results"
      // stay unread.
      if (vr.ok()) view(name, vr);
      if (!vr.ok()) return false;
    }
  }
  r.object("accounting", [&](json::Reader& s) { s.int64("credits_used", a.creditsUsed); });
  r.object("purchase_refused", [&](json::Reader& s) { s.str("message", a.purchaseRefused); });
  r.int64("credits_to_measure", a.creditsToMeasure);
  a.site = readSiteCheck(r);
  return r.ok();
}

void printAnswerFooter(const output& out, const answerFrame& a, std::string_view source) {
  if (!a.purchaseRefused.empty()) {
    out.info("Nothing more was bought: {}\n", sentence(terminalSafe(a.purchaseRefused)));
  }
  // Asked also under --quiet: it feeds the running total of a multi-view command.
  std::string line = fmt::format("Source: {}{}", source, creditsUsed(out, a.creditsUsed));
  // A cost of zero is left out just like an absent one.
  if (a.creditsToMeasure && *a.creditsToMeasure > 0) {
    line += fmt::format("; measuring what is missing costs {}", *a.creditsToMeasure);
  }
  line += ".\n";
  out.info(std::string_view(line));
}

}  // namespace tessolvane
