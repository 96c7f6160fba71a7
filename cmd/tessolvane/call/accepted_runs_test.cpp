#include "cmd/tessolvane/call/accepted_runs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/testing/probe_env.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/toolresult.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

using std::chrono::seconds;

// For fixed, well-formed times in the tests: the value is taken without a check, whereas
// parseAttemptTime answers none for a text it cannot read.
base::Time at(std::string_view rfc3339) {
  return base::parseRFC3339(rfc3339).value();
}

// ---- the record ---------------------------------------------------------------------------

TEST(SavedRun, FindsTheRunInEachAnswerShape) {
  // With found false, id and state are not compared; those rows leave them empty.
  struct Case {
    std::string data;
    bool found;
    std::string id;
    std::string state;
  };
  // A candidate counts as a run only when its state is not blank; a missing id is accepted and
  // stays empty. The candidates are tried in the order "run", "data.run", top level. In the row
  // with "run" given twice, the second one replaces the first and has no state, so the top level
  // is taken: state "completed", and an empty id because none stands there.
  const Case cases[] = {
      {R"({"run": {"id": "r1", "state": "running"}})", true, "r1", "running"},
      {R"({"data": {"run": {"state": "running"}}})", true, "", "running"},
      {R"({"id": "r1", "state": "running"})", true, "r1", "running"},
      {R"({"run": {"id": "r1"}})", false, "", ""},
      // A blank "run" gives way to the nested one, then to the top level.
      {R"({"run": {"state": ""}, "data": {"run": {"id": "r2", "state": "queued"}}})", true, "r2",
       "queued"},
      {R"({"run": {"id": "x"}, "id": "r3", "state": "completed"})", true, "r3", "completed"},
      // Of a member given twice, the last counts.
      {R"({"run": {"id": "r1", "state": "running"}, "run": {"id": "x"}, "state": "completed"})",
       true, "", "completed"},
      {R"({"data": {"run": {"state": "queued"}}, "data": {"run": {"id": "r4", "state": "failed"}}})",
       true, "r4", "failed"},
      // A fraction in an integer field, or a member of another type, makes the record unreadable.
      {R"({"run": {"id": "r1", "state": "running", "queue_position": 1.5}})", false, "", ""},
      {R"({"id": "r1", "state": "running", "items": [{"index": "one"}]})", false, "", ""},
      {R"({"data": 5, "state": "running"})", false, "", ""},
      {R"({"state": 3})", false, "", ""},
      {R"([{"state": "running"}])", false, "", ""},
      {"null", false, "", ""},
      {"not json", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto run = parseSavedRun(c.data);
    // ASSERT leaves the whole test, so a wrong row here also keeps the rows after it from running;
    // the EXPECT checks below do not.
    ASSERT_EQ(run.has_value(), c.found);
    if (!run) continue;
    EXPECT_EQ(run->ID, c.id);
    EXPECT_EQ(run->State, c.state);
  }
}

TEST(SavedRun, ReadsEveryFieldTheClientUses) {
  // The error is an object and error_message is empty, so detail() has to go on to the object's
  // "message". The space after the colon in "result" is there to show that the raw bytes are kept,
  // not written anew.
  auto run = parseSavedRun(R"({"run": {"id": "r1", "tool": "site_seo_crawler", "state": "queued",
    "items": [{"index": 0, "label": "a", "state": "done"}], "result": {"k": [1, 2]},
    "credit_cost": 2.5, "error_code": "E", "error": {"message": "m"}, "error_message": "",
    "next_attempt_at": "2026-01-01T10:00:00Z", "queue_reason": "capacity", "paused_seconds": 1.5,
    "admission_attempts": 2, "queue_position": 3, "estimated_wait_seconds": 40, "view": "status",
    "progress": {"items": 10, "succeeded": 4, "failed": 1}, "retry_after_seconds": 7}})");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Tool, "site_seo_crawler");
  ASSERT_EQ(run->Items.size(), 1u);
  EXPECT_EQ(run->Items[0].Label, "a");
  EXPECT_EQ(run->Result, R"({"k": [1, 2]})");
  // credit_cost 2.5 is a fraction in the record and becomes whole credits only here, rounded up to
  // 3.
  EXPECT_EQ(run->cost(), 3);
  EXPECT_EQ(run->ErrorCode, "E");
  EXPECT_EQ(run->detail(), "m");
  EXPECT_EQ(run->QueuePosition, 3);
  EXPECT_EQ(run->EstimatedWaitSeconds, 40);
  EXPECT_EQ(run->View, "status");
  ASSERT_TRUE(run->Progress);
  EXPECT_EQ(run->Progress->Items, 10);
  EXPECT_EQ(run->RetryAfterSeconds, 7);
}

TEST(SavedRun, CostRoundsHalvesAwayFromZero) {
  struct Case {
    std::string cost;
    std::optional<int64_t> want;
  };
  // The two halves tell the rounding rule apart from others: rounding to even would give 2 for
  // 2.5, and rounding upwards would give -2 for -2.5. A null cost and a missing one both stay
  // unknown, which is different from a known cost of 0.
  const Case cases[] = {{"2.5", 3}, {"-2.5", -3}, {"2.4", 2},
                        {"0", 0},   {"12", 12},   {"null", std::nullopt}};
  for (const Case& c : cases) {
    // The state has to be in the record, since parseSavedRun finds no run without one and the cost
    // could not be asked for.
    auto run = parseSavedRun(R"({"state": "completed", "credit_cost": )" + c.cost + "}");
    ASSERT_TRUE(run) << c.cost;
    EXPECT_EQ(run->cost(), c.want) << c.cost;
  }
  EXPECT_EQ(parseSavedRun(R"({"state": "completed"})")->cost(), std::nullopt);
}

