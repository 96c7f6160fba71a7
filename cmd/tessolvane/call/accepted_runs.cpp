/*
 * Follows a tool call that the service accepted as a saved run until it has a result, a failure or
 * no time left. followAccepted drives it: a finished record in the acceptance is settled at once,
 * noWait prints a report and returns, and otherwise a loop pauses, polls, shows progress and tries
 * to settle. Each poll goes through pollRun and readRun, which keep errors that end the wait apart
 * from those worth another try. Between rounds the loop carries the interval, the next attempt
 * time, the last known state and the progress memory.
 */
#include "cmd/tessolvane/call/accepted_runs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "cmd/tessolvane/call/resilience.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/runs.hpp"
#include "packages/base/context.hpp"
#include "packages/base/duration.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/rawjson.hpp"
#include "packages/mcpclient/toolresult.hpp"

namespace tessolvane {
namespace {

using std::chrono::seconds;

constexpr base::Duration defaultInterval = seconds(5);
// Lower bound of a pause, so that a next attempt time already in the past does not make the loop
// poll without rest.
constexpr base::Duration shortestPause = seconds(2);
constexpr base::Duration readTimeout = seconds(30);
// A progress line whose key has not changed is printed again only after this long.
constexpr base::Duration progressRepeat = seconds(30);

// One run record from the scanned members of an object. Only the record's own fields are
// decoded; the result and the error stay the bytes the service sent.
std::optional<savedRun> decodeRun(const mcpclient::rawjson::Object& members) {
  savedRun run;
  if (members.null) return run;
  // Only members named in this list reach the reader, so a field added to the reads below must be
  // added here too. "result" and "error" are left out because they are taken as raw bytes further
  // down.
  const json::Value v = mcpclient::rawjson::membersOf(
      members, {"id", "tool", "state", "credit_state", "error_code", "error_message",
                "next_attempt_at", "queue_reason", "paused_seconds", "admission_attempts",
                "queue_position", "estimated_wait_seconds", "queue_deadline_at", "view",
                "retry_after_seconds", "credit_cost", "items", "progress"});
  json::Reader r(v);
  r.str("id", run.ID)
      .str("tool", run.Tool)
      .str("state", run.State)
      .str("credit_state", run.CreditState)
      .str("error_code", run.ErrorCode)
      .str("error_message", run.ErrorMessage)
      .str("next_attempt_at", run.NextAttemptAt)
      .str("queue_reason", run.QueueReason)
      .number("paused_seconds", run.PausedSeconds)
      .int64("admission_attempts", run.AdmissionAttempts)
      .int64("queue_position", run.QueuePosition)
      .int64("estimated_wait_seconds", run.EstimatedWaitSeconds)
      .str("queue_deadline_at", run.QueueDeadlineAt)
      .str("view", run.View)
      .int64("retry_after_seconds", run.RetryAfterSeconds);
  r.number("credit_cost", run.CreditCost);
  if (const json::Value* items = r.array("items")) {
    for (const json::Value& item : items->items()) {
      runItem it;
      json::Reader ir(item);
      ir.int64("index", it.Index).str("label", it.Label).str("state", it.State);
      // One item that does not decode rejects the whole record, not just that item.
      if (!ir.ok()) return std::nullopt;
      run.Items.push_back(std::move(it));
    }
  }
  if (const json::Value* progress = r.object("progress")) {
    runProgress p;
    json::Reader pr(*progress);
    pr.int64("items", p.Items).int64("succeeded", p.Succeeded).int64("failed", p.Failed);
    if (!pr.ok()) return std::nullopt;
    run.Progress = p;
  }
  // The reader is asked once, after all its reads, so a bad field anywhere in the chain ends here.
  // The raw members are copied only for a record that passed.
  if (!r.ok()) return std::nullopt;
  if (const std::string_view* res = members.find("result")) run.Result = std::string(*res);
  if (const std::string_view* e = members.find("error")) run.Error = std::string(*e);
  return run;
}

// The optional record member "run" of an object's raw bytes; false when it does not decode.
bool decodeRunMember(const mcpclient::rawjson::Object& obj, std::optional<savedRun>& out) {
  // An absent or null member is a success that leaves out empty, so parseSavedRun can look in its
  // next place.
  const std::string_view* raw = obj.find("run");
  if (raw == nullptr || mcpclient::rawjson::isNull(*raw)) return true;
  auto members = mcpclient::rawjson::scanObject(*raw);
  if (!members) return false;
  out = decodeRun(*members);
  return out.has_value();
}

// Billing text for a replayed run: this call charged nothing, and the first run's cost is given
// when it is known. The doubled braces are fmt escapes, so a cost of 5 yields
// {"credits_charged_this_call":0,"original_credits_used":5,"replayed":true}; the second text does
// not pass through fmt and has single ones.
std::string runBilling(std::optional<int64_t> cost) {
  if (cost) {
    return fmt::format(
        R"({{"credits_charged_this_call":0,"original_credits_used":{},"replayed":true}})", *cost);
  }
  return R"({"credits_charged_this_call":0,"replayed":true})";
}

// The env clock comes first because followAccepted also waits through env; a deadline and its
// pauses must run on the same clock.
base::Time now(const invocation& inv) {
  if (inv.env != nullptr) return inv.env->clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// done and total items of a run.
std::pair<int64_t, int64_t> itemProgress(const savedRun& run) {
  // The service's own counts win over the item list. Failed items count as done: 3 succeeded and 1
  // failed of 10 gives 4 and 10.
  if (run.Progress) return {run.Progress->Succeeded + run.Progress->Failed, run.Progress->Items};
  int64_t done = 0;
  for (const runItem& it : run.Items) {
    if (isFinishedItem(it.State)) ++done;
  }
  return {done, static_cast<int64_t>(run.Items.size())};
}

// The "code" member of an error answer's data, and its "error" text.
void errorAnswer(std::string_view data, std::string& code, std::string& message) {
  // Text that is not a JSON object, or members that are not strings, leave the outputs untouched,
  // so the caller's initial values stand.
  auto v = json::parse(data);
  if (!v || !v->isObject()) return;
  if (const json::Value* c = v->get("code"); c != nullptr && c->isString()) code = c->text();
  if (const json::Value* e = v->get("error"); e != nullptr && e->isString()) message = e->text();
}

}  // namespace

// ---- the record ---------------------------------------------------------------------------

std::optional<int64_t> savedRun::cost() const {
  return wholeRunCredits(CreditCost);
}

// Gives the result as the service sent it, or an empty string when it is absent or null. For a
// replayed run whose result is an object, the billing member is added or replaced, so that the old
// charge does not read as a charge for this call.
std::string savedRun::result() const& {
  const std::string_view trimmed = base::trimSpace(Result);
  if (trimmed.empty() || trimmed == "null") return std::string();
  if (!replayed || !trimmed.starts_with("{")) return Result;
  const std::string billing = runBilling(cost());
  auto obj = mcpclient::rawjson::scanObject(trimmed);
  if (!obj || obj->null) return Result;
  // Without a billing member the text is spliced in after the opening brace and the rest is not
  // re-encoded: {"a":1} becomes {"billing":{...},"a":1}.
  if (obj->find("billing") == nullptr) {
    const std::string_view rest = base::trimSpace(trimmed.substr(1));
    // An empty object needs its own case, since the general splice would leave a comma before the
    // closing brace.
    if (rest == "}") return "{\"billing\":" + billing + "}";
    return "{\"billing\":" + billing + "," + std::string(rest);
  }
  // With a billing member present the object is rebuilt. The other values are carried over raw,
  // and billing is set last so that the new text takes the place of the old.
  json::Value out = json::Value::map();
  for (const auto& [key, raw] : obj->members) out.set(key, json::Value::raw(std::string(raw)));
  out.set("billing", json::Value::raw(billing));
  return json::write(out, json::WriteOptions{"", true});
}

// On a temporary record an unedited result is moved out rather than copied, which matters for
// large results. trimmed views into Result and must not be read after the move; the case that
// edits billing goes to the const overload.
std::string savedRun::result() && {
  const std::string_view trimmed = base::trimSpace(Result);
  if (trimmed.empty() || trimmed == "null") return std::string();
  if (!replayed || !trimmed.starts_with("{")) return std::move(Result);
  return std::as_const(*this).result();
}

// Looks first at the error message field, then at a raw error that is a plain string, then at the
// "message" of an error object. Other shapes give an empty string, and runFailure then adds no
// detail.
std::string savedRun::detail() const {
  if (!ErrorMessage.empty()) return ErrorMessage;
  if (Error.empty()) return std::string();
  auto v = json::parse(Error);
  if (!v) return std::string();
  if (v->isString()) return v->text();
  if (v->isObject()) {
    if (const json::Value* m = v->get("message"); m != nullptr && m->isString()) return m->text();
  }
  return std::string();
}

std::optional<savedRun> parseSavedRun(std::string_view data) {
  // The answer is scanned, never decoded whole: a kept run's result can be tens of megabytes,
  // and only the record's own few fields are read.
  auto obj = mcpclient::rawjson::scanObject(data);
  if (!obj) return std::nullopt;
  if (obj->null) return std::nullopt;

  std::optional<savedRun> run;
  if (!decodeRunMember(*obj, run)) return std::nullopt;

  std::optional<savedRun> nested;
  if (const std::string_view* d = obj->find("data"); d && !mcpclient::rawjson::isNull(*d)) {
    // A data member that cannot be scanned as an object fails the whole parse, even when a good
    // "run" was already found.
    auto inner = mcpclient::rawjson::scanObject(*d);
    if (!inner) return std::nullopt;
    if (!decodeRunMember(*inner, nested)) return std::nullopt;
  }

  std::string id, state;
  // The top level id and state are checked even when a nested record will be returned, so a value
  // the reader refuses rejects the answer.
  const json::Value top = mcpclient::rawjson::membersOf(*obj, {"id", "state"});
  json::Reader r(top);
  r.str("id", id).str("state", state);
  if (!r.ok()) return std::nullopt;

  // The first record with a state wins: "run", then "data.run", then the object itself. A record
  // without a state is passed over, because the wait loop could not act on it.
  if (run && !run->State.empty()) return run;
  if (nested && !nested->State.empty()) return nested;
  if (!state.empty()) return decodeRun(*obj);
  return std::nullopt;
}

// These must stay the same states that settleRun settles. One known only here would be polled to
// the deadline, as settleRun would keep answering that the run goes on.
bool isTerminalRun(std::string_view state) {
  return state == "completed" || state == "failed" || state == "canceled" || state == "timed_out" ||
         state == "incomplete" || state == "interrupted";
}

// Finished means no more work on the item, not success: failed and skipped items move the progress
// count too.
bool isFinishedItem(std::string_view state) {
  return state == "done" || state == "failed" || state == "skipped" || state == "canceled" ||
         state == "completed" || state == "succeeded" || state == "timed_out" ||
         state == "incomplete" || state == "interrupted";
}

std::string becauseText(std::string_view reason) {
  if (reason == "capacity") return "waiting for capacity";
  if (reason == "existing_run") return "existing run";
  if (reason == "long_request") return "long request";
  return std::string();
}

std::string resumeCommand(std::string_view runID) {
  return "tessolvane call scraper_run_get run_id=" + std::string(runID);
}

// ---- progress and report ------------------------------------------------------------------

progressText progressLine(const savedRun& run, std::string_view acceptedBecause) {
  progressText p;
  p.line = fmt::format("Run {}: {}", run.ID, run.State);
  if (run.State == "queued") {
    std::string reason;
    if (!base::isBlank(run.QueueReason)) {
      reason = run.QueueReason;
    } else if (std::string because = becauseText(acceptedBecause); !base::isBlank(because)) {
      reason = because;
    }
    // The key leaves out the estimated wait and the next attempt time. A wait that falls from ~40s
    // to ~35s at the same position therefore does not print a new line by itself.
    p.key = fmt::format("queued|{}|{}", run.QueuePosition, reason);
    if (run.QueuePosition > 0) p.line += fmt::format(", position {}", run.QueuePosition);
    if (run.EstimatedWaitSeconds > 0) p.line += fmt::format(", ~{}s", run.EstimatedWaitSeconds);
    if (!run.NextAttemptAt.empty()) {
      reason = reason.empty() ? "next attempt " + run.NextAttemptAt
                              : reason + "; next attempt " + run.NextAttemptAt;
    }
    if (!reason.empty()) p.line += " (" + reason + ")";
    return p;
  }

  const auto [done, total] = itemProgress(run);
  // A running run with a queue reason is shown as paused, for example "Run r1: running, paused,
  // position 2 (3/10 items done; capacity)". The counts are dropped when no total is known.
  if (run.State == "running" && !run.QueueReason.empty()) {
    p.line += ", paused";
    if (run.QueuePosition >= 1) p.line += fmt::format(", position {}", run.QueuePosition);
    if (run.EstimatedWaitSeconds > 0) p.line += fmt::format(", ~{}s", run.EstimatedWaitSeconds);
    if (total < 1) {
      p.line += " (" + run.QueueReason + ")";
    } else {
      p.line += fmt::format(" ({}/{} items done; {})", done, total, run.QueueReason);
    }
    // The "paused" prefix sets this key apart from that of a running run, so pausing and resuming
    // are shown at once even if the counts stay the same.
    p.key = fmt::format("paused|{}|{}/{}|{}", run.QueuePosition, done, total, run.QueueReason);
    return p;
  }
  if (total > 0) p.line += fmt::format(" ({}/{} items done)", done, total);
  p.key = fmt::format("{}|{}/{}", run.State, done, total);
  return p;
}

void showProgress(const invocation& inv, progressMemory& mem, const savedRun& run,
                  std::string_view acceptedBecause) {
  const progressText p = progressLine(run, acceptedBecause);
  const base::Time t = now(inv);
  // The printed flag guards the first call, when the remembered key and time do not yet mean
  // anything. After that, a changed key prints at once and an unchanged one waits for
  // progressRepeat.
  if (mem.printed && p.key == mem.lastKey && t - mem.printedAt < progressRepeat) return;
  inv.out.info(p.line + "\n");
  mem.lastKey = p.key;
  mem.printedAt = t;
  mem.printed = true;
}

// Describes a wait that ended without a result, by timeout or by interruption; reason says which.
// The run id and the resume command let the user pick the run up later.
failure stillRunning(std::string_view tool, std::string_view runID, std::string_view state,
                     std::string_view reason) {
  failure f;
  f.Exit = 1;
  f.Type = "still_running";
  f.Code = "RUN_STILL_RUNNING";
  if (isTerminalRun(state)) {
    // A status read said the run had ended and the read of its result after it gave none:
    // say so rather than call it running.
    f.Message =
        fmt::format("run {} finished on the server ({}) but its result could not be read ({})",
                    runID, state, reason);
  } else {
    f.Message = fmt::format(
        "run {} is still {} on the server ({}); it was not canceled and is charged once, when it "
        "completes",
        runID, state.empty() ? std::string_view("running") : state, reason);
  }
  f.Hint = "Resume with: " + resumeCommand(runID);
  f.Tool = std::string(tool);
  f.RunID = std::string(runID);
  return f;
}

base::Error reportAccepted(const invocation& inv, const std::string& tool,
                           const mcpclient::AcceptedRun& run) {
  const std::string state = base::isBlank(run.State) ? std::string("queued") : run.State;
  const std::string_view pollText = base::trimSpace(run.Poll);

  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("accepted", true);
    // Null rather than 0, because the charge is made when the run completes.
    doc.set("credit_cost", nullptr);
    doc.set("ok", true);
    // The service's own poll instructions are passed on as raw JSON when it sent some; otherwise
    // an equivalent scraper_run_get call is built from the run id.
    if (!pollText.empty() && pollText != "null") {
      doc.set("poll", json::Value::raw(run.Poll));
    } else {
      json::Value args = json::Value::map();
      args.set("run_id", run.RunID);
      json::Value poll = json::Value::map();
      poll.set("mcp_tool", "scraper_run_get");
      poll.set("arguments", std::move(args));
      doc.set("poll", std::move(poll));
    }
    doc.set("run_id", run.RunID);
    doc.set("state", state);
    doc.set("tool", tool);
    // From here on, zero or empty values are left out, so a consumer sees a missing member instead
    // of a misleading 0.
    if (run.RetryAfterSeconds > 0) doc.set("retry_after_seconds", run.RetryAfterSeconds);
    if (run.EstimatedSeconds > 0) doc.set("estimated_seconds", run.EstimatedSeconds);
    if (!run.StatusURL.empty()) doc.set("status_url", run.StatusURL);
    if (!run.AcceptedBecause.empty()) doc.set("accepted_because", run.AcceptedBecause);
    if (!run.NextStep.empty()) doc.set("next_step", run.NextStep);
    if (run.QueuePosition > 0) doc.set("queue_position", run.QueuePosition);
    if (run.EstimatedWaitSeconds > 0) doc.set("estimated_wait_seconds", run.EstimatedWaitSeconds);
    return inv.out.emit(doc);
  }

