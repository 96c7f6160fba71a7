// Whole-program tests of how `call` meets rate limits, lost connections and server time-outs:
// what it waits, what it repeats (with the same idempotency key) and what it never repeats.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/tessolvane/call/tool_call_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;

// The limit reaches the program in two forms, an HTTP status with a JSON body and a tool error
// whose delay sits in `_meta`. Both must end in the same error object, after one call and no wait,
// with the 7 seconds passed on to the caller.
TEST_F(CallTest, RateLimitWithoutWaiting) {
  struct Case {
    std::string name;
    Answer answer;
    std::string message;
  } cases[] = {
      {"HTTP 429",
       Answer::http(429, R"({"error":"slow down","code":"RATE_LIMITED","retry_after_seconds":7})"),
       "slow down"},
      {"tool answer",
       toolError(R"({"code":"RATE_LIMITED","error":"slow down"})",
                 R"({"tessolvane/retry":{"retry_after_seconds":7}})"),
       "slow down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    answerWith("google_index_check", c.answer);
    // Standard output is not a console and nothing asks for waiting.
    Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
    EXPECT_EQ(o.code, 1);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    const json::Value* err = doc->get("error");
    EXPECT_EQ(err->get("type")->text(), "rate_limited");
    EXPECT_EQ(err->get("code")->text(), "RATE_LIMITED");
    EXPECT_EQ(err->get("retry_after_seconds")->text(), "7");
    EXPECT_EQ(err->get("hint")->text(), "retry in 7s");
    EXPECT_EQ(doc->get("tool")->text(), "google_index_check");
    EXPECT_EQ(server.calls("tools/call").size(), 1u);
    EXPECT_TRUE(waits.empty());
  }
}

TEST_F(CallTest, RateLimitWaitsWithinTheBudget) {
  // One scripted answer serves all seven calls, as the last one of a queue repeats.
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":5})"));
  Outcome o = call({"call", "google_index_check", "urls=u", "--wait-rate-limit"}, false);
  EXPECT_EQ(o.code, 1);
  // 5 s asked each time: 5, 5, 5, then the backoff (8, 16), then what is left of 60 s.
  const std::vector<base::Duration> want = {5250ms, 5250ms, 5250ms, 8250ms, 16250ms, 19750ms};
  // With 250 ms of jitter on each, the first five waits take 5.25 + 5.25 + 5.25 + 8.25 + 16.25 =
  // 40.25 s. The sixth is cut to the 19.75 s that remain, so the waits add up to exactly 60 s and
  // the seventh refusal is final.
  EXPECT_EQ(waits, want);
  auto calls = server.calls("tools/call");
  ASSERT_EQ(calls.size(), want.size() + 1);
  // A repeat must carry the first call's key, or the service could not tell it from new work.
  for (const auto& c : calls) EXPECT_EQ(sentKey(c), sentKey(calls[0]));
  EXPECT_EQ(sentKey(calls[0]).size(), 28u);
  // The note rounds up to whole seconds: 5.25 s reads as 6s, 19.75 s as 20s.
  EXPECT_NE(o.err.find("rate limited; retrying in 6s\nrate limited; retrying in 6s\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("rate limited; retrying in 20s\n"), std::string::npos) << o.err;
  EXPECT_NE(o.out.find("\"type\": \"rate_limited\""), std::string::npos) << o.out;
}

// An hour leaves time to spare, so the count ends the waiting: 20 waits lie between 21 calls, and
// the last refusal becomes the error.
TEST_F(CallTest, RateLimitWaitsAtMostTwentyTimes) {
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":1})"));
  Outcome o = call({"call", "google_index_check", "urls=u", "--wait-rate-limit=1h"}, false);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(waits.size(), 20u);
  EXPECT_EQ(server.calls("tools/call").size(), 21u);
}

// The delay the service asks for is not cut to the budget, as a longer backoff is; the run fails
// at once and the caller learns the 90 seconds.
TEST_F(CallTest, RateLimitAboveTheBudgetIsNotWaited) {
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":90})"));
  // At a console waiting is on, but 90 s do not fit in the 60 s budget.
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, true);
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(waits.empty());
  EXPECT_NE(o.out.find("\"retry_after_seconds\": 90"), std::string::npos) << o.out;
}

// The variable alone turns waiting on, though standard output is no console and no flag is given.
// The one wait is 2 s plus the jitter.
TEST_F(CallTest, RateLimitWaitEndsInSuccess) {
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":2})"));
  server.onTool("google_index_check", toolAnswer(R"({"ok":1})"));
  vars["TESSOLVANE_WAIT_RATE_LIMIT"] = "2m";
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(waits, std::vector<base::Duration>{2250ms});
}