TEST(SavedRun, ResultOfAReplayCarriesAZeroCharge) {
  struct Case {
    std::string result;
    bool replayed;
    std::optional<double> cost;
    std::string want;
  };
  const Case cases[] = {
      {"{}", true, std::nullopt, R"({"billing":{"credits_charged_this_call":0,"replayed":true}})"},
      {R"({"a":1})", true, 12,
       R"({"billing":{"credits_charged_this_call":0,"original_credits_used":12,"replayed":true},"a":1})"},
      // The members after "billing" keep the order and spelling they arrived in.
      {"{ \"z\": 1.50, \"a\": \"\\u00e9\" }", true, std::nullopt,
       "{\"billing\":{\"credits_charged_this_call\":0,\"replayed\":true},\"z\": 1.50, \"a\": "
       "\"\\u00e9\" }"},
      // An existing billing is replaced, and the object written again with sorted keys.
      {R"({"z":"<x>","billing":{"credits_charged_this_call":5},"a":[1, 2]})", true, 4,
       R"({"a":[1,2],"billing":{"credits_charged_this_call":0,"original_credits_used":4,"replayed":true},"z":"\u003cx\u003e"})"},
      {R"({ "a": 1 })", false, 4, R"({ "a": 1 })"},
      {"[1, 2]", true, 4, "[1, 2]"},
      {"{not json", true, 4, "{not json"},
      {"   ", true, 4, ""},
      {"null", false, std::nullopt, ""},
      {"", true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    savedRun run;
    run.Result = c.result;
    run.replayed = c.replayed;
    run.CreditCost = c.cost;
    // The copying overload has to come first: the one on an rvalue may take Result out of the
    // record, and nothing could be compared after that.
    EXPECT_EQ(run.result(), c.want);
    // A record that is not needed any more gives the same text, moved out where it can be.
    EXPECT_EQ(std::move(run).result(), c.want);
  }
}

TEST(SavedRun, DetailPrefersTheMessageThenTheErrorTextThenItsMessage) {
  struct Case {
    std::string errorMessage;
    std::string error;
    std::string want;
  };
  // Error holds raw JSON, so a text arrives with its quotes and has to be decoded before it is
  // shown. An object without "message", a number and an empty member all give no detail instead of
  // showing raw JSON to the user.
  const Case cases[] = {
      {"M", R"("other")", "M"},
      {"", R"("plain text")", "plain text"},
      {"", R"({"message": "from object"})", "from object"},
      {"", R"({"code": 5})", ""},
      {"", "42", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    savedRun run;
    run.ErrorMessage = c.errorMessage;
    run.Error = c.error;
    EXPECT_EQ(run.detail(), c.want) << c.error;
  }
}

// ---- progress -----------------------------------------------------------------------------

TEST(Progress, LineAndKeyByState) {
  struct Case {
    std::string run;
    std::string because;
    std::string line;
    std::string key;
  };
  // The key leaves out what changes at every read: the first row shows ~40s and a next attempt in
  // the line, but its key is only state, position and reason. The finished items come from
  // "progress" when present (4 succeeded + 1 failed = 5 of 10), otherwise from counting the item
  // states, where done and skipped count and running does not (2 of 3). A count of 0/0 stays in
  // the key but is not shown. A running run with a queue reason is paused and gets its own key
  // form.
  const Case cases[] = {
      {R"({"id":"r1","state":"queued","queue_position":3,"estimated_wait_seconds":40,
          "next_attempt_at":"2026-01-01T10:00:00Z"})",
       "capacity",
       "Run r1: queued, position 3, ~40s (waiting for capacity; next attempt "
       "2026-01-01T10:00:00Z)",
       "queued|3|waiting for capacity"},
      {R"({"id":"r1","state":"queued","next_attempt_at":"2026-01-01T10:00:00Z"})", "",
       "Run r1: queued (next attempt 2026-01-01T10:00:00Z)", "queued|0|"},
      // The run's own reason wins over the acceptance reason; a blank one does not.
      {R"({"id":"r1","state":"queued","queue_reason":"plan limit"})", "capacity",
       "Run r1: queued (plan limit)", "queued|0|plan limit"},
      {R"({"id":"r1","state":"queued","queue_reason":"  "})", "unheard_of", "Run r1: queued",
       "queued|0|"},
      {R"({"id":"r1","state":"running","progress":{"items":10,"succeeded":4,"failed":1}})", "",
       "Run r1: running (5/10 items done)", "running|5/10"},
      {R"({"id":"r1","state":"running","queue_reason":"capacity"})", "",
       "Run r1: running, paused (capacity)", "paused|0|0/0|capacity"},
      {R"({"id":"r1","state":"running","queue_reason":"capacity","queue_position":2,
          "estimated_wait_seconds":10,"items":[{"state":"done"},{"state":"skipped"},
          {"state":"running"}]})",
       "", "Run r1: running, paused, position 2, ~10s (2/3 items done; capacity)",
       "paused|2|2/3|capacity"},
      {R"({"id":"r1","state":"completed","items":[{"state":"succeeded"},{"state":"pending"}]})", "",
       "Run r1: completed (1/2 items done)", "completed|1/2"},
      {R"({"id":"r1","state":"running"})", "", "Run r1: running", "running|0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    auto run = parseSavedRun(c.run);
    ASSERT_TRUE(run);
    progressText p = progressLine(*run, c.because);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.key, c.key);
  }
}

// An invocation whose output goes to string streams and whose clock is the member now, which a
// test moves by adding to it. The environment's clock captures this, and inv points into p, so an
// object has to stay where it was made: a copy would go on using the clock and streams of the
// first one.
struct TextInvocation {
  testing::ProbeEnv p;
  invocation inv;
  base::Time now = at("2026-01-01T10:00:00Z");

  explicit TextInvocation(bool jsonMode = false) {
    p.e.now = [this] { return now; };
    inv.env = &p.e;
    inv.out.json = jsonMode;
    inv.out.out = &p.out;
    inv.out.err = &p.err;
  }
};

// Traces one progressMemory through four reports at 0, 29, 30 and 31 seconds, of which three
// print. The expected text therefore pins both the silence and the moment it ends.
TEST(Progress, RepeatsOnlyOnChangeOrAfter30Seconds) {
  TextInvocation t;
  progressMemory mem;
  savedRun run;
  run.ID = "r1";
  run.State = "queued";
  run.QueuePosition = 3;
  run.NextAttemptAt = "2026-01-01T10:00:05Z";

  // The first report prints whatever its key is, as nothing has been printed for this memory yet.
  showProgress(t.inv, mem, run, "capacity");
  run.NextAttemptAt = "2026-01-01T10:00:10Z";  // not part of the key
  // 29 seconds after the printed line, with the same key, nothing is written, although the line
  // itself would now read differently.
  t.now += seconds(29);
  showProgress(t.inv, mem, run, "capacity");
  // This makes it exactly 30 seconds since the last printed line, so the limit is inclusive. The
  // repeated line shows the newer next attempt, 10:00:10.
  t.now += seconds(1);
  showProgress(t.inv, mem, run, "capacity");
  // The position is part of the key, so the line comes after 1 second instead of 30.
  run.QueuePosition = 2;
  t.now += seconds(1);
  showProgress(t.inv, mem, run, "capacity");
  EXPECT_EQ(
      t.p.err.str(),
      "Run r1: queued, position 3 (waiting for capacity; next attempt 2026-01-01T10:00:05Z)\n"
      "Run r1: queued, position 3 (waiting for capacity; next attempt 2026-01-01T10:00:10Z)\n"
      "Run r1: queued, position 2 (waiting for capacity; next attempt 2026-01-01T10:00:10Z)\n");

  // The memory is new as well, so this would be a first report and would print; the silence can
  // only come from quiet.
  TextInvocation quiet;
  quiet.inv.out.quiet = true;
  progressMemory fresh;
  showProgress(quiet.inv, fresh, run, "");
  EXPECT_EQ(quiet.p.err.str(), "");
}

