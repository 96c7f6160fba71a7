// The text forms of the saved-run answers: the list of a tool's kept runs and the deletion of one.
#include "cmd/tessolvane/render/runs.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

struct listedRun {
  std::string id, tool, state, outcome, summary, startedAt, createdAt;
  std::optional<double> creditCost;  // any JSON number: a run may cost a fraction of a credit
};

}  // namespace

// Rounds to the nearest whole credit, with halves going away from zero: 2.5 gives 3 and 0.4 gives
// 0. A missing or non-finite cost gives no value, so the list shows no cost at all.
std::optional<int64_t> wholeRunCredits(std::optional<double> cost) {
  if (!cost || !std::isfinite(*cost)) return std::nullopt;
  const double r = std::round(*cost);
  // Converting a double outside the int64_t range is undefined behaviour. The bound 9.2e18 lies a
  // little below 2^63 (about 9.223e18), so whatever passes both tests converts safely.
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string savedRunsRoomLine(int64_t kept, int64_t limit, bool full) {
  std::string line = fmt::format("Saved runs kept: {} of {}.", kept, limit);
  if (full) {
    line +=
        " Full: new runs are refused until you delete finished runs you no longer need "
        "(tessolvane runs delete <run_id>) or they reach 30 days.";
  } else if (10 * kept >= 9 * limit) {
    // Nine tenths in whole numbers, with no rounding: for a limit of 50, 45 kept runs give 450 >=
    // 450 and the hint appears, while 44 give 440 and it does not. The `full` flag is tested first
    // and wins whatever the counts are.
    line +=
        " Nearly full: delete finished runs you no longer need with tessolvane runs delete "
        "<run_id>.";
  }
  return line;
}

// Everything is read and checked before the first printf, so returning false means nothing was
// printed. A null answer is accepted here as well as an object.
bool renderRunsList(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok() || !(doc->isObject() || doc->isNull())) return false;
  json::Reader r(*doc);
  std::vector<listedRun> runs;
  std::string nextCursor;
  r.each("runs", runs, [](json::Reader& ir, listedRun& run) {
    ir.str("id", run.id)
        .str("tool", run.tool)
        .str("state", run.state)
        .str("outcome", run.outcome)
        .str("summary", run.summary)
        .str("started_at", run.startedAt)
        .str("created_at", run.createdAt)
        .number("credit_cost", run.creditCost);
  });
  if (!r.ok()) return false;
  r.str("next_cursor", nextCursor);
  int64_t kept = 0, limit = 0;
  bool full = false, hasRoom = false;
  if (const json::Value* room = r.object("room")) {
    hasRoom = true;
    json::Reader rr(*room);
    rr.int64("kept", kept).int64("limit", limit).boolean("full", full);
    // `rr` is a separate reader, so its mismatches are tested on their own.
    if (!rr.ok()) return false;
  }
  if (!r.ok()) return false;

  std::string text;
  // A limit of zero would satisfy the "nearly full" test with no runs kept, so the line needs a
  // positive limit.
  if (hasRoom && limit > 0) text += savedRunsRoomLine(kept, limit, full) + "\n";
  if (runs.empty()) {
    out.printf("{}No saved runs.\n", text);
    return true;
  }
  for (const listedRun& run : runs) {
    const std::optional<int64_t> credits = wholeRunCredits(run.creditCost);
    const std::string cost = credits ? fmt::format(" ({} credits)", *credits) : std::string();
    // The start time falls back to the creation time when it is empty, as for a run that gives no
    // start.
    text += fmt::format("{}  {}  {}{}  {}  {}\n", run.id, run.tool, run.state, cost,
                        run.startedAt.empty() ? run.createdAt : run.startedAt, run.summary);
  }
  if (!nextCursor.empty()) {
    text += fmt::format(
        "More runs follow; page with scraper_run_list before={} via: tessolvane call "
        "scraper_run_list tool=<tool> before={}\n",
        nextCursor, nextCursor);
  }
  out.printf(std::string_view(text));
  return true;
}

bool renderRunDeleted(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok() || !doc->isObject()) return false;
  bool deleted = false;
  std::string runID;
  json::Reader r(*doc);
  r.boolean("deleted", deleted).str("run_id", runID);
  // An answer that does not confirm the deletion, or names no run, is refused, so the message
  // below is never printed on a guess.
  if (!r.ok() || !deleted || runID.empty()) return false;
  out.printf("Deleted run {}. Its inputs, results and receipt are permanently removed.\n", runID);
  return true;
}

}  // namespace tessolvane