// The first two values are the same number, the largest signed 64-bit count of nanoseconds. A sum
// with the clock that wrapped round would put the limit in the past, and the run would time out or
// give up without its wait.
TEST_F(CallTest, TheLongestDurationsMeanNoDeadline) {
  // Added to the clock these reach beyond its range: no time-out, and a rate-limit budget
  // without end.
  const char* longest[] = {"2562047h47m16.854775807s", "9223372036854775807ns", "2562047h"};
  for (const char* d : longest) {
    SCOPED_TRACE(d);
    Outcome o = call({"call", "account_info", "--json", "--timeout", d}, false);
    EXPECT_EQ(o.code, 0) << o.out;
  }
  // Three durations, each by flag and by variable, make six runs; every run takes one refusal and
  // one success from the queue.
  for (int i = 0; i < 6; ++i) {
    server.onTool("google_index_check",
                  Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":2})"));
    server.onTool("google_index_check", toolAnswer(R"({"ok":1})"));
  }
  for (const char* d : longest) {
    for (bool byFlag : {true, false}) {
      SCOPED_TRACE(std::string(d) + (byFlag ? " by flag" : " by variable"));
      std::vector<std::string> words = {"call", "google_index_check", "urls=u", "--json"};
      vars.erase("TESSOLVANE_WAIT_RATE_LIMIT");
      if (byFlag) {
        words.push_back(std::string("--wait-rate-limit=") + d);
      } else {
        vars["TESSOLVANE_WAIT_RATE_LIMIT"] = d;
      }
      // `waits` gathers over all runs of a test; uncleared, the second pass would see two entries.
      waits.clear();
      Outcome o = call(words, false);
      EXPECT_EQ(o.code, 0) << o.out;
      EXPECT_EQ(waits, std::vector<base::Duration>{2250ms});
    }
  }
}

// The unit must be in lower case: `2m` is accepted, `2M` is a usage error with exit 2. The check
// covers `tools/call` alone, so requests that come before it are left open.
TEST_F(CallTest, BadRateLimitSettingIsRefusedBeforeTheCall) {
  vars["TESSOLVANE_WAIT_RATE_LIMIT"] = "2M";
  Outcome o = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("\nerror: $TESSOLVANE_WAIT_RATE_LIMIT: "), std::string::npos) << o.err;
  EXPECT_TRUE(server.calls("tools/call").empty());
}

// The lost answer may belong to a call that was carried out and charged; the shared key lets the
// service recognise the repeat. The 2 s pause has no jitter.
TEST_F(CallTest, DroppedConnectionIsRepeatedOnceWithTheSameKey) {
  server.onTool("google_index_check", Answer::dropConnection());
  server.onTool("google_index_check", toolAnswer(R"({"ok":1})"));
  Outcome o = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(o.code, 0) << o.err;
  auto calls = server.calls("tools/call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(sentKey(calls[0]), sentKey(calls[1]));
  EXPECT_EQ(waits, std::vector<base::Duration>{2s});
  EXPECT_EQ(o.err,
            "Running google_index_check ...\n"
            "connection lost; retrying once with the same idempotency key (no credit is charged "
            "twice)\n");
}

// Answers set with `answerWith` stay, so each attempt loses its connection and the one repeat is
// used up by the second loss. The schema of `account_info` offers no `idempotency_key`, so its
// repeat could not be recognised and is not made.
TEST_F(CallTest, LostConnectionsThatAreNotRepeated) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    size_t calls;
  } cases[] = {
      {"second loss", {"call", "google_index_check", "urls=u"}, 2},
      {"--no-retry", {"call", "google_index_check", "urls=u", "--no-retry"}, 1},
      {"a call without a key", {"call", "account_info"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    answerWith("google_index_check", Answer::dropConnection());
    answerWith("account_info", Answer::dropConnection());
    Outcome o = call(c.words);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(server.calls("tools/call").size(), c.calls);
    EXPECT_NE(o.err.find("error: "), std::string::npos);
  }
}

// The service asks for 45 s and the pause is held to 30 s, again without jitter.
TEST_F(CallTest, ServerTimeoutRepeatPauseIsCapped) {
  server.onTool("google_index_check",
                Answer::http(504, R"({"code":"REQUEST_TIMEOUT","retry_after_seconds":45})"));
  server.onTool("google_index_check", toolAnswer(R"({"ok":1})"));
  Outcome o = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(waits, std::vector<base::Duration>{30s});
  EXPECT_NE(o.err.find("request timed out on the server; retrying once with the same "
                       "idempotency key (no credit is charged twice)\n"),
            std::string::npos);
}

// The lower bound: 1 s asked is raised to 2 s. The time-out arrives here as a tool error, not as
// HTTP 504, and is repeated all the same.
TEST_F(CallTest, ServerTimeoutRepeatPauseIsAtLeastTwoSeconds) {
  server.onTool("google_index_check",
                toolError(R"({"code":"REQUEST_TIMEOUT","error":"slow"})",
                          R"({"tessolvane/retry":{"retry_after_seconds":1}})"));
  server.onTool("google_index_check", toolAnswer(R"({"ok":1})"));
  Outcome o = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(waits, std::vector<base::Duration>{2s});
  EXPECT_EQ(server.calls("tools/call").size(), 2u);
}

// ` Now ` counts as the action `now`, whatever its blanks and case. `--no-retry` alone would also
// give one call; the message is what shows the special treatment of audit starts.
TEST_F(CallTest, AuditStartIsNeverRepeated) {
  server.onTool("project_site_audit_schedule", Answer::dropConnection());
  Outcome o =
      call({"call", "project_site_audit_schedule", "project_id=p1", "action= Now ", "--no-retry"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(server.calls("tools/call").size(), 1u);
  EXPECT_NE(o.err.find("not retried: each call of project_site_audit_schedule action now "
                       "starts, and charges for, a new audit, and the first one may have "
                       "started; check the project's audits (tessolvane project audits "
                       "<project_id>) before starting another\n"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace tessolvane