// ---- the --no-wait report -----------------------------------------------------------------

TEST(ReportAccepted, TextWithNothingButAnID) {
  TextInvocation t;
  // With only an id set, the state is reported as queued, and the zero numbers and empty texts
  // leave out their parts of the report, instead of showing "position 0" or "about 0s".
  mcpclient::AcceptedRun run;
  run.RunID = "r1";
  ASSERT_FALSE(reportAccepted(t.inv, "google_serp_scrape", run));
  EXPECT_EQ(t.p.out.str(),
            "Accepted google_serp_scrape as saved run r1 (queued).\n"
            "No credit is charged yet; the run is charged once, when it completes.\n"
            "Check it with: tessolvane call scraper_run_get run_id=r1\n");
}

TEST(ReportAccepted, TextWithEveryDetail) {
  TextInvocation t;
  mcpclient::AcceptedRun run;
  run.RunID = "r1";
  run.State = "running";
  // The estimates go to different places: this one stands beside the state, the queue wait of 30
  // seconds gets its own line with the position and reason, and the retry hint of 10 seconds ends
  // the last line.
  run.EstimatedSeconds = 90;
  run.QueuePosition = 2;
  run.EstimatedWaitSeconds = 30;
  run.AcceptedBecause = "capacity";
  run.NextStep = "Poll it with scraper_run_get.";
  run.RetryAfterSeconds = 10;
  ASSERT_FALSE(reportAccepted(t.inv, "site_seo_crawler", run));
  EXPECT_EQ(t.p.out.str(),
            "Accepted site_seo_crawler as saved run r1 (running; about 90s).\n"
            "Queue position 2, about 30s wait (waiting for capacity).\n"
            "Poll it with scraper_run_get.\n"
            "No credit is charged yet; the run is charged once, when it completes.\n"
            "Check it with: tessolvane call scraper_run_get run_id=r1 (check again in about "
            "10s)\n");
}

TEST(ReportAccepted, JSONDocument) {
  TextInvocation t(true);
  mcpclient::AcceptedRun run;
  run.RunID = "r1";
  // A blank state is treated like a missing one and reported as "queued".
  run.State = " ";
  run.RetryAfterSeconds = 10;
  // The JSON document passes on the service's own code, while the text report turns such a code
  // into words. A queue position of 0 is left out here, but credit_cost is written as null, so a
  // script finds the member and sees that no cost is known yet.
  run.AcceptedBecause = "long_request";
  ASSERT_FALSE(reportAccepted(t.inv, "google_serp_scrape", run));
  EXPECT_EQ(t.p.out.str(), R"({
  "accepted": true,
  "accepted_because": "long_request",
  "credit_cost": null,
  "ok": true,
  "poll": {
    "arguments": {
      "run_id": "r1"
    },
    "mcp_tool": "scraper_run_get"
  },
  "retry_after_seconds": 10,
  "run_id": "r1",
  "state": "queued",
  "tool": "google_serp_scrape"
}
)");

  // The service's own poll instruction is passed on as it came.
  TextInvocation own(true);
  run.Poll = R"({"mcp_tool": "scraper_run_get", "arguments": {"run_id": "r1", "view": "status"}})";
  run.QueuePosition = 4;
  ASSERT_FALSE(reportAccepted(own.inv, "google_serp_scrape", run));
  auto doc = json::parse(own.p.out.str());
  ASSERT_TRUE(doc);
  // The member order shows where the instruction came from: the service put mcp_tool first, while
  // the one the client builds for itself puts arguments first. The "view" argument survives too.
  EXPECT_EQ(json::write(*doc->get("poll")),
            R"({"mcp_tool":"scraper_run_get","arguments":{"run_id":"r1","view":"status"}})");
  EXPECT_EQ(doc->get("queue_position")->text(), "4");
}

// ---- failures -----------------------------------------------------------------------------

TEST(RunFailures, WithResumeJoinsTheHint) {
  const std::string check = "Check the run with: tessolvane call scraper_run_get run_id=r1";
  struct Case {
    std::string hint;
    std::string want;
  };
  // The two sentences are joined with one full stop, whether or not the first hint already ends in
  // one. An empty hint leaves the resume sentence alone, without a leading space.
  const Case cases[] = {
      {"", check}, {"Try later.", "Try later. " + check}, {"Try later", "Try later. " + check}};
  for (const Case& c : cases) {
    failure f;
    f.Hint = c.hint;
    EXPECT_EQ(withResume(f, "r1").Hint, c.want);
  }
}

