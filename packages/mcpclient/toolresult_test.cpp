/*
 * Feeds raw JSON answers through decodeToolResult and compares what the readers, the rounding and
 * the writer make of them. Most tests are tables whose rows carry a name or the input itself,
 * printed on failure to identify the row. Expected payloads are compared byte for byte, because
 * spacing and number format have to survive.
 */
#include "packages/mcpclient/toolresult.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mcpclient {
namespace {

// A failed decode is reported without ending the test, and an empty result stands in so that the
// caller's remaining checks can run.
ToolResult decode(const std::string& raw) {
  auto r = decodeToolResult(raw);
  EXPECT_TRUE(r.ok()) << raw << ": " << r.error().message();
  return r.ok() ? *r : ToolResult{};
}

// A result whose payload is one text item holding the JSON.
std::string textResult(const std::string& payload, const std::string& extra = "") {
  // Quoting the payload puts JSON inside a JSON string, the way a text item carries it. `extra`
  // lands just before the closing brace, so it has to begin with its own comma.
  return R"({"content":[{"type":"text","text":)" + json::quote(payload) + "}]" + extra + "}";
}

// Covers which part of an answer becomes the payload and where the wait hint is then found. The
// rows on _meta put different hints in both places, so the number shows which one was used.
TEST(ToolResultTest, DataAndRetryAfterSeconds) {
  const std::optional<int64_t> none;
  struct Case {
    const char* name;
    std::string raw;
    // Expected from Data() and TakeData() alike, which holds their separate code paths to the same
    // result.
    std::string wantData;
    std::optional<int64_t> wantRetry;
  } cases[] = {
      {"structured content wins",
       R"({"content":[{"type":"text","text":"other"}],"structuredContent":{ "a" : 1.50 }})",
       R"({ "a" : 1.50 })", none},
      {"null structured content, braces in two items",
       R"({"content":[{"type":"text","text":"{"},{"type":"text","text":"}"}],)"
       R"("structuredContent":null})",
       "{\n}", none},
      {"prose becomes a JSON string", textResult("Tom & Jerry <3\n"),
       R"("Tom \u0026 Jerry \u003c3\n")", none},
      {"several items joined, then trimmed",
       R"({"content":[{"type":"text","text":"{\"retry_after_seconds\":"},)"
       R"({"type":"text","text":"2} \n"}]})",
       "{\"retry_after_seconds\":\n2}", 2},
      {"no content", R"({})", R"("")", none},
      {"JSON text is trimmed", textResult("  [1, 2]\n"), "[1, 2]", none},
      {"only text items count",
       R"({"content":[{"type":"image","text":"{}"},{"type":"text","text":"x"}]})", R"("x")", none},
      {"payload retry", textResult(R"({"retry_after_seconds":2.5})"),
       R"({"retry_after_seconds":2.5})", 3},
      {"payload retry capped", textResult(R"({"retry_after_seconds":100000})"),
       R"({"retry_after_seconds":100000})", 86400},
      {"payload retry of another type", textResult(R"({"retry_after_seconds":"5"})"),
       R"({"retry_after_seconds":"5"})", none},
      {"payload retry given twice: the last counts",
       textResult(R"({"retry_after_seconds":"5","retry_after_seconds":6})"),
       R"({"retry_after_seconds":"5","retry_after_seconds":6})", 6},
      {"payload that is not an object", textResult(R"([{"retry_after_seconds":5}])"),
       R"([{"retry_after_seconds":5}])", none},
      {"meta retry rounds up",
       textResult(R"({"retry_after_seconds":7})",
                  R"(,"_meta":{"tessolvane/retry":{"retry_after_seconds":0.2}})"),
       R"({"retry_after_seconds":7})", 1},
      {"meta retry of 0 falls back to the payload",
       textResult(R"({"retry_after_seconds":7})",
                  R"(,"_meta":{"tessolvane/retry":{"retry_after_seconds":0}})"),
       R"({"retry_after_seconds":7})", 7},
      {"meta block of another type falls back",
       textResult(R"({"retry_after_seconds":4})", R"(,"_meta":{"tessolvane/retry":"soon"})"),
       R"({"retry_after_seconds":4})", 4},
  };
  for (const auto& c : cases) {
    ToolResult r = decode(c.raw);
    EXPECT_EQ(r.Data(), c.wantData) << c.name;
    EXPECT_EQ(r.RetryAfterSeconds(), c.wantRetry) << c.name;
    // Has to come last, since it may move the strings that the two checks above read.
    EXPECT_EQ(r.TakeData(), c.wantData) << c.name;
  }
}