  const std::string about =
      run.EstimatedSeconds > 0 ? fmt::format("; about {}s", run.EstimatedSeconds) : std::string();
  inv.out.printf("Accepted {} as saved run {} ({}{}).\n", tool, run.RunID, state, about);
  if (run.QueuePosition > 0) {
    std::string line = fmt::format("Queue position {}", run.QueuePosition);
    if (run.EstimatedWaitSeconds > 0)
      line += fmt::format(", about {}s wait", run.EstimatedWaitSeconds);
    if (std::string because = becauseText(run.AcceptedBecause); !because.empty()) {
      line += " (" + because + ")";
    }
    inv.out.printf("{}.\n", line);
  }
  if (!run.NextStep.empty()) inv.out.printf("{}\n", run.NextStep);
  inv.out.printf("No credit is charged yet; the run is charged once, when it completes.\n");
  const std::string again = run.RetryAfterSeconds > 0
                                ? fmt::format(" (check again in about {}s)", run.RetryAfterSeconds)
                                : std::string();
  inv.out.printf("Check it with: {}{}\n", resumeCommand(run.RunID), again);
  return {};
}

// Empty and unreadable times both give no value, and the wait loop then keeps to its plain
// interval.
std::optional<base::Time> parseAttemptTime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto t = base::parseRFC3339(text);
  if (!t) return std::nullopt;
  return *t;
}