TEST(RunFailures, ByEndState) {
  struct Case {
    std::string run;
    std::string type;
    std::string code;
    int exit;
    std::string message;
  };
  // The message is built from the state in words, then the detail, then the charge. A timed-out
  // run with cost 4 reads "timed out (4 credits were charged)", while a cost of 0 adds nothing. A
  // blank error code falls back to RUN_FAILED. A known code can change more than the code:
  // INSUFFICIENT_CREDITS gives exit 4, and CAPACITY_WAIT_EXCEEDED replaces the message.
  const Case cases[] = {
      {R"({"id":"r1","state":"failed","error_message":"M"})", "tool_error", "RUN_FAILED", 1,
       "run r1 failed: M"},
      {R"({"id":"r1","state":"timed_out","credit_cost":4})", "tool_error", "RUN_FAILED", 1,
       "run r1 timed out (4 credits were charged)"},
      {R"({"id":"r1","state":"timed_out","credit_cost":4,"error":"took too long"})", "tool_error",
       "RUN_FAILED", 1, "run r1 timed out: took too long (4 credits were charged)"},
      {R"({"id":"r1","state":"canceled","credit_cost":0,"error_code":"  "})", "tool_error",
       "RUN_FAILED", 1, "run r1 canceled"},
      // The code chooses the failure as for a tool's error answer.
      {R"({"id":"r1","state":"failed","error_code":"INSUFFICIENT_CREDITS"})", "",
       "INSUFFICIENT_CREDITS", 4, "run r1 failed"},
      {R"({"id":"r1","state":"failed","error_code":"CAPACITY_WAIT_EXCEEDED","result":{"x":1}})",
       "rate_limited", "CAPACITY_WAIT_EXCEEDED", 1,
       "run r1 waited for capacity and gave up; no credit was charged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    auto run = parseSavedRun(c.run);
    ASSERT_TRUE(run);
    failure f = runFailure("site_seo_crawler", *run);
    // The row for INSUFFICIENT_CREDITS leaves the type empty, which means it is not compared.
    if (!c.type.empty()) {
      EXPECT_EQ(f.Type, c.type);
    }
    EXPECT_EQ(f.Code, c.code);
    EXPECT_EQ(f.Exit, c.exit);
    EXPECT_EQ(f.Message, c.message);
    EXPECT_EQ(f.Tool, "site_seo_crawler");
    EXPECT_EQ(f.RunID, "r1");
    // Only the end of the hint is compared, because the error code may put its own advice in
    // front. Whatever the code, the way back to the run comes last.
    EXPECT_TRUE(f.Hint.ends_with("Check the run with: tessolvane call scraper_run_get run_id=r1"))
        << f.Hint;
  }
  // The capacity failure is built again for its full hint and its data: advice to resubmit comes
  // before the resume command, and the result is carried along even though the run failed.
  failure capacity = runFailure(
      "t",
      *parseSavedRun(
          R"({"id":"r1","state":"failed","error_code":"CAPACITY_WAIT_EXCEEDED","result":{"x":1}})"));
  EXPECT_EQ(capacity.Hint,
            "Resubmit the call (with the same idempotency_key if you set one); it is safe to "
            "repeat and is charged once. Check the run with: tessolvane call scraper_run_get "
            "run_id=r1");
  EXPECT_EQ(capacity.Data, R"({"x":1})");
}

TEST(RunFailures, IncompleteCountsDeliveredItems) {
  // Two items are completed and one failed, which gives "2 of 3". Unlike in runFailure, a known
  // cost of 0 is stated here, since a partial delivery leaves open whether anything was charged.
  auto run = parseSavedRun(R"({"id":"r1","state":"incomplete","credit_cost":0,
    "items":[{"state":"completed"},{"state":"completed"},{"state":"failed"}],"result":{"p":1}})");
  ASSERT_TRUE(run);
  failure f = incompleteFailure("site_seo_crawler", *run);
  EXPECT_EQ(f.Exit, 1);
  EXPECT_EQ(f.Type, "incomplete");
  EXPECT_EQ(f.Code, "INCOMPLETE");
  EXPECT_EQ(f.Message,
            "run r1 finished incomplete: 2 of 3 items were delivered; 0 credits were "
            "charged");
  EXPECT_EQ(f.Hint,
            "The partial result is in data (JSON output); see each item's state with: "
            "tessolvane call scraper_run_get run_id=r1");
  EXPECT_EQ(f.Data, R"({"p":1})");

  // With no items there is nothing to count and with no cost nothing to state, so the message
  // falls back to general words instead of "0 of 0".
  auto bare = parseSavedRun(R"({"id":"r2","state":"incomplete"})");
  EXPECT_EQ(incompleteFailure("t", *bare).Message,
            "run r2 finished incomplete: only part of the items were delivered");
}

TEST(Runs, SmallRules) {
  // 1 is raised to the lower bound of 2 seconds, 7 lies within the bounds and passes unchanged,
  // and 60 is cut to the upper bound of 15.
  EXPECT_EQ(clampInterval(1), seconds(2));
  EXPECT_EQ(clampInterval(7), seconds(7));
  EXPECT_EQ(clampInterval(60), seconds(15));
  EXPECT_EQ(parseAttemptTime("2026-01-01T10:00:00.5Z"), at("2026-01-01T10:00:00.5Z"));
  // The epoch equals a default-constructed time, so the optional is what separates this valid time
  // from "no time". A caller has to test for a value, not compare with base::Time{}.
  EXPECT_EQ(parseAttemptTime("1970-01-01T00:00:00Z"), base::Time{});
  EXPECT_EQ(parseAttemptTime("soon"), std::nullopt);
  EXPECT_EQ(parseAttemptTime(""), std::nullopt);
  EXPECT_EQ(becauseText("existing_run"), "existing run");
  EXPECT_EQ(becauseText("other"), "");
  for (const char* s :
       {"completed", "failed", "canceled", "timed_out", "incomplete", "interrupted"}) {
    EXPECT_TRUE(isTerminalRun(s)) << s;
  }
  EXPECT_FALSE(isTerminalRun("running"));
  // "done" is an end state of an item, not of a run. The two sets differ and must not be merged.
  EXPECT_FALSE(isTerminalRun("done"));
  EXPECT_TRUE(isFinishedItem("skipped"));
  EXPECT_FALSE(isFinishedItem("queued"));
}

// ---- following a run through the whole program --------------------------------------------

constexpr std::string_view serpSchema =
    R"({"type":"object","properties":{"keyword":{"type":"string"},"country":{"type":"string"},)"
    R"("language":{"type":"string"},"depth":{"type":"integer"}}})";
// Declares the three arguments that reads() shows: run_id and view, and verbosity, which the
// concise read adds.
constexpr std::string_view runGetSchema =
    R"({"type":"object","properties":{"run_id":{"type":"string"},"view":{"type":"string"},)"
    R"("verbosity":{"type":"string"}}})";
// Inserted as raw JSON into the "result" member of several answers; the tests that do so close the
// surrounding braces themselves. It renders as the "Google results" text with one entry.
constexpr std::string_view serpResult =
    R"({"query":"best running shoes","country":"GB","language":"en",)"
    R"("items":[{"position":1,"url":"https://a.example/","title":"A"}]})";

// Plain joining without escaping, so the argument has to be a complete JSON object already.
std::string runAnswer(std::string_view run) {
  return R"({"run":)" + std::string(run) + "}";
}

// One command against a stand-in of the service, with a clock that only the pauses move.
struct Follow {
  standin::Server srv;
  testing::ProbeEnv p;
  // Cancelling this context stands for Ctrl-C: serp() hands it to the command, and the pause hook
  // or a second thread may cancel it during the run.
  base::Context ctx = base::Context::background().withCancel();
  base::Time now = at("2026-01-01T10:00:00Z");
  std::vector<base::Duration> sleeps;
  // Compared with the number of pauses already finished, so 0 means the first pause and 1 the
  // second. The default is a count no test reaches, which means no interrupt.
  size_t interruptAt = SIZE_MAX;  // the pause during which Ctrl-C is pressed