TEST(ToolResultTest, Accepted) {
  // The spaces around the run id are there to show that it is trimmed. The leading comma lets
  // textResult append this after the content.
  const std::string meta =
      R"(,"_meta":{"tessolvane/accepted":{"run_id":" run_meta ","state":"queued",)"
      R"("retry_after_seconds":9}})";
  struct Case {
    const char* name;
    std::string raw;
    // None means that the answer must not be recognised as a run.
    std::optional<AcceptedRun> want;
  };
  // Pairs with the first row, where each field is given in the payload, so nothing here comes from
  // _meta.
  AcceptedRun full;
  full.RunID = "run_1";
  full.State = "running";
  full.Tool = "serp";
  full.MCPTool = "google_serp_scrape";
  // Sent as 2.5: counts round halves away from zero, which gives 3. The queue position below takes
  // the same path.
  full.EstimatedSeconds = 3;
  // Sent as 1.2: wait hints round up, where rounding to the nearest would give 1.
  full.RetryAfterSeconds = 2;
  full.StatusURL = "https://x/runs/run_1";
  full.Poll = R"({"tool": "scraper_run_get"})";
  full.Message = "m";
  full.AcceptedBecause = "busy";
  full.NextStep = "wait";
  full.Terminal = true;
  full.Run = R"({"id":"run_1"})";
  full.QueuePosition = 3;
  // Sent as -4, and negative counts become 0.
  full.EstimatedWaitSeconds = 0;

  // Expected by two rows: one whose body has only a blank run id, and one whose text is not JSON
  // at all. In both, id, state and hint come from the _meta block and the other fields keep their
  // defaults.
  AcceptedRun fromMeta;
  fromMeta.RunID = "run_meta";
  fromMeta.State = "queued";
  fromMeta.RetryAfterSeconds = 9;

  // The estimate is sent as 1e300, beyond 64 bits. Run stays empty here because the row sends an
  // array for it.
  AcceptedRun clamped;
  clamped.RunID = "run_2";
  clamped.EstimatedSeconds = std::numeric_limits<int64_t>::max();

  const std::vector<Case> cases = {
      {"every field",
       textResult(R"({"accepted":true,"tool":"serp","mcp_tool":"google_serp_scrape",)"
                  R"("run_id":" run_1 ","state":"running","estimated_seconds":2.5,)"
                  R"("retry_after_seconds":1.2,"status_url":"https://x/runs/run_1",)"
                  R"("poll":{"tool": "scraper_run_get"},"message":"m","accepted_because":"busy",)"
                  R"("next_step":"wait","terminal":true,"run":{"id":"run_1"},)"
                  R"("queue_position":2.5,"estimated_wait_seconds":-4})"),
       full},
      {"blank run id without meta", textResult(R"({"accepted":true,"run_id":"   "})"),
       std::nullopt},
      {"blank run id with meta", textResult(R"({"accepted":true,"run_id":"   "})", meta), fromMeta},
      {"meta alone", textResult("working on it", meta), fromMeta},
      {"not accepted without meta", textResult(R"({"accepted":false,"run_id":"run_1"})"),
       std::nullopt},
      {"error answers are never accepted",
       R"({"isError":true,"content":[{"type":"text","text":"{\"accepted\":true,\"run_id\":\"r\"}"}]})",
       std::nullopt},
      {"run that is no object is dropped; huge counts clamp",
       textResult(R"({"accepted":true,"run_id":"run_2","run":[1],"estimated_seconds":1e300})"),
       clamped},
      {"body of another shape is ignored", textResult(R"({"accepted":"yes","run_id":"run_3"})"),
       std::nullopt},
      {"meta with null block", textResult("x", R"(,"_meta":{"tessolvane/accepted":null})"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode(c.raw).Accepted();
    // Fatal, unlike the comparisons below, because those dereference both optionals. With equal
    // presence, checking `got` alone is then enough to skip the rows without a run.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    const AcceptedRun& w = *c.want;
    EXPECT_EQ(got->RunID, w.RunID) << c.name;
    EXPECT_EQ(got->State, w.State) << c.name;
    EXPECT_EQ(got->Tool, w.Tool) << c.name;
    EXPECT_EQ(got->MCPTool, w.MCPTool) << c.name;
    EXPECT_EQ(got->EstimatedSeconds, w.EstimatedSeconds) << c.name;
    EXPECT_EQ(got->RetryAfterSeconds, w.RetryAfterSeconds) << c.name;
    EXPECT_EQ(got->StatusURL, w.StatusURL) << c.name;
    EXPECT_EQ(got->Poll, w.Poll) << c.name;
    EXPECT_EQ(got->Message, w.Message) << c.name;
    EXPECT_EQ(got->AcceptedBecause, w.AcceptedBecause) << c.name;
    EXPECT_EQ(got->NextStep, w.NextStep) << c.name;
    EXPECT_EQ(got->Terminal, w.Terminal) << c.name;
    EXPECT_EQ(got->Run, w.Run) << c.name;
    EXPECT_EQ(got->QueuePosition, w.QueuePosition) << c.name;
    EXPECT_EQ(got->EstimatedWaitSeconds, w.EstimatedWaitSeconds) << c.name;
  }
}