// Keeps a hint between 2 and 15 seconds: 1 becomes 2 and 60 becomes 15. Zero would also become 2,
// so callers test for a positive hint first.
base::Duration clampInterval(int64_t secs) {
  return seconds(std::clamp<int64_t>(secs, 2, 15));
}

// ---- failures -----------------------------------------------------------------------------

failure withResume(failure f, std::string_view runID) {
  const std::string check = "Check the run with: " + resumeCommand(runID);
  if (f.Hint.empty()) {
    f.Hint = check;
  } else if (f.Hint.ends_with(".")) {
    f.Hint += " " + check;
  } else {
    f.Hint += ". " + check;
  }
  return f;
}

failure incompleteFailure(std::string_view tool, const savedRun& run) {
  failure f;
  f.Exit = 1;
  f.Type = "incomplete";
  f.Code = "INCOMPLETE";
  f.Tool = std::string(tool);
  f.RunID = run.ID;
  f.Data = run.result();
  f.Message = fmt::format("run {} finished incomplete", run.ID);
  if (!run.Items.empty()) {
    // Only "completed" counts as delivered. This is narrower than isFinishedItem, which also
    // accepts failed and skipped items.
    const auto delivered = std::count_if(run.Items.begin(), run.Items.end(),
                                         [](const runItem& it) { return it.State == "completed"; });
    f.Message += fmt::format(": {} of {} items were delivered", delivered, run.Items.size());
  } else {
    f.Message += ": only part of the items were delivered";
  }
  if (auto c = run.cost()) f.Message += fmt::format("; {} credits were charged", *c);
  f.Hint = "The partial result is in data (JSON output); see each item's state with: " +
           resumeCommand(run.ID);
  return f;
}