  Follow() {
    p.vars["TESSOLVANE_API_KEY"] = "tk_test";
    p.vars["TESSOLVANE_CONFIG_DIR"] = "/nonexistent/tessolvane-runs-test";
    p.e.now = [this] { return now; };
    // Stands in for a real pause: it records the length and moves the clock by it, so a minute of
    // waiting takes no real time and deadlines still come due.
    p.e.sleep = [this](const base::Context& c, base::Duration d) -> base::Error {
      // The cancel comes before the check and the recording. An interrupted pause therefore
      // returns the context's error, is missing from sleeps and leaves the clock where it was.
      if (sleeps.size() == interruptAt) ctx.cancel();
      if (c.done()) return c.err();
      sleeps.push_back(d);
      now += d;
      return {};
    };
    // Both tools start with an empty object as their answer, which holds no run; the tests queue
    // their own answers with accept(), status() or onTool().
    srv.setCatalogue({
        {"google_serp_scrape", "", std::string(serpSchema), standin::Answer::toolJSON("{}")},
        {"scraper_run_get", "", std::string(runGetSchema), standin::Answer::toolJSON("{}")},
    });
  }

  void accept(std::string_view body) {
    srv.onTool("google_serp_scrape", standin::Answer::toolJSON(body));
  }
  // Calls queue up: successive reads get the answers in the order in which they were added, so a
  // test lists the run's states as they should be seen.
  void status(std::string_view run) {
    srv.onTool("scraper_run_get", standin::Answer::toolJSON(runAnswer(run)));
  }

  // Runs one whole command and returns its exit code. All answers have to be queued first, as
  // control comes back only when the command has ended. Output, clock and recorded pauses carry
  // over to a second call on the same object, so a test that runs twice clears p.out in between.
  int serp(std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"serp", "best running shoes", "--country",
                                      "GB",   "--base-url",         srv.url()};
    words.insert(words.end(), extra.begin(), extra.end());
    return p.run(words, commandTable(), ctx);
  }

  // The arguments of each status read, compact.
  std::vector<std::string> reads() const {
    std::vector<std::string> out;
    for (const auto& r : srv.calls("tools/call")) {
      // The submission is a tools/call as well and is passed over, so the size of the list is the
      // number of reads.
      if (r.tool != "scraper_run_get") continue;
      auto doc = json::parse(r.body);
      // A body that does not parse is kept as "?", so the count stays right and a comparison of
      // the arguments fails visibly.
      out.push_back(doc ? json::write(*doc->get("params")->get("arguments")) : "?");
    }
    return out;
  }
};

// GoogleTest makes a new fixture for each test, so every TEST_F starts with its own server, clock
// and empty pause list. Table tests need that once per row and create a local Follow instead. They
// use other suite names because TEST and TEST_F may not share one.
class FollowRun : public ::testing::Test, protected Follow {};

TEST_F(FollowRun, QueuedThenRunningThenCompletedIsPresentedLikeADirectAnswer) {
  // The acceptance itself yields the first progress line, before any read. Its reason, capacity,
  // is also used in the line of the later queued answer, which brings no reason of its own.
  accept(R"({"accepted":true,"run_id":"r1","state":"queued","accepted_because":"capacity"})");
  status(
      R"({"id":"r1","state":"queued","queue_position":2,"estimated_wait_seconds":30,"view":"status"})");
  status(
      R"({"id":"r1","state":"running","items":[{"state":"done"},{"state":"running"}],"view":"status"})");
  // The view "status" marks an answer without the result, so the end of the run leads to one more
  // read in the full view.
  status(R"({"id":"r1","state":"completed","view":"status"})");
  status(R"({"id":"r1","state":"completed","items":[{"state":"done"},{"state":"done"}],)"
         R"("credit_cost":5,"view":"full","result":)" +
         std::string(serpResult) + "}");

  EXPECT_EQ(serp({"--json=false"}), 0) << p.err.str();
  EXPECT_EQ(p.out.str(),
            "Google results for \"best running shoes\" [GB/en]: 1\n"
            "  1. A\n"
            "     https://a.example/\n");
  // The completed line shows 2/2 items, which only the full answer contains; the status answer
  // that first said completed prints no line of its own. Everything here goes to standard error,
  // which leaves standard output to the result alone.
  EXPECT_EQ(p.err.str(),
            "Running google_serp_scrape ...\n"
            "Accepted as saved run r1 (queued); waiting for it to finish. Ctrl-C stops waiting and "
            "leaves the run going.\n"
            "Run r1: queued (waiting for capacity)\n"
            "Run r1: queued, position 2, ~30s (waiting for capacity)\n"
            "Run r1: running (1/2 items done)\n"
            "Run r1: completed (2/2 items done)\n"
            "Credits used: 5\n");
  EXPECT_EQ(reads(),
            (std::vector<std::string>{
                R"({"run_id":"r1","view":"status"})", R"({"run_id":"r1","view":"status"})",
                R"({"run_id":"r1","view":"status"})", R"({"run_id":"r1","view":"full"})"}));
  // Three pauses for four reads: the read of the result follows the completed status at once.
  EXPECT_EQ(sleeps, (std::vector<base::Duration>{seconds(5), seconds(5), seconds(5)}));
}

TEST_F(FollowRun, ConciseReadsTheFinishedRunInTheSummaryView) {
  accept(R"({"accepted":true,"run_id":"r1","state":"running"})");
  status(R"({"id":"r1","state":"completed","view":"status"})");
  status(R"({"id":"r1","state":"completed","view":"summary","result":{"response":"summary",)"
         R"("summary_version":1,"summary":"Two results."}})");
  EXPECT_EQ(serp({"--json=false", "--concise"}), 0) << p.err.str();
  // Only the read of the result is made concise; the status read before it keeps the same
  // arguments as without the flag.
  EXPECT_EQ(reads(), (std::vector<std::string>{
                         R"({"run_id":"r1","view":"status"})",
                         R"({"run_id":"r1","verbosity":"concise","view":"summary"})"}));
}