// Walks the edges of the conversion: no value, zero, negative and NaN give no hint, fractions
// round up, and large or infinite values stop at the cap. 3.0 shows that a whole number is left as
// it is.
TEST(ToolResultTest, WholeSeconds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> in;
    std::optional<int64_t> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {0.0, std::nullopt},
      {-1.0, std::nullopt},
      {std::nan(""), std::nullopt},
      {0.2, 1},
      {2.5, 3},
      {3.0, 3},
      {86400.5, 86400},
      {1e300, 86400},
      {inf, 86400},
  };
  for (const auto& c : cases) {
    // The -999 only appears in the failure message, for the row without an input.
    EXPECT_EQ(wholeSeconds(c.in), c.want) << (c.in ? *c.in : -999);
  }
}

// The first three inputs have a member of the wrong type at different depths, `[1]` is valid JSON
// but no object, and `nope` is not JSON. Each must give an error and not a partly filled result.
TEST(ToolResultTest, DecodeRefusesMembersOfAnotherType) {
  for (const char* raw : {R"({"content":{}})", R"({"content":[{"type":1}]})",
                          R"({"isError":"yes"})", R"([1])", "nope"}) {
    EXPECT_FALSE(decodeToolResult(raw).ok()) << raw;
  }
  // null is the one input other than an object that decodes, and it gives a result without
  // content.
  auto empty = decodeToolResult("null");
  // Fatal because the next line dereferences the result.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Content.empty());
}

// Decodes and writes again, expecting the same text back. The image item has no text and must not
// gain an empty one, and the first result must not gain isError, structuredContent or _meta.
TEST(ToolResultTest, WritesJSONLeavingOutEmptyMembers) {
  ToolResult r = decode(R"({"content":[{"type":"image"},{"type":"text","text":"a"}]})");
  EXPECT_EQ(json::write(toJSON(r)), R"({"content":[{"type":"image"},{"type":"text","text":"a"}]})");
  // An empty content array is still written, unlike the other members when empty. The 1.0 must
  // come back as 1.0, which shows that the structured content was passed through as raw bytes.
  r = decode(R"({"content":[],"structuredContent":{"x":1.0},"isError":true,"_meta":{"m":2}})");
  EXPECT_EQ(json::write(toJSON(r)),
            R"({"content":[],"structuredContent":{"x":1.0},"isError":true,"_meta":{"m":2}})");
}

}  // namespace
}  // namespace mcpclient
