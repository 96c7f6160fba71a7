// Saved runs: the run record as the service reports it, the progress lines shown while waiting,
// the report under --no-wait, and the wait itself with its status reads and the settling of a
// run that ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/base/timefmt.hpp"

namespace mcpclient {
class Client;
struct AcceptedRun;
}  // namespace mcpclient

namespace tessolvane {

struct invocation;

struct runItem {
  int64_t Index = 0;
  std::string Label;
  std::string State;
};

struct runProgress {
  int64_t Items = 0;
  int64_t Succeeded = 0;
  int64_t Failed = 0;
};

// One run as the service reports it. Raw JSON members keep the bytes the service sent.
struct savedRun {
  std::string ID;
  std::string Tool;
  std::string State;
  std::vector<runItem> Items;
  std::string Result;  // raw JSON, "" when absent
  std::optional<double> CreditCost;
  std::string CreditState;
  std::string ErrorCode;
  std::string Error;  // raw JSON: a text, or an object with "message"
  std::string ErrorMessage;
  std::string NextAttemptAt;
  std::string QueueReason;
  double PausedSeconds = 0;
  int64_t AdmissionAttempts = 0;
  int64_t QueuePosition = 0;
  int64_t EstimatedWaitSeconds = 0;
  std::string QueueDeadlineAt;
  std::string View;
  std::optional<runProgress> Progress;
  int64_t RetryAfterSeconds = 0;
  // Set by the client when the call was accepted because of an existing run.
  bool replayed = false;

  // The whole-credit cost (halves away from zero), or none when not known.
  std::optional<int64_t> cost() const;
  // The answer data to present (raw JSON, possibly empty); a replay carries a zero billing.
  std::string result() const&;
  // The same, moved out of a record that is not needed any more.
  std::string result() &&;
  // The run's error text, or empty.
  std::string detail() const;
};

// The run in a status answer: {"run": {...}}, {"data": {"run": {...}}} or the record itself.
std::optional<savedRun> parseSavedRun(std::string_view data);

bool isTerminalRun(std::string_view state);
bool isFinishedItem(std::string_view state);
// The acceptance reason in words ("waiting for capacity", ...), or empty.
std::string becauseText(std::string_view reason);
// "tessolvane call scraper_run_get run_id=<id>".
std::string resumeCommand(std::string_view runID);

struct progressText {
  std::string key;   // decides when the line is repeated
  std::string line;  // what the user sees (no newline)
};
progressText progressLine(const savedRun& run, std::string_view acceptedBecause);

// What was printed last for one followed run.
struct progressMemory {
  std::string lastKey;
  base::Time printedAt{};
  bool printed = false;
};
// Prints the progress line at the first report, on every change of its key, and every 30
// seconds while the key stays the same.
void showProgress(const invocation& inv, progressMemory& mem, const savedRun& run,
                  std::string_view acceptedBecause);

// The failure of a run the client stops waiting for (exit 1): the run goes on at the service.
// With a state that has ended (a status read said so, and the read of the result after it gave
// no run), it says the run finished but its result could not be read.
failure stillRunning(std::string_view tool, std::string_view runID, std::string_view state,
                     std::string_view reason);

// The report of an accepted run under --no-wait.
base::Error reportAccepted(const invocation& inv, const std::string& tool,
                           const mcpclient::AcceptedRun& run);

// The time in the text ("2026-01-01T10:00:00Z", RFC 3339: an optional fraction, "Z" or an
// offset), or none when the text is empty or no such time.
std::optional<base::Time> parseAttemptTime(std::string_view text);

// The read interval that a retry-after hint asks for: 2 to 15 seconds.
base::Duration clampInterval(int64_t seconds);

// Appends "Check the run with: <resume command>" to the failure's hint.
failure withResume(failure f, std::string_view runID);
failure incompleteFailure(std::string_view tool, const savedRun& run);
failure runFailure(std::string_view tool, const savedRun& run);

// A copy of the command's client for status reads: own request counter, no overall time-out.
std::shared_ptr<mcpclient::Client> pollClient(const mcpclient::Client& client);

// One status read: a run or none, the service's hint for the next read, or the error that ends
// the wait. A read that gave no run in passing says why in `transient`, classified like the
// failure of any call, for a caller that will not read again.
struct runRead {
  std::optional<savedRun> run;
  int64_t retryAfter = 0;
  base::Error err;
  std::optional<failure> transient;
  // The state of a status read that said the run had ended, when the read of its result that
  // followed gave no run; empty otherwise.
  std::string endedState;
};

// Whether finished runs are read in the "summary" view.
bool conciseRuns(const invocation& inv);
// One scraper_run_get call; view is "status", "summary", "full" or empty for none.
runRead readRun(const base::Context& ctx, invocation& inv, mcpclient::Client& poll,
                const std::string& tool, const std::string& runID, std::string_view view);
// A status read, followed by the read of the answer once the run has ended.
runRead pollRun(const base::Context& ctx, invocation& inv, mcpclient::Client& poll,
                const std::string& tool, const std::string& runID);

// Presents a completed run, or gives the failure of a run that ended otherwise. None when the
// run has not ended.
std::optional<base::Error> settleRun(invocation& inv, const std::string& tool,
                                     const json::Value& arguments, const savedRun& run,
                                     const renderer& render);

}  // namespace tessolvane
