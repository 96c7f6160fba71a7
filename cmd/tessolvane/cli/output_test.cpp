/*
 * Checks how results and errors reach the two streams of a run, and which exit code a failure
 * carries. The tests that print build an output over two string streams, call it and compare the
 * captured text exactly, so key order, indentation and escapes are all pinned here. The rest check
 * failures field by field: toolFailure builds one from a tool's code, classify from a chain of
 * wrapped errors, and withRetryAfter changes one that already exists. A change to a hint's wording
 * therefore has to be made in these tables too.
 */
#include "cmd/tessolvane/cli/output.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "packages/base/context.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {
namespace {

// Each output made here holds plain pointers to the two streams, so it must not outlive this
// object. The streams keep their text between calls, which lets one test print through several
// outputs and compare the sum.
struct Streams {
  std::ostringstream out, err;
  output make(bool json, bool quiet = false) {
    output o;
    o.json = json;
    o.quiet = quiet;
    o.out = &out;
    o.err = &err;
    return o;
  }
};

TEST(Output, ResolveJSON) {
  // A flag that was set wins over the variable: {true, false, "json"} stays text. Otherwise the
  // variable is read without surrounding blanks or regard to case, so "  JSON \t" gives JSON even
  // on a terminal. An unknown word such as "yaml" falls back to the stream: text on a terminal,
  // JSON elsewhere.
  struct Case {
    bool jsonSet, json;
    const char* env;
    bool tty, want;
  } cases[] = {
      {false, false, "  JSON \t", true, true}, {false, false, "Human", false, false},
      {false, false, "text", false, false},    {false, false, "yaml", true, false},
      {false, false, "yaml", false, true},     {false, false, "", true, false},
      {true, false, "json", false, false},     {true, true, "text", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveJSON(c.jsonSet, c.json, c.env, c.tty), c.want) << c.env << " tty=" << c.tty;
  }
}

TEST(Output, MinimalFailureDocument) {
  Streams s;
  failure f = usageError("bad {}", "thing");
  EXPECT_EQ(s.make(true).fail(f), 2);
  // Fields without a value, here code, hint, data and tool, are left out rather than written
  // empty. In JSON mode the failure goes to standard output, so the error stream must stay empty.
  EXPECT_EQ(s.out.str(),
            "{\n  \"error\": {\n    \"type\": \"usage_error\",\n    \"message\": \"bad thing\"\n  "
            "},\n  \"exit_code\": 2,\n  \"ok\": false\n}\n");
  EXPECT_EQ(s.err.str(), "");
}

TEST(Output, FullFailureDocumentKeepsKeyOrder) {
  Streams s;
  failure f = toolFailure("web_scrape", "RATE_LIMITED", "slow down", "{\"b\":1,\"a\":2}");
  f.RunID = "run_1";
  // Replaces the "retry shortly" hint that RATE_LIMITED brought with it.
  f.withRetryAfter(7);
  EXPECT_EQ(s.make(true).fail(f), 1);
  // The outer keys are in ascending order, but "error" has its own fixed order and the tool's data
  // keeps the order it came in, b before a. The run id is written twice, inside "error" and beside
  // it.
  EXPECT_EQ(s.out.str(),
            "{\n  \"data\": {\n    \"b\": 1,\n    \"a\": 2\n  },\n  \"error\": {\n    \"type\": "
            "\"rate_limited\",\n    \"code\": \"RATE_LIMITED\",\n    \"message\": \"slow down\",\n "
            "   \"hint\": \"retry in 7s\",\n    \"retry_after_seconds\": 7,\n    \"run_id\": "
            "\"run_1\"\n  },\n  \"exit_code\": 1,\n  \"ok\": false,\n  \"run_id\": \"run_1\",\n  "
            "\"tool\": \"web_scrape\"\n}\n");
}

TEST(Output, TextFailureIgnoresQuietAndIsMadeSafe) {
  Streams s;
  failure f = usageError("bad\x1b[31m red\r");
  f.Hint = "do this";
  EXPECT_EQ(s.make(false, true).fail(f), 2);
  // Only the control bytes are dropped: ESC goes but its printable tail "[31m" stays, and the
  // carriage return vanishes before the line feed. The text appears although quiet is set.
  EXPECT_EQ(s.err.str(), "error: bad[31m red\nhint: do this\n");
  EXPECT_EQ(s.out.str(), "");
}

TEST(Output, InfoIsDroppedUnderQuiet) {
  Streams s;
  s.make(false, true).info("Running {} ...\n", "x");
  s.make(false, false).info("Running {} ...\n", "y");
  // Results are printed even under quiet. The b is passed as an argument because, written right
  // after \x07, it would be read as one more hex digit.
  s.make(false, true).printf("a\x07{}\n", "b");
  EXPECT_EQ(s.err.str(), "Running y ...\n");
  EXPECT_EQ(s.out.str(), "ab\n");
}

TEST(Output, EmitEscapesDelAndC1ButNotHTML) {
  Streams s;
  json::Value v = json::Value::map();
  v.set("t", "a\xc2\x85<b>&\x7f");
  ASSERT_TRUE(s.make(true).emit(v).ok());
  EXPECT_EQ(s.out.str(), "{\n  \"t\": \"a\\u0085<b>&\\u007f\"\n}\n");
}

TEST(Output, ToolFailureByCode) {
  struct Case {
    const char* code;
    int exit;
    const char* type;
    const char* hint;
  } cases[] = {
      {"UNAUTHORIZED", 3, "auth_required",
       "Run `tessolvane login` to sign in with your browser, `tessolvane login --api-key` to save "
       "an API key, or set TESSOLVANE_API_KEY."},
      {"INVALID_REQUEST", 2, "invalid_arguments", "Check the arguments with tessolvane tools t."},
      {"DEVICE_UNSUPPORTED", 2, "invalid_arguments",
       "Nothing was charged. Retry without --device, or without the option the message names."},
      {"COUNTRY_UNSUPPORTED", 2, "invalid_arguments",
       "Supported markets: https://tessolvane.com/api/v1/serp/markets"},
      {"LANGUAGE_UNSUPPORTED", 2, "invalid_arguments",
       "Supported markets: https://tessolvane.com/api/v1/serp/markets"},
      {"INSUFFICIENT_CREDITS", 4, "insufficient_credits",
       "Check your plan and remaining credits at https://tessolvane.com/app/access."},
      {"FORBIDDEN", 1, "tool_error",
       "Check your plan and remaining credits at https://tessolvane.com/app/access."},
      {"forbidden", 1, "tool_error", ""},
      {"RATE_LIMITED", 1, "rate_limited", "retry shortly"},
      {"PROXY_EXHAUSTED", 1, "tool_error",
       "A temporary problem on the data side; nothing was charged. Retry shortly."},
      {"UPSTREAM_UNAVAILABLE", 1, "tool_error",
       "A temporary problem on the data side; nothing was charged. Retry shortly."},
      {"DAILY_LIVE_LIMIT", 1, "tool_error",
       "Nothing was charged. Cached results are still served; the live Google allowance resets "
       "at 00:00 UTC. `tessolvane whoami` shows what is left."},
      {"TARGET_HTTP_ERROR", 1, "tool_error",
       "The target site answered with an HTTP error (data.target_status names it when one was "
       "sent). Nothing was charged; open the URL in a browser to check it."},
      {"TARGET_NOT_ALLOWED", 1, "tool_error",
       "Only public http(s) addresses can be fetched (no localhost, private or internal hosts). "
       "Nothing was charged."},
      {"TARGET_UNREACHABLE", 1, "tool_error",
       "The host name could not be resolved. Check the spelling of the URL. Nothing was "
       "charged."},
      {"FEATURE_UNAVAILABLE", 1, "tool_error",
       "This service has not enabled that option (for example --render). Nothing was charged; "
       "run the command again without it."},
      {"TARGET_ROBOTS_DISALLOWED", 1, "tool_error",
       "The site's robots.txt forbids this crawl, or could not be used; the message names the "
       "reason. Nothing was charged."},
      {"TARGET_UNSUPPORTED_CONTENT", 1, "tool_error",
       "The URL is not an HTML page (for example a PDF or an image), or the page is too large or "
       "too complex to analyze. Nothing was charged."},
      // Codes are compared exactly.
      {"device_unsupported", 1, "tool_error", ""},
      {"LANGUAGE_UNSUPPORTED ", 1, "tool_error", ""},
      {"SOMETHING_ELSE", 1, "tool_error", ""},
      {"", 1, "tool_error", ""},
  };
  for (const auto& c : cases) {
    // This data has no target_status, so the TARGET_HTTP_ERROR row expects the general hint; the
    // next test covers the one that names a status.
    failure f = toolFailure("t", c.code, "m", "{\"k\":1}");
    EXPECT_EQ(f.Exit, c.exit) << c.code;
    EXPECT_EQ(f.Type, c.type) << c.code;
    EXPECT_EQ(f.Hint, c.hint) << c.code;
    EXPECT_EQ(f.Code, c.code);
    EXPECT_EQ(f.Message, "m") << c.code;
    EXPECT_EQ(f.Tool, "t");
    EXPECT_EQ(f.Data, "{\"k\":1}") << c.code;
  }
  // A message of nothing but white space counts as missing and is replaced by a fixed sentence, so
  // the user is not shown a bare "error:".
  EXPECT_EQ(toolFailure("t", "X", " \n", "").Message, "the tool reported an error");
}

TEST(Output, TargetHTTPErrorHintNamesAPositiveStatus) {
  EXPECT_EQ(toolFailure("t", "TARGET_HTTP_ERROR", "m", "{\"target_status\":503}").Hint,
            "The target site answered HTTP 503 (data.target_status). Nothing was charged; open "
            "the URL in a browser to check it.");
  const std::string general =
      "The target site answered with an HTTP error (data.target_status names it when one was "
      "sent). Nothing was charged; open the URL in a browser to check it.";
  // Zero, no data, an array, a number in quotes and a fraction all fail to give a positive whole
  // status, so each falls back to the general hint.
  for (const char* data : {"{\"target_status\":0}", "", "[1]", "{\"target_status\":\"503\"}",
                           "{\"target_status\":5.5}"}) {
    EXPECT_EQ(toolFailure("t", "TARGET_HTTP_ERROR", "m", data).Hint, general) << data;
  }
}

TEST(Output, WithRetryAfter) {
  failure f = toolFailure("t", "X", "m", "");
  // A delay of zero leaves both the field and the hint as they were.
  f.withRetryAfter(0);
  EXPECT_EQ(f.RetryAfter, 0);
  EXPECT_EQ(f.Hint, "");
  f.withRetryAfter(5);
  EXPECT_EQ(f.Hint, "retry in 5s");
  failure g = toolFailure("t", "FORBIDDEN", "m", "");
  g.withRetryAfter(5);
  EXPECT_EQ(g.RetryAfter, 5);
  EXPECT_NE(g.Hint, "retry in 5s");  // an existing hint stays, unless rate limited
  failure r = toolFailure("t", "RATE_LIMITED", "m", "");
  r.withRetryAfter(9);
  EXPECT_EQ(r.Hint, "retry in 9s");
}

TEST(Output, Classify) {
  failure own = usageError("x");
  own.Hint = "h";
  // The failure is found inside the wrapping and returned as it was: its hint survives, and
  // "outer" does not get into the message.
  EXPECT_EQ(classify(base::wrap("outer", own.err())).Hint, "h");
  EXPECT_EQ(classify(base::wrap("outer", own.err())).Message, "x");

  failure c = classify(base::wrap("call", base::errCanceled()));
  EXPECT_EQ(c.Type, "canceled");
  EXPECT_EQ(c.Code, "REQUEST_CANCELED");
  EXPECT_EQ(c.Message, "canceled");
  EXPECT_EQ(c.Exit, 1);

  // The deadline sits inside a NetworkError, so this pins the precedence: the cause decides, and
  // the result is a timeout, not a network_error.
  failure d =
      classify(base::make<mcpclient::NetworkError>("Post \"u\"", base::errDeadlineExceeded()));
  EXPECT_EQ(d.Type, "timeout");
  EXPECT_EQ(d.Code, "REQUEST_TIMEOUT");
  EXPECT_NE(d.Hint.find("Raise --timeout for slow single calls."), std::string::npos);

  failure n =
      classify(base::wrap("contact Tessolvane", base::make<mcpclient::NetworkError>("refused")));
  EXPECT_EQ(n.Type, "network_error");
  // Here, unlike for a wrapped failure or a cancellation, the wrapping text is kept in the
  // message, since it says what was being contacted.
  EXPECT_EQ(n.Message, "contact Tessolvane: refused");
  EXPECT_EQ(n.Hint, "Check your connection and --base-url.");

  failure o = classify(base::newError("boom"));
  EXPECT_EQ(o.Type, "error");
  EXPECT_EQ(o.Code, "");
  EXPECT_EQ(o.Exit, 1);
  EXPECT_EQ(base::make<silentExit>(3).message(), "exit status 3");
}

}  // namespace
}  // namespace tessolvane