failure runFailure(std::string_view tool, const savedRun& run) {
  const std::string code = base::isBlank(run.ErrorCode) ? std::string("RUN_FAILED") : run.ErrorCode;
  // Giving up on capacity gets its own text, since nothing was charged and the call can be
  // repeated. It returns before the general message that names the state and the cost.
  if (code == "CAPACITY_WAIT_EXCEEDED") {
    failure f;
    f.Exit = 1;
    f.Type = "rate_limited";
    f.Code = code;
    f.Tool = std::string(tool);
    f.RunID = run.ID;
    f.Data = run.result();
    f.Message =
        fmt::format("run {} waited for capacity and gave up; no credit was charged", run.ID);
    f.Hint =
        "Resubmit the call (with the same idempotency_key if you set one); it is safe to repeat "
        "and is charged once.";
    return withResume(std::move(f), run.ID);
  }
  std::string state = run.State;
  // Makes the state readable in a sentence: "timed_out" with 5 credits gives "run r1 timed out (5
  // credits were charged)". A cost that is zero or unknown is not mentioned.
  std::replace(state.begin(), state.end(), '_', ' ');
  std::string message = fmt::format("run {} {}", run.ID, state);
  if (std::string d = run.detail(); !d.empty()) message += ": " + d;
  if (auto c = run.cost(); c && *c > 0) message += fmt::format(" ({} credits were charged)", *c);
  failure f = toolFailure(tool, code, message, run.result());
  f.RunID = run.ID;
  return withResume(std::move(f), run.ID);
}

