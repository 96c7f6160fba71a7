/*
 * Decides what a run prints and which exit code it ends with. Errors become a failure record
 * through classify or toolFailure, and output::fail prints that record as text or JSON and returns
 * its exit code. newOutput settles the format from the flag, the environment and the terminal, and
 * the other methods rely on that choice or on their caller's. Text passes through terminalSafe and
 * JSON through jsonStream, so control characters in server data are handled before they reach the
 * stream.
 */
#include "cmd/tessolvane/cli/output.hpp"

#include <ostream>

#include "cmd/tessolvane/cli/client_failures.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "packages/base/context.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {

const std::string_view signInHint =
    "Run `tessolvane login` to sign in with your browser, `tessolvane login --api-key` to save an "
    "API key, or set TESSOLVANE_API_KEY.";

namespace {

constexpr std::string_view timeoutHint =
    "The server may still finish this call and charge it, so do not simply run it again: a repeat "
    "is a new request and is charged again unless it is served from cache (only a "
    "standard-freshness SERP whose first run finished; --freshness fresh always fetches live). "
    "Safe recovery: start long work as a saved run (tessolvane call scraper_run_create ..., or "
    "--no-wait to get the run id when the server accepts a call as a saved run) and read it with "
    "scraper_run_get; or repeat the identical command with the same idempotency_key=<key> "
    "(--idempotency-key <key>) that the first attempt was given, which returns the same result "
    "charged once. The key the CLI generates lasts for one invocation only, so it cannot be "
    "reused. Raise --timeout for slow single calls.";

// The hint of a TARGET_HTTP_ERROR answer: names the status when the data carries a positive one.
std::string targetHTTPHint(std::string_view data) {
  // Stays 0 when the data is empty, does not parse, is not an object or has no readable status,
  // and the general hint is then used. Data of {"target_status":404} gives "HTTP 404".
  int64_t status = 0;
  if (!data.empty()) {
    auto parsed = json::parse(data);
    if (parsed.ok() && parsed->isObject()) {
      json::Reader r(*parsed);
      // Read into a separate variable so that status changes only once the reader reports no
      // error.
      int64_t s = 0;
      r.int64("target_status", s);
      if (r.ok()) status = s;
    }
  }
  if (status > 0) {
    return fmt::format(
        "The target site answered HTTP {} (data.target_status). Nothing was charged; open the URL "
        "in a browser to check it.",
        status);
  }
  return "The target site answered with an HTTP error (data.target_status names it when one was "
         "sent). Nothing was charged; open the URL in a browser to check it.";
}

// Streamed JSON on its way to a stream, with DEL and the C1 controls escaped.
class jsonStream : public json::Sink {
 public:
  explicit jsonStream(std::ostream& os) : os_(os) {}
  void put(std::string_view piece) override {
    // In UTF-8 the C1 controls are the byte C2 followed by 80 to 9F. A piece with neither 7F nor
    // C2 cannot hold a character to escape and is written without a copy.
    if (piece.find('\x7f') != std::string_view::npos ||
        piece.find('\xc2') != std::string_view::npos) {
      const std::string escaped = escapeJSONControls(piece);
      os_.write(escaped.data(), static_cast<std::streamsize>(escaped.size()));
      return;
    }
    os_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }

 private:
  // Held by reference, so the stream must outlive the sink.
  std::ostream& os_;
};

// Streamed text on its way to the terminal, made safe piece by piece (pieces end on character
// boundaries).
class terminalStream : public json::Sink {
 public:
  explicit terminalStream(std::ostream& os) : os_(os) {}
  void put(std::string_view piece) override {
    const std::string safe = terminalSafe(piece);
    os_.write(safe.data(), static_cast<std::streamsize>(safe.size()));
  }

 private:
  std::ostream& os_;
};

}  // namespace

// Tool, Data, RunID and RetryAfter keep their defaults and are filled in by the callers that know
// them.
failure makeFailure(int exitCode, std::string type, std::string code, std::string message,
                    std::string hint) {
  failure f;
  f.Exit = exitCode;
  f.Type = std::move(type);
  f.Code = std::move(code);
  f.Message = std::move(message);
  f.Hint = std::move(hint);
  return f;
}

std::string planPage() {
  return std::string(publicOrigin) + "/app/access";
}
std::string marketsPage() {
  return std::string(publicOrigin) + "/api/v1/serp/markets";
}

// Zero or negative seconds change nothing. The wait replaces the hint of a rate limit, so "retry
// shortly" becomes "retry in 30s", but a more specific hint on another type is kept. Returns the
// same object so that calls can be chained.
failure& failure::withRetryAfter(int64_t seconds) {
  if (seconds <= 0) return *this;
  RetryAfter = seconds;
  if (Type == "rate_limited" || Hint.empty()) Hint = fmt::format("retry in {}s", seconds);
  return *this;
}

