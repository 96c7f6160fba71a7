/*
 * Turns the raw bytes of a tool's answer into a ToolResult, reads the payload, the wait hint and
 * the accepted run out of it, and writes it back as JSON. decodeToolResult keeps the structured
 * content and _meta as unparsed text, so the readers parse what they need again on each call.
 * dataView picks the payload for Data and RetryAfterSeconds, while TakeData makes the same choice
 * in its own code so that it can move strings out; a change to one has to be made in the other.
 * Accepted combines the payload with _meta, and the payload's values come first.
 */
#include "packages/mcpclient/toolresult.hpp"

#include <cmath>
#include <limits>

#include "packages/base/unicode.hpp"
#include "packages/mcpclient/rawjson.hpp"

namespace mcpclient {
namespace {

// One day. The cap also keeps the conversion from double in wholeSeconds within the range of
// int64_t.
constexpr int64_t maxHintSeconds = 86400;

// A member read as an optional number: absent and null give none; another type is a mismatch.
std::optional<double> optNumber(json::Reader& r, const json::Value& obj, std::string_view key) {
  // Null has to be sorted out before the reader sees the member, so that it counts as absent and
  // not as a mismatch. A mismatch stays recorded in `r`, where the caller's own ok() check finds
  // it.
  const json::Value* m = obj.isObject() ? obj.get(key) : nullptr;
  if (m == nullptr || m->isNull()) return std::nullopt;
  double d = 0;
  r.number(key, d);
  if (!r.ok()) return std::nullopt;
  return d;
}

// A count from the service as a whole number: halves away from zero, negatives (and NaN) 0,
// values beyond 64 bits clamped.
int64_t roundCount(double v) {
  // Written as a negation because each comparison with NaN is false: NaN fails v > 0 and so gives
  // 0.
  if (!(v > 0)) return 0;
  double r = std::round(v);
  // Tested before the cast, since converting a double outside the range of int64_t is undefined.
  // The bound lies a little below 2^63, about 9.223e18, so 1e300 gives the maximum while 2.5 goes
  // on to become 3.
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(r);
}

// Copies the member's bytes unparsed, spacing and number format included. An absent member gives
// "".
std::string rawMember(const rawjson::Object& obj, std::string_view key) {
  const std::string_view* v = obj.find(key);
  return v ? std::string(*v) : std::string();
}

// The "accepted" payload as the service writes it.
struct AcceptedBody {
  bool accepted = false;
  std::string tool, mcpTool, runID, state;
  double estimatedSeconds = 0;
  std::optional<double> retryAfterSeconds;
  std::string statusURL, poll, message, acceptedBecause, nextStep;
  bool terminal = false;
  std::string run;
  double queuePosition = 0;
  double estimatedWaitSeconds = 0;
};

// All or nothing: one listed member of the wrong type discards the whole body, so
// {"accepted":"yes","run_id":"run_3"} yields none and not a run with defaults.
std::optional<AcceptedBody> decodeAcceptedBody(std::string_view text) {
  auto raw = rawjson::scanObject(text);
  if (!raw || raw->null) return std::nullopt;
  // `poll` and `run` are left out of this list because they are handed on as raw text further
  // down.
  const json::Value v = rawjson::membersOf(
      *raw, {"accepted", "tool", "mcp_tool", "run_id", "state", "estimated_seconds", "status_url",
             "message", "accepted_because", "next_step", "terminal", "queue_position",
             "estimated_wait_seconds", "retry_after_seconds"});
  AcceptedBody b;
  json::Reader r(v);
  r.boolean("accepted", b.accepted)
      .str("tool", b.tool)
      .str("mcp_tool", b.mcpTool)
      .str("run_id", b.runID)
      .str("state", b.state)
      .number("estimated_seconds", b.estimatedSeconds)
      .str("status_url", b.statusURL)
      .str("message", b.message)
      .str("accepted_because", b.acceptedBecause)
      .str("next_step", b.nextStep)
      .boolean("terminal", b.terminal)
      .number("queue_position", b.queuePosition)
      .number("estimated_wait_seconds", b.estimatedWaitSeconds);
  // Goes through the same reader as the chain above, so the one check that follows covers this
  // member too.
  b.retryAfterSeconds = optNumber(r, v, "retry_after_seconds");
  if (!r.ok()) return std::nullopt;
  b.poll = rawMember(*raw, "poll");
  b.run = rawMember(*raw, "run");
  return b;
}

// The "tessolvane/accepted" block of _meta.
struct AcceptedMeta {
  std::string runID, state;
  std::optional<double> retryAfterSeconds;
};

// Gives none for missing or unparsable _meta and for a block that is absent, null or malformed.
// The caller then relies on the payload alone.
std::optional<AcceptedMeta> decodeAcceptedMeta(std::string_view meta) {
  if (meta.empty()) return std::nullopt;
  auto v = json::parse(meta);
  if (!v) return std::nullopt;
  json::Reader r(*v);
  const json::Value* block = r.object("tessolvane/accepted");
  if (!r.ok() || block == nullptr) return std::nullopt;
  AcceptedMeta m;
  // The block gets its own reader, whose errors are separate from those of the enclosing object.
  json::Reader br(*block);
  br.str("run_id", m.runID).str("state", m.state);
  m.retryAfterSeconds = optNumber(br, *block, "retry_after_seconds");
  if (!br.ok()) return std::nullopt;
  return m;
}

}  // namespace

// The cap is compared while the value is still a double, so infinity and 1e300 never reach the
// cast. 0.2 becomes 1 and 2.5 becomes 3.
std::optional<int64_t> wholeSeconds(std::optional<double> seconds) {
  if (!seconds || !(*seconds > 0)) return std::nullopt;
  double c = std::ceil(*seconds);
  if (c >= static_cast<double>(maxHintSeconds)) return maxHintSeconds;
  return static_cast<int64_t>(c);
}

namespace {

// The answer as Data() gives it, seen in place where it can be (the structured content, or the
// one text item when it is JSON), else made in `made`.
std::string_view dataView(const ToolResult& result, std::string& made) {
  // Trimming serves only the test here; the structured content itself is returned with its outer
  // whitespace. The view points into `result` or `made`, so both must outlive it.
  std::string_view sc = base::trimSpace(result.StructuredContent);
  if (!sc.empty() && sc != "null") return result.StructuredContent;
  const std::string* only = nullptr;
  size_t texts = 0;
  for (const auto& item : result.Content) {
    if (item.Type != "text") continue;
    only = &item.Text;
    ++texts;
  }
  // With no text item `made` stays empty, and the quoting at the end turns that into the JSON
  // string "".
  if (texts > 1) {
    bool first = true;
    for (const auto& item : result.Content) {
      if (item.Type != "text") continue;
      if (!first) made += '\n';
      made += item.Text;
      first = false;
    }
  }
  // One text item, the usual answer, is looked at in place rather than copied first.
  const std::string_view text = texts == 1 ? std::string_view(*only) : std::string_view(made);
  std::string_view trimmed = base::trimSpace(text);
  // Joined texts are judged as a whole: the items "{" and "}" become "{\n}", which is valid JSON
  // although neither part is.
  if (!trimmed.empty() && json::valid(trimmed)) return trimmed;
  // `text` may be a view of `made`. The quoted string is complete before the assignment replaces
  // what `text` refers to.
  made = json::quote(text, /*escapeHTML=*/true);
  return made;
}

}  // namespace

std::string ToolResult::Data() const {
  std::string made;
  const std::string_view data = dataView(*this, made);
  // When the view spans all of `made`, the string is returned as it is. A trimmed part of it, or a
  // view into the result, needs a copy.
  if (data.data() == made.data() && data.size() == made.size()) return made;
  return std::string(data);
}

std::string ToolResult::TakeData() {
  std::string_view sc = base::trimSpace(StructuredContent);
  if (!sc.empty() && sc != "null") return std::move(StructuredContent);
  std::string* only = nullptr;
  for (auto& item : Content) {
    if (item.Type != "text") continue;
    // Nothing has been moved yet at this point, so Data() still sees the complete result.
    if (only != nullptr) return Data();  // several texts are joined
    only = &item.Text;
  }
  if (only == nullptr) return Data();
  // The one text item, as Data() reads it, moved out when it is JSON with nothing to trim.
  std::string_view trimmed = base::trimSpace(*only);
  if (trimmed.empty() || !json::valid(trimmed)) return json::quote(*only, /*escapeHTML=*/true);
  // Equal sizes mean that trimming removed nothing, so the item's own string is the answer.
  // Otherwise the trimmed part is copied.
  if (trimmed.size() == only->size()) return std::move(*only);
  return std::string(trimmed);
}

std::optional<int64_t> ToolResult::RetryAfterSeconds() const {
  // _meta has precedence, but only with a usable hint. Bad JSON, a block of another type or a
  // value of 0 falls through to the payload: 0 here and 7 there gives 7.
  if (!Meta.empty()) {
    if (auto v = json::parse(Meta)) {
      json::Reader r(*v);
      const json::Value* retry = r.object("tessolvane/retry");
      if (r.ok() && retry != nullptr) {
        json::Reader rr(*retry);
        auto secs = optNumber(rr, *retry, "retry_after_seconds");
        if (rr.ok()) {
          if (auto whole = wholeSeconds(secs)) return whole;
        }
      }
    }
  }
  // Only the one member is decoded: answers can be tens of megabytes.
  std::string made;
  // `made` is declared before `data` because the scanned members may point into it. A payload that
  // is no object, such as an array or a quoted text, ends without a hint.
  auto data = rawjson::scanObject(dataView(*this, made));
  if (!data) return std::nullopt;
  const json::Value hint = rawjson::membersOf(*data, {"retry_after_seconds"});
  json::Reader r(hint);
  auto secs = optNumber(r, hint, "retry_after_seconds");
  if (!r.ok()) return std::nullopt;
  return wholeSeconds(secs);
}

std::optional<AcceptedRun> ToolResult::Accepted() const {
  return Accepted(Data());
}

std::optional<AcceptedRun> ToolResult::Accepted(std::string_view data) const {
  if (IsError) return std::nullopt;
  std::optional<AcceptedMeta> meta = decodeAcceptedMeta(Meta);

  AcceptedBody body;
  std::string_view trimmed = base::trimSpace(data);
  // Prose and arrays skip the decoding. If it is skipped or fails, `body` keeps its defaults and
  // only _meta can still make this a run.
  if (trimmed.starts_with("{")) {
    if (auto b = decodeAcceptedBody(trimmed)) body = std::move(*b);
  }
  // The _meta block is enough by itself, even next to a body that does not say accepted. Without
  // it the body needs both the flag and a run id that is not blank.
  if (!meta && !(body.accepted && !base::trimSpace(body.runID).empty())) return std::nullopt;

  AcceptedRun run;
  run.RunID = std::string(base::trimSpace(body.runID));
  run.State = body.state;
  run.Tool = body.tool;
  run.MCPTool = body.mcpTool;
  run.StatusURL = body.statusURL;
  run.Poll = body.poll;
  run.Message = body.message;
  run.AcceptedBecause = body.acceptedBecause;
  run.NextStep = body.nextStep;
  run.Terminal = body.terminal;
  run.EstimatedSeconds = roundCount(body.estimatedSeconds);
  run.QueuePosition = roundCount(body.queuePosition);
  run.EstimatedWaitSeconds = roundCount(body.estimatedWaitSeconds);
  std::optional<double> retry = body.retryAfterSeconds;
  if (meta) {
    // _meta only fills gaps. A body id of "   " is empty after trimming, so " run_meta " is taken
    // and stored as "run_meta".
    if (run.RunID.empty()) run.RunID = std::string(base::trimSpace(meta->runID));
    if (run.State.empty()) run.State = meta->state;
    if (!retry) retry = meta->retryAfterSeconds;
  }
  // Needed again because the _meta block may lack an id as well, and a run without one is not
  // reported.
  if (run.RunID.empty()) return std::nullopt;
  if (base::trimSpace(body.run).starts_with("{")) run.Run = body.run;
  // In the finished run 0 stands for no hint.
  run.RetryAfterSeconds = wholeSeconds(retry).value_or(0);
  return run;
}

base::Result<ToolResult> decodeToolResult(std::string_view raw) {
  // Only the members read here are decoded; structured content and _meta stay raw bytes.
  auto obj = rawjson::scanObject(raw);
  if (!obj) return obj.error();
  ToolResult out;
  // A JSON null is accepted as an empty result, while other values that are not objects were
  // refused above.
  if (obj->null) return out;
  json::Value v = rawjson::membersOf(*obj, {"isError", "content"});
  json::Reader r(v);
  r.boolean("isError", out.IsError);
  if (r.array("content") != nullptr) {
    // array() only confirms the type. The items are fetched again through `v`, which is mutable,
    // so that their texts can be moved out.
    for (json::Value& item : v.get("content")->items()) {
      Content c;
      json::Reader ir(item);
      ir.str("type", c.Type);
      // The text, usually the whole answer, is moved rather than copied.
      json::Value* text = item.isObject() ? item.get("text") : nullptr;
      if (text != nullptr && text->isString()) {
        c.Text = text->releaseText();
      } else {
        // Reached when the text is absent or not a string; the reader records the second case as
        // an error.
        ir.str("text", c.Text);
      }
      if (!ir.ok()) return base::newError(ir.firstError());
      out.Content.push_back(std::move(c));
    }
  }
  // Reports a wrong type of `isError` or `content`; in the latter case the loop was skipped.
  if (!r.ok()) return base::newError(r.firstError());
  out.StructuredContent = rawMember(*obj, "structuredContent");
  out.Meta = rawMember(*obj, "_meta");
  return out;
}

json::Value toJSON(const Content& content) {
  json::Value v = json::Value::object();
  v.set("type", content.Type);
  if (!content.Text.empty()) v.set("text", content.Text);
  return v;
}

json::Value toJSON(const ToolResult& result) {
  json::Value v = json::Value::object();
  json::Value items = json::Value::array();
  for (const auto& c : result.Content) items.push(toJSON(c));
  v.set("content", std::move(items));
  if (!result.StructuredContent.empty()) {
    // Inserted as raw text, so a number sent as 1.0 is not rewritten.
    v.set("structuredContent", json::Value::raw(result.StructuredContent));
  }
  if (result.IsError) v.set("isError", true);
  if (!result.Meta.empty()) v.set("_meta", json::Value::raw(result.Meta));
  return v;
}

}  // namespace mcpclient