// ---- reading and waiting ------------------------------------------------------------------

std::shared_ptr<mcpclient::Client> pollClient(const mcpclient::Client& client) {
  auto poll = std::make_shared<mcpclient::Client>();
  poll->Endpoint = client.Endpoint;
  poll->UserAgent = client.UserAgent;
  poll->MaxResponseBytes = client.MaxResponseBytes;
  poll->Credential = client.Credential;
  poll->OnUnauthorized = client.OnUnauthorized;
  poll->Session = client.Session;
  poll->HTTPClient = client.HTTPClient ? std::make_shared<mcpclient::HTTPClient>(*client.HTTPClient)
                                       : std::make_shared<mcpclient::HTTPClient>();
  poll->HTTPClient->setTimeout(base::Duration(0));
  return poll;
}

// Both the user's choice and the tool's support are needed. pollRun picks the view by this same
// test, so the view and the verbosity argument stay in step.
bool conciseRuns(const invocation& inv) {
  return inv.globals.verbosity == "concise" && toolOffers(inv, "scraper_run_get", "verbosity");
}

// Makes one scraper_run_get call with three possible outcomes: a record, an err that ends the
// wait, or neither, which means try again after the pause hint.
runRead readRun(const base::Context& ctx, invocation& inv, mcpclient::Client& poll,
                const std::string& tool, const std::string& runID, std::string_view view) {
  json::Value args = json::Value::map();
  args.set("run_id", runID);
  if (!view.empty()) args.set("view", std::string(view));
  if (view == "summary" && conciseRuns(inv)) args.set("verbosity", "concise");

  auto res = poll.CallTool(ctx.withTimeout(readTimeout), "scraper_run_get", args);
  if (!res.ok()) {
    // This asks the caller's context, not the one limited by readTimeout. A single slow read is
    // therefore classified like other failures, while an ended caller context stops the wait.
    if (ctx.done()) return runRead{std::nullopt, 0, ctx.err(), std::nullopt, {}};
    failure f = classify(res.error());
    // Failures with these exit codes end the wait and carry the resume hint; the others are
    // reported and tried again.
    if (f.Exit == 2 || f.Exit == 3 || f.Exit == 4) {
      f.Tool = tool;
      f.RunID = runID;
      return runRead{std::nullopt, 0, withResume(std::move(f), runID).err(), std::nullopt, {}};
    }
    inv.out.info("Run {}: could not read its progress ({}); trying again\n", runID, f.Message);
    const int64_t hint = rateLimitedError(res.error()).value_or(0);
    return runRead{std::nullopt, hint, {}, std::move(f), {}};
  }

  mcpclient::ToolResult& result = *res;
  const int64_t answerHint = result.RetryAfterSeconds().value_or(0);
  // Moved out of the result, which is not read again: a kept run's answer is held once.
  const std::string data = result.TakeData();
  if (result.IsError) {
    std::string code, message;
    errorAnswer(data, code, message);
    // Being limited or timing out says nothing about the run itself, so these two codes lead to
    // another try. Other error answers end the wait.
    if (code == "RATE_LIMITED" || code == "REQUEST_TIMEOUT") {
      inv.out.info("Run {}: could not read its progress ({}); trying again\n", runID, code);
      failure f = toolFailure(tool, code, message, "");
      if (answerHint > 0) f.withRetryAfter(answerHint);
      return runRead{std::nullopt, answerHint, {}, std::move(f), {}};
    }
    if (base::isBlank(message)) message = "could not read the saved run";
    failure f = toolFailure(tool, code, message, "");
    f.RunID = runID;
    return runRead{std::nullopt, 0, withResume(std::move(f), runID).err(), std::nullopt, {}};
  }

  if (auto run = parseSavedRun(data)) {
    // Later messages and resume commands quote the record's id, so an answer without one gets the
    // id that was asked for.
    if (run->ID.empty()) run->ID = runID;
    // A pause hint on the answer itself goes before the one stored in the run record.
    const int64_t hint = answerHint > 0 ? answerHint : run->RetryAfterSeconds;
    return runRead{std::move(run), hint, {}, std::nullopt, {}};
  }
  inv.out.info("Run {}: unexpected progress answer; trying again\n", runID);
  failure f = makeFailure(1, "api_error", "", "the answer of scraper_run_get held no saved run");
  if (answerHint > 0) f.withRetryAfter(answerHint);
  return runRead{std::nullopt, answerHint, {}, std::move(f), {}};
}