TEST_F(FollowRun, JSONEnvelopeOfAReplayedRunNamesTheRunAndAZeroCharge) {
  // The reason existing_run is what makes the result a replay. The reads below carry no id, so the
  // r9 in the output has to come from this acceptance.
  accept(R"({"accepted":true,"run_id":"r9","state":"running","accepted_because":"existing_run"})");
  status(R"({"state":"completed","view":"status"})");
  status(R"({"state":"completed","view":"full","credit_cost":5,"result":{"items":[]}})");
  EXPECT_EQ(serp({"--json"}), 0) << p.err.str();
  auto doc = json::parse(p.out.str());
  ASSERT_TRUE(doc) << p.out.str();
  EXPECT_EQ(doc->get("run_id")->text(), "r9");
  // The envelope names what the run cost when it was made, 5, while the billing inside the data
  // says that this call was charged 0. The two are meant to differ.
  EXPECT_EQ(doc->get("credit_cost")->text(), "5");
  EXPECT_EQ(doc->get("tool")->text(), "google_serp_scrape");
  EXPECT_EQ(
      json::write(*doc->get("data")),
      R"({"billing":{"credits_charged_this_call":0,"original_credits_used":5,"replayed":true},"items":[]})");
  // Progress goes to standard error in both modes; no footer in JSON mode.
  EXPECT_EQ(p.err.str().find("Credits"), std::string::npos) << p.err.str();
}