// Wraps a copy of the record, which classify later unwraps again with its exit code and hint
// intact.
base::Error failure::err() const {
  return base::make<failure>(*this);
}

// Carries nothing but an exit code, for a failure whose details emitReport has already written.
std::string silentExit::message() const {
  return fmt::format("exit status {}", code);
}

failure usageError(std::string message) {
  return makeFailure(2, "usage_error", "", std::move(message));
}

// The order of the checks matters, because the first match wins. A ready failure passes through
// unchanged, and cancellation and timeout are tested before network errors, so an error that
// matches both is reported as the timeout with its warning about repeated charges. Whatever is
// left keeps its message and exits with 1.
failure classify(const base::Error& err) {
  if (const failure* f = err.as<failure>()) return *f;
  if (auto f = signInFailure(err)) return *f;
  if (err.is(base::errCanceled()))
    return makeFailure(1, "canceled", "REQUEST_CANCELED", "canceled");
  if (err.is(base::errDeadlineExceeded())) {
    return makeFailure(1, "timeout", "REQUEST_TIMEOUT",
                       "request timed out before the server answered; the server may still have "
                       "finished the work",
                       std::string(timeoutHint));
  }
  if (auto f = exchangeFailure(err)) return *f;
  if (err.as<mcpclient::NetworkError>()) {
    return makeFailure(1, "network_error", "NETWORK_ERROR", err.message(),
                       "Check your connection and --base-url.");
  }
  return makeFailure(1, "error", "", err.message());
}

// Starts from exit code 1 and type tool_error, and each branch overrides just what differs. An
// unlisted code therefore keeps those defaults, its own code and message, and no hint.
failure toolFailure(std::string_view tool, std::string_view code, std::string_view message,
                    std::string_view data) {
  std::string text(message);
  // A blank message would leave the user with a bare "error: " line.
  if (base::trimSpace(text).empty()) text = "the tool reported an error";
  failure f = makeFailure(1, "tool_error", std::string(code), std::move(text));
  f.Tool = std::string(tool);
  f.Data = std::string(data);
  const std::string planHint = "Check your plan and remaining credits at " + planPage() + ".";
  if (code == "UNAUTHORIZED") {
    f.Exit = 3;
    f.Type = "auth_required";
    f.Hint = std::string(signInHint);
  } else if (code == "INVALID_REQUEST") {
    f.Exit = 2;
    f.Type = "invalid_arguments";
    f.Hint = "Check the arguments with tessolvane tools " + std::string(tool) + ".";
  } else if (code == "DEVICE_UNSUPPORTED") {
    f.Exit = 2;
    f.Type = "invalid_arguments";
    f.Hint =
        "Nothing was charged. Retry without --device, or without the option the message names.";
  } else if (code == "COUNTRY_UNSUPPORTED" || code == "LANGUAGE_UNSUPPORTED") {
    f.Exit = 2;
    f.Type = "invalid_arguments";
    f.Hint = "Supported markets: " + marketsPage();
  } else if (code == "INSUFFICIENT_CREDITS") {
    f.Exit = 4;
    f.Type = "insufficient_credits";
    f.Hint = planHint;
  } else if (code == "FORBIDDEN") {
    // Shares the plan hint with INSUFFICIENT_CREDITS but remains a tool_error with exit code 1,
    // not 4.
    f.Hint = planHint;
  } else if (code == "RATE_LIMITED") {
    // This type is what allows withRetryAfter to replace the hint below with the actual wait.
    f.Type = "rate_limited";
    f.Hint = "retry shortly";
  } else if (code == "PROXY_EXHAUSTED" || code == "UPSTREAM_UNAVAILABLE") {
    f.Hint = "A temporary problem on the data side; nothing was charged. Retry shortly.";
  } else if (code == "DAILY_LIVE_LIMIT") {
    f.Hint =
        "Nothing was charged. Cached results are still served; the live Google allowance resets "
        "at 00:00 UTC. `tessolvane whoami` shows what is left.";
  } else if (code == "TARGET_HTTP_ERROR") {
    f.Hint = targetHTTPHint(data);
  } else if (code == "TARGET_NOT_ALLOWED") {
    f.Hint =
        "Only public http(s) addresses can be fetched (no localhost, private or internal hosts). "
        "Nothing was charged.";
  } else if (code == "TARGET_UNREACHABLE") {
    f.Hint =
        "The host name could not be resolved. Check the spelling of the URL. Nothing was charged.";
  } else if (code == "FEATURE_UNAVAILABLE") {
    f.Hint =
        "This service has not enabled that option (for example --render). Nothing was charged; "
        "run the command again without it.";
  } else if (code == "TARGET_ROBOTS_DISALLOWED") {
    f.Hint =
        "The site's robots.txt forbids this crawl, or could not be used; the message names the "
        "reason. Nothing was charged.";
  } else if (code == "TARGET_UNSUPPORTED_CONTENT") {
    f.Hint =
        "The URL is not an HTML page (for example a PDF or an image), or the page is too large or "
        "too complex to analyze. Nothing was charged.";
  }
  return f;
}