// Asks for the short status view on each round and fetches the result only once the run has ended,
// so a large result is not transferred with every poll.
runRead pollRun(const base::Context& ctx, invocation& inv, mcpclient::Client& poll,
                const std::string& tool, const std::string& runID) {
  const bool withView = !inv.runViewsUnknown;
  runRead read = readRun(ctx, inv, poll, tool, runID, withView ? "status" : "");
  // A server that does not know the view argument is remembered on the invocation. This poll is
  // repeated without the argument, and later ones leave it out from the start.
  if (withView && read.err) {
    if (const failure* f = read.err.as<failure>();
        f != nullptr && f->Message.find("unknown argument \"view\"") != std::string::npos) {
      inv.runViewsUnknown = true;
      return readRun(ctx, inv, poll, tool, runID, "");
    }
  }
  // A record that does not name the status view did not come from a short read, so it is returned
  // as it is, without a second call.
  if (read.err || !read.run || read.run->View != "status") return read;
  if (isTerminalRun(read.run->State)) {
    runRead answer = readRun(ctx, inv, poll, tool, runID, conciseRuns(inv) ? "summary" : "full");
    // When the result read fails, the ended state is kept, so that a later timeout message says
    // the run finished rather than that it is still running.
    if (!answer.run) answer.endedState = read.run->State;
    return answer;
  }
  return read;
}