TEST_F(FollowRun, NoWaitReportsTheRunAndExitsZero) {
  // This one acceptance answers both commands of the test, the text one and the JSON one.
  accept(R"({"accepted":true,"run_id":"r1","state":"queued","retry_after_seconds":10})");
  EXPECT_EQ(serp({"--json=false", "--no-wait"}), 0) << p.err.str();
  EXPECT_EQ(p.out.str(),
            "Accepted google_serp_scrape as saved run r1 (queued).\n"
            "No credit is charged yet; the run is charged once, when it completes.\n"
            "Check it with: tessolvane call scraper_run_get run_id=r1 (check again in about "
            "10s)\n");

  // Without this the JSON document would follow the text report in the same stream and would not
  // parse.
  p.out.str("");
  EXPECT_EQ(serp({"--json", "--no-wait"}), 0);
  auto doc = json::parse(p.out.str());
  ASSERT_TRUE(doc) << p.out.str();
  EXPECT_TRUE(doc->get("accepted")->boolean());
  EXPECT_TRUE(doc->get("ok")->boolean());
  EXPECT_TRUE(doc->get("credit_cost")->isNull());
  EXPECT_EQ(doc->get("state")->text(), "queued");
  EXPECT_EQ(doc->get("retry_after_seconds")->text(), "10");
  EXPECT_EQ(json::write(*doc->get("poll")),
            R"({"arguments":{"run_id":"r1"},"mcp_tool":"scraper_run_get"})");
  // --no-wait ends the command after the acceptance: no status read and no pause in either output
  // mode.
  EXPECT_TRUE(reads().empty());
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(FollowRun, ARunThatHasEndedIsSettledAtOnceEvenUnderNoWait) {
  // The acceptance already holds the ended run with its result, so it can be presented without any
  // read. The --no-wait report is for runs that still go on and does not appear here.
  accept(R"({"accepted":true,"run_id":"r1","state":"completed","terminal":true,)"
         R"("run":{"state":"completed","credit_cost":5,"result":)" +
         std::string(serpResult) + "}}");
  EXPECT_EQ(serp({"--json=false", "--no-wait"}), 0) << p.err.str();
  EXPECT_TRUE(p.out.str().starts_with("Google results for \"best running shoes\" [GB/en]: 1\n"));
  EXPECT_EQ(p.err.str().find("Accepted as saved run"), std::string::npos);
  EXPECT_TRUE(reads().empty());
}

TEST(FollowRunTable, ReadIntervalFollowsHintsAndTheNextAttempt) {
  struct Case {
    std::string accepted;
    base::Duration firstPause;
  };
  // Without a hint the interval is 5 seconds, and hints are kept within 2 to 15. The simulated
  // clock starts at 10:00:00, so a next attempt at 10:00:03 gives a pause of 3 seconds. One at
  // 09:00:00 has passed already and gives the lower bound of 2 instead of a negative pause.
  const Case cases[] = {
      {R"({"accepted":true,"run_id":"r1","state":"queued"})", seconds(5)},
      {R"({"accepted":true,"run_id":"r1","state":"queued","retry_after_seconds":1})", seconds(2)},
      {R"({"accepted":true,"run_id":"r1","state":"queued","retry_after_seconds":60})", seconds(15)},
      {R"({"accepted":true,"run_id":"r1","run":{"state":"queued",)"
       R"("next_attempt_at":"2026-01-01T10:00:03Z"}})",
       seconds(3)},
      {R"({"accepted":true,"run_id":"r1","run":{"state":"queued",)"
       R"("next_attempt_at":"2026-01-01T09:00:00Z"}})",
       seconds(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accepted);
    Follow f;
    f.interruptAt = 1;  // Ctrl-C during the second pause
    f.accept(c.accepted);
    f.status(R"({"id":"r1","state":"queued","view":"status"})");
    EXPECT_EQ(f.serp({"--json=false"}), 1);
    // The interrupted second pause is not recorded, which leaves exactly the pause under test.
    ASSERT_EQ(f.sleeps.size(), 1u);
    EXPECT_EQ(f.sleeps[0], c.firstPause);
    EXPECT_NE(f.p.err.str().find("error: run r1 is still queued on the server (stopped waiting: "
                                 "interrupted); it was not canceled and is charged once, when it "
                                 "completes\nhint: Resume with: tessolvane call scraper_run_get "
                                 "run_id=r1\n"),
              std::string::npos)
        << f.p.err.str();
  }
}

TEST_F(FollowRun, WaitTimeoutShortensTheLastPauseAndEndsStillRunning) {
  accept(R"({"accepted":true,"run_id":"r1","state":"queued","retry_after_seconds":7})");
  status(R"({"id":"r1","state":"queued","view":"status"})");
  EXPECT_EQ(serp({"--json=false", "--wait-timeout", "1m"}), 1);
  // With a limit of 60 seconds and an interval of 7, eight pauses make 56 and the ninth is cut to
  // the remaining 4. The hint from the acceptance thus stays in force although the status answers
  // bring none.
  ASSERT_EQ(sleeps.size(), 9u);
  EXPECT_EQ(sleeps.back(), seconds(4));
  EXPECT_TRUE(p.err.str().ends_with(
      "error: run r1 is still queued on the server (gave up waiting after 1m0s); it was not "
      "canceled and is charged once, when it completes\n"
      "hint: Resume with: tessolvane call scraper_run_get run_id=r1\n"))
      << p.err.str();

  p.out.str("");
  // The limit is given as 90s but named as 1m30s, so the message uses the parsed duration and not
  // the words of the command line. It is counted from the simulated time the first command left
  // behind.
  EXPECT_EQ(serp({"--json", "--wait-timeout", "90s"}), 1);
  auto doc = json::parse(p.out.str());
  ASSERT_TRUE(doc) << p.out.str();
  EXPECT_EQ(doc->get("error")->get("type")->text(), "still_running");
  EXPECT_EQ(doc->get("error")->get("code")->text(), "RUN_STILL_RUNNING");
  EXPECT_EQ(doc->get("run_id")->text(), "r1");
  EXPECT_EQ(doc->get("tool")->text(), "google_serp_scrape");
  EXPECT_NE(doc->get("error")->get("message")->text().find("(gave up waiting after 1m30s)"),
            std::string::npos);
}

TEST(FollowRunTable, TheLongestWaitTimeoutsMeanNoDeadline) {
  // Added to the clock these reach beyond its range: the wait has no end of its own.
  for (const char* longest : {"2562047h47m16.854775807s", "9223372036854775807ns", "2562047h"}) {
    // The first two spellings are the same length, the largest count of nanoseconds in a signed
    // 64-bit integer; the third is a little shorter but still beyond the clock's range.
    SCOPED_TRACE(longest);
    Follow f;
    f.accept(R"({"accepted":true,"run_id":"r1","state":"queued"})");
    f.status(R"({"id":"r1","state":"queued","view":"status"})");
    f.status(R"({"id":"r1","state":"completed","view":"status"})");
    f.status(R"({"id":"r1","state":"completed","credit_cost":5,"view":"full","result":)" +
             std::string(serpResult) + "}");
    EXPECT_EQ(f.serp({"--json", "--wait-timeout", longest}), 0) << f.p.out.str();
    // Both pauses have their full length. A deadline that wrapped round into the past would have
    // shortened them or ended the wait before the run completed.
    EXPECT_EQ(f.sleeps, (std::vector<base::Duration>{seconds(5), seconds(5)}));
  }
}

TEST(FollowRunTable, EndStatesGiveTheirFailures) {
  struct Case {
    std::string finalRun;
    int exit;
    std::string text;
  };
  // The expected text is looked for anywhere in standard error, as progress lines come before it.
  // Exit is 1 in each row, also for the incomplete run that delivered something.
  const Case cases[] = {
      {R"({"id":"r1","state":"failed","error_message":"the page did not load"})", 1,
       "error: run r1 failed: the page did not load\n"},
      {R"({"id":"r1","state":"timed_out","credit_cost":4})", 1,
       "error: run r1 timed out (4 credits were charged)\n"},
      {R"({"id":"r1","state":"failed","error_code":"CAPACITY_WAIT_EXCEEDED"})", 1,
       "error: run r1 waited for capacity and gave up; no credit was charged\n"
       "hint: Resubmit the call (with the same idempotency_key if you set one); it is safe to "
       "repeat and is charged once. Check the run with: tessolvane call scraper_run_get "
       "run_id=r1\n"},
      {R"({"id":"r1","state":"incomplete","items":[{"state":"completed"},{"state":"failed"}],)"
       R"("credit_cost":3})",
       1,
       "error: run r1 finished incomplete: 1 of 2 items were delivered; 3 credits were charged\n"
       "hint: The partial result is in data (JSON output); see each item's state with: "
       "tessolvane call scraper_run_get run_id=r1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finalRun);
    Follow f;
    f.accept(R"({"accepted":true,"run_id":"r1","state":"running"})");
    // No "view" member: the answer is settled as it is read.
    f.status(c.finalRun);
    EXPECT_EQ(f.serp({"--json=false"}), c.exit);
    EXPECT_NE(f.p.err.str().find(c.text), std::string::npos) << f.p.err.str();
  }
}

TEST_F(FollowRun, IncompleteRunCarriesThePartialDataInJSON) {
  accept(R"({"accepted":true,"run_id":"r1","state":"running"})");
  // No "view" member, so this single answer is settled directly, and its result has to be kept for
  // the failure.
  status(R"({"id":"r1","state":"incomplete","result":{"items":[{"position":1}]}})");
  EXPECT_EQ(serp({"--json"}), 1);
  auto doc = json::parse(p.out.str());
  ASSERT_TRUE(doc) << p.out.str();
  // The data stands beside the error in the same document, so a script can use the partial result
  // even though the command exits with 1.
  EXPECT_EQ(json::write(*doc->get("data")), R"({"items":[{"position":1}]})");
  EXPECT_EQ(doc->get("error")->get("type")->text(), "incomplete");
  EXPECT_EQ(doc->get("exit_code")->text(), "1");
}

TEST_F(FollowRun, TransientReadProblemsKeepWaiting) {
  accept(R"({"accepted":true,"run_id":"r1","state":"queued"})");
  // Three kinds of passing trouble follow each other: an HTTP refusal, an answer without a run,
  // and a tool error whose code is a passing one. None of them ends the wait, and each costs one
  // more pause before the next read.
  srv.onTool("scraper_run_get",
             standin::Answer::http(429, R"({"error":"slow down","code":"RATE_LIMITED"})",
                                   {{"Retry-After", "20"}}));
  srv.onTool("scraper_run_get",
             standin::Answer::toolJSON(R"({"isError":true})"));  // no run in it
  // The tool error's own JSON sits as text inside a content block, hence the escaped quotes. Its
  // code is what the progress line shows in brackets.
  srv.onTool("scraper_run_get",
             standin::Answer::result(R"({"isError":true,"content":[{"type":"text","text":)"
                                     R"("{\"code\":\"REQUEST_TIMEOUT\",\"error\":\"slow\"}"}]})"));
  status(R"({"id":"r1","state":"completed","credit_cost":5,"result":)" + std::string(serpResult) +
         "}");
  EXPECT_EQ(serp({"--json=false"}), 0) << p.err.str();
  const std::string err = p.err.str();
  EXPECT_NE(err.find("Run r1: could not read its progress ("), std::string::npos) << err;
  EXPECT_NE(err.find("Run r1: unexpected progress answer; trying again\n"), std::string::npos);
  EXPECT_NE(err.find("Run r1: could not read its progress (REQUEST_TIMEOUT); trying again\n"),
            std::string::npos);
  // The 429's 20 seconds become the longest interval, 15 seconds, from then on.
  EXPECT_EQ(sleeps,
            (std::vector<base::Duration>{seconds(5), seconds(15), seconds(15), seconds(15)}));
}

TEST_F(FollowRun, AServiceThatRefusesTheViewIsReadWithoutIt) {
  accept(R"({"accepted":true,"run_id":"r1","state":"queued"})");
  // -32602 is JSON-RPC's code for invalid parameters. The client takes it as a sign that the
  // service does not know "view", not as the end of the wait: it reads again with run_id alone and
  // keeps to that form for the later reads.
  srv.onTool("scraper_run_get", standin::Answer::rpcError(-32602, "unknown argument \"view\""));
  status(R"({"id":"r1","state":"running"})");
  status(R"({"id":"r1","state":"completed","result":)" + std::string(serpResult) + "}");
  EXPECT_EQ(serp({"--json=false"}), 0) << p.err.str();
  EXPECT_EQ(reads(), (std::vector<std::string>{R"({"run_id":"r1","view":"status"})",
                                               R"({"run_id":"r1"})", R"({"run_id":"r1"})"}));
}

TEST_F(FollowRun, ARefusedReadEndsTheWaitWithTheResumeHint) {
  accept(R"({"accepted":true,"run_id":"r1","state":"queued"})");
  // The same shape of answer as the passing REQUEST_TIMEOUT above, so it is the code that decides:
  // NOT_FOUND would not change with another read, and its error ends the wait.
  srv.onTool("scraper_run_get",
             standin::Answer::result(R"({"isError":true,"content":[{"type":"text","text":)"
                                     R"("{\"code\":\"NOT_FOUND\",\"error\":\"no such run\"}"}]})"));
  EXPECT_EQ(serp({"--json"}), 1);
  auto doc = json::parse(p.out.str());
  ASSERT_TRUE(doc) << p.out.str();
  EXPECT_EQ(doc->get("error")->get("code")->text(), "NOT_FOUND");
  EXPECT_EQ(doc->get("error")->get("message")->text(), "no such run");
  // The hint may begin with advice for the code, but the resume command is still added at its end,
  // and the envelope names the original tool, not scraper_run_get.
  EXPECT_TRUE(doc->get("error")->get("hint")->text().ends_with(
      "Check the run with: tessolvane call scraper_run_get run_id=r1"));
  EXPECT_EQ(doc->get("run_id")->text(), "r1");
  EXPECT_EQ(doc->get("tool")->text(), "google_serp_scrape");
}

// ---- the bound against a slow service, on the real clock ----------------------------------

// A status answer that the service takes 20 seconds to give.
standin::Answer slowStatus(std::string_view run) {
  standin::Answer a = standin::Answer::toolJSON(runAnswer(run));
  // Far longer than the limits the tests allow, so a client that sat out the answer would plainly
  // exceed them.
  a.delay = std::chrono::seconds(20);
  return a;
}

TEST(FollowRunBound, ASlowReadEndsTheWaitAtTheWaitTimeout) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    std::vector<standin::Answer> reads;  // the answers of scraper_run_get, in order
    size_t made;                         // reads that reached the service
    std::string message;
  };
  // In the first row the "running" answer does not arrive in time, so the message keeps the last
  // known state, the queued of the acceptance. In the second row the end of the run was already
  // read and only the result is missing, so the message must not say that the run is still going.
  // That takes two reads, the status and the one that is cut off.
  const Case cases[] = {
      {"slow status reads",
       {slowStatus(R"({"id":"r1","state":"running","view":"status"})")},
       1,
       "run r1 is still queued on the server (gave up waiting after 3s); it was not canceled and "
       "is charged once, when it completes"},
      {"a fast status that says completed, then a slow read of the result",
       {standin::Answer::toolJSON(runAnswer(R"({"id":"r1","state":"completed","view":"status"})")),
        slowStatus(R"({"id":"r1","state":"completed","view":"full","result":{}})")},
       2,
       "run r1 finished on the server (completed) but its result could not be read (gave up "
       "waiting after 3s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Follow f;
    f.p.e.now = nullptr;  // the real clock and real pauses
    f.p.e.sleep = nullptr;
    // A hint of 1 second makes the first pause 2 seconds: the bound falls inside the read after it.
    f.accept(R"({"accepted":true,"run_id":"r1","state":"queued","retry_after_seconds":1})");
    for (const standin::Answer& a : c.reads) f.srv.onTool("scraper_run_get", a);

    const auto start = std::chrono::steady_clock::now();
    // The read starts after the 2-second pause and is cut off 1 second later, at the limit of 3.
    EXPECT_EQ(f.serp({"--json", "--wait-timeout", "3s"}), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 milliseconds for clock tolerance. The upper one allows for slow
    // machines but lies far below the 22 seconds or so that waiting for the delayed answer would
    // take.
    EXPECT_GE(took, milliseconds(2900));
    EXPECT_LT(took, milliseconds(4500)) << "the wait outlasted its bound";

    EXPECT_EQ(f.reads().size(), c.made);
    auto doc = json::parse(f.p.out.str());
    ASSERT_TRUE(doc) << f.p.out.str();
    EXPECT_EQ(doc->get("run_id")->text(), "r1");
    EXPECT_EQ(doc->get("error")->get("type")->text(), "still_running");
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    EXPECT_EQ(doc->get("error")->get("hint")->text(),
              "Resume with: tessolvane call scraper_run_get run_id=r1");
  }
}

TEST(FollowRunBound, AnInterruptDuringASlowReadStopsWaitingAtOnce) {
  Follow f;
  f.p.e.now = nullptr;
  // Handing back the context's error keeps a cancel visible to the caller, although no time
  // passes.
  f.p.e.sleep = [](const base::Context& c, base::Duration) { return c.err(); };  // no pauses
  f.accept(R"({"accepted":true,"run_id":"r1","state":"queued"})");
  f.srv.onTool("scraper_run_get", slowStatus(R"({"id":"r1","state":"running"})"));
  // Ctrl-C once the status read has reached the service.
  std::thread ctrlC([&f] {
    // Looks for the read every 10 milliseconds, for at most 5 seconds. If no read arrives the
    // cancel is sent all the same, so the thread ends and join() cannot hang.
    for (int i = 0; i < 500 && f.reads().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const int code = f.serp({"--json=false", "--wait-timeout", "1m"});
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the checks: the thread uses f by reference, and destroying a std::thread that
  // was not joined would end the whole program.
  ctrlC.join();
  EXPECT_EQ(code, 1);
  // The answer takes 20 seconds and the wait limit is 1 minute, so only the cancel can end the
  // command this early.
  EXPECT_LT(took, std::chrono::seconds(3));
  // The state is still the one from the acceptance, because the delayed "running" was not
  // received. The reason in brackets tells this end apart from a time-out.
  EXPECT_NE(f.p.err.str().find("error: run r1 is still queued on the server (stopped waiting: "
                               "interrupted)"),
            std::string::npos)
      << f.p.err.str();
}

}  // namespace
}  // namespace tessolvane