// The flag beats the environment, which beats the terminal check. An unknown mode such as "xml" is
// ignored and falls through, so piped output becomes JSON unless text was asked for.
bool resolveJSON(bool jsonSet, bool json, std::string_view outputEnv, bool stdoutTTY) {
  if (jsonSet) return json;
  const std::string mode = base::toLower(base::trimSpace(outputEnv));
  if (mode == "json") return true;
  if (mode == "text" || mode == "human") return false;
  return !stdoutTTY;
}

output newOutput(const env& e, const globalOptions& g) {
  output o;
  o.json = resolveJSON(g.jsonSet, g.json, e.var("TESSOLVANE_OUTPUT"), e.stdoutTTY);
  o.quiet = g.quiet;
  o.out = e.out;
  o.err = e.err;
  return o;
}

// Writes the document with a two-space indent and a final line end, and reports a missing or
// failed stream as an error.
base::Error output::emit(const json::Value& v) const {
  if (!out) return base::newError("no standard output");
  // Written straight to the stream: a large document is never held a second time as text.
  jsonStream sink(*out);
  json::write(sink, v, json::WriteOptions{"  ", false});
  out->put('\n');
  // Flushed before the state is tested, since a full disk or closed pipe may show up only when the
  // buffer is written out.
  out->flush();
  if (!*out) return base::newError("write standard output failed");
  return {};
}

// Takes text that is already formatted, so inserted values are made safe together with the words
// around them.
void output::printf(std::string_view text) const {
  if (!out) return;
  const std::string safe = terminalSafe(text);
  out->write(safe.data(), static_cast<std::streamsize>(safe.size()));
}

void output::printIndented(std::string_view data) const {
  if (!out) return;
  terminalStream sink(*out);
  // When indent reports an error, the data is printed as it came, followed by a line end.
  if (json::indent(sink, data, "  ")) {
    printf("{}\n", data);
    return;
  }
  out->put('\n');
}

// Notes go to the error stream, which keeps standard output free for the result. Quiet drops them,
// though not the errors printed by fail. The flush makes progress visible at once.
void output::info(std::string_view text) const {
  if (quiet || !err) return;
  const std::string safe = terminalSafe(text);
  err->write(safe.data(), static_cast<std::streamsize>(safe.size()));
  err->flush();
}

// The type and message are present in every error object, and the rest appear only when set. Exit,
// Tool and Data are not included, since the callers place them at the top level.
json::Value failureErrorJSON(const failure& f) {
  json::Value error = json::Value::object();
  error.set("type", f.Type);
  if (!f.Code.empty()) error.set("code", f.Code);
  error.set("message", f.Message);
  if (!f.Hint.empty()) error.set("hint", f.Hint);
  if (f.RetryAfter != 0) error.set("retry_after_seconds", static_cast<long long>(f.RetryAfter));
  if (!f.RunID.empty()) error.set("run_id", f.RunID);
  return error;
}

// Adds the error to the caller's document in place, so a partial result and its failure go out
// together. A write error takes precedence. Otherwise a failure with exit code 4 comes back as a
// silentExit of 4, which keeps the code without a second message.
base::Error output::emitReport(json::Value& doc, const std::optional<failure>& failed) const {
  if (failed) {
    doc.set("error", failureErrorJSON(*failed));
    doc.set("exit_code", failed->Exit);
  }
  if (base::Error err = emit(doc)) return err;
  if (failed) return base::make<silentExit>(failed->Exit);
  return {};
}

// Text goes to the error stream as a message and a hint, without Data. JSON goes to standard
// output as one document. Both ways return the failure's own exit code.
int output::fail(const failure& f) const {
  if (!json) {
    if (err) {
      *err << "error: " << terminalSafe(f.Message) << '\n';
      if (!f.Hint.empty()) *err << "hint: " << terminalSafe(f.Hint) << '\n';
      err->flush();
    }
    return f.Exit;
  }
  json::Value doc = json::Value::map();
  if (!f.Data.empty()) {
    // Valid JSON is embedded as it is, so {"a":1} stays an object, while other text becomes a JSON
    // string and cannot break the document.
    doc.set("data", json::valid(f.Data) ? json::Value::raw(f.Data) : json::Value(f.Data));
  }
  doc.set("error", failureErrorJSON(f));
  doc.set("exit_code", f.Exit);
  doc.set("ok", false);
  // Repeats the run id found inside the error object, so a reader can pick it up at the top level.
  if (!f.RunID.empty()) doc.set("run_id", f.RunID);
  if (!f.Tool.empty()) doc.set("tool", f.Tool);
  (void)emit(doc);
  // The result of emit is dropped on purpose: even if the document cannot be written, the exit
  // code still tells of the original failure.
  return f.Exit;
}

}  // namespace tessolvane