// No value means the run has not ended and the caller goes on waiting. A value holding an empty
// error is a success, so callers must test the optional and not the error inside.
std::optional<base::Error> settleRun(invocation& inv, const std::string& tool,
                                     const json::Value& arguments, const savedRun& run,
                                     const renderer& render) {
  const std::string& s = run.State;
  if (s == "completed") {
    return present(inv, tool, arguments, run.cost(), std::nullopt, run.ID, run.result(), render);
  }
  if (s == "incomplete") return incompleteFailure(tool, run).err();
  if (s == "failed" || s == "canceled" || s == "timed_out" || s == "interrupted") {
    return runFailure(tool, run).err();
  }
  return std::nullopt;
}

base::Error followAccepted(const base::Context& ctx, invocation& inv, mcpclient::Client& client,
                           const std::string& tool, const json::Value& arguments,
                           const mcpclient::AcceptedRun& accepted, const renderer& render) {
  // An existing run answers this call with earlier work, so its records are marked as replayed and
  // the output shows no new charge.
  const bool replay = accepted.AcceptedBecause == "existing_run";
  std::optional<savedRun> record;
  if (!accepted.Run.empty()) {
    record = parseSavedRun(accepted.Run);
    if (record) {
      record->replayed = replay;
      if (record->ID.empty()) record->ID = accepted.RunID;
      // Even with the terminal flag set, a state that settleRun does not know gives no value, and
      // the code goes on to wait.
      if (accepted.Terminal || isTerminalRun(record->State)) {
        if (auto settled = settleRun(inv, tool, arguments, *record, render)) return *settled;
      }
    }
  }

  // This comes after the settling above, so a run that is already finished gives its result even
  // under noWait.
  if (inv.globals.noWait) return reportAccepted(inv, tool, accepted);

  inv.out.info(
      "Accepted as saved run {} ({}); waiting for it to finish. Ctrl-C stops waiting and leaves "
      "the run going.\n",
      accepted.RunID, base::isBlank(accepted.State) ? std::string("queued") : accepted.State);

  auto poll = pollClient(client);
  const base::Duration timeout = inv.globals.waitTimeout;
  const base::Time deadline = now(inv) + timeout;
  base::Duration interval =
      accepted.RetryAfterSeconds > 0 ? clampInterval(accepted.RetryAfterSeconds) : defaultInterval;

  // Without a usable record one is put together from the acceptance, so that the first progress
  // line and the first pause have a state to work from.
  if (!record) {
    savedRun r;
    r.ID = accepted.RunID;
    r.State = base::isBlank(accepted.State) ? std::string("queued") : accepted.State;
    r.QueuePosition = accepted.QueuePosition;
    r.EstimatedWaitSeconds = accepted.EstimatedWaitSeconds;
    record = std::move(r);
  }
  const std::string runID = record->ID;

  progressMemory mem;
  showProgress(inv, mem, *record, accepted.AcceptedBecause);
  std::optional<base::Time> nextAttempt = parseAttemptTime(record->NextAttemptAt);
  std::string state = record->State;

  // state is captured by reference, so the message names the last state seen and not the one at
  // the start of the wait.
  const auto gaveUp = [&] {
    return stillRunning(tool, runID, state,
                        "gave up waiting after " + base::formatDuration(timeout))
        .err();
  };
  for (;;) {
    base::Duration left = base::between(now(inv), deadline);
    if (left <= base::Duration(0)) return gaveUp();
    base::Duration pause = interval;
    // A queued run is polled earlier if its next attempt comes before the interval ends. With an
    // interval of 5s, an attempt in 3s gives a pause of 3s and one in 1s is raised to 2s; with
    // only 1s left before the deadline, the pause is 1s.
    if (state == "queued" && nextAttempt) {
      pause = std::min(pause, base::between(now(inv), *nextAttempt));
    }
    const base::Duration sleepFor = std::min(left, std::max(pause, shortestPause));
    const base::Error waited =
        inv.env != nullptr ? inv.env->wait(ctx, sleepFor) : ctx.sleep(sleepFor);
    if (waited || ctx.done()) {
      return stillRunning(tool, runID, state, "stopped waiting: interrupted").err();
    }

    // The reads share what is left of the wait, so none of them outlasts it. The time left is
    // measured on the env clock, like the deadline, and bounds the reads in real time: a test
    // that drives the clock keeps its pauses, and a slow service is still cut off at the bound.
    left = base::between(now(inv), deadline);
    if (left <= base::Duration(0)) return gaveUp();
    const base::Context bounded = ctx.withTimeout(left);
    runRead read = pollRun(bounded, inv, *poll, tool, runID);
    if (!read.endedState.empty()) state = read.endedState;
    if (read.err) {
      // The order separates the causes: the caller's context ending is an interruption, an error
      // that is not a failure with the bounded context done means the time ran out, and a real
      // failure is returned unchanged.
      if (ctx.done()) return stillRunning(tool, runID, state, "stopped waiting: interrupted").err();
      if (read.err.as<failure>() == nullptr) {
        if (bounded.done()) return gaveUp();
        return stillRunning(tool, runID, state, "stopped waiting: interrupted").err();
      }
      return read.err;
    }
    // The new interval stays in force until another hint arrives; an answer without one does not
    // restore the default.
    if (read.retryAfter > 0) interval = clampInterval(read.retryAfter);
    if (read.run) {
      // The mark must be set before settleRun, because result() reads it to decide whether to
      // rewrite the billing.
      read.run->replayed = replay;
      nextAttempt = parseAttemptTime(read.run->NextAttemptAt);
      state = read.run->State;
      showProgress(inv, mem, *read.run, accepted.AcceptedBecause);
      if (auto settled = settleRun(inv, tool, arguments, *read.run, render)) return *settled;
    }
  }
}

}  // namespace tessolvane
