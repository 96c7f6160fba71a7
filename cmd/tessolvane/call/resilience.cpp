/*
 * Prepares the arguments of a tool call and sends it in a loop that decides after each attempt
 * whether to return, wait or repeat. prepareCall puts an idempotency key and a verbosity into a
 * copy of the arguments, and its keyed and startsNewWork flags are what callTool later needs to
 * judge a repeat. Transport errors and answers marked as errors are first reduced to one kind and
 * one delay, so both take the same paths. Rate-limit waits share one deadline per call, while a
 * lost connection or a time-out gets at most one repeat. The clock, jitter and waiting come from
 * the invocation's env; without it nothing is repeated.
 */
#include "cmd/tessolvane/call/resilience.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>

#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/client_failures.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/context.hpp"
#include "packages/base/unicode.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/rawjson.hpp"
#include "packages/mcpclient/toolresult.hpp"

namespace tessolvane {

namespace {

constexpr base::Duration defaultBudget = std::chrono::seconds(60);
// Also keeps the shift in callTool small: attempts is at most 19 when the backoff is computed, so
// 1 << attempts never exceeds 524288.
constexpr int maxRateLimitWaits = 20;
constexpr int64_t maxBackoffSeconds = 30;
constexpr int64_t minRetryPauseSeconds = 2;
constexpr int64_t maxRetryPauseSeconds = 30;

// How the outcome of one attempt is treated.
enum class outcomeKind { done, rate, lost, timeout };

// The default kind is done, so an empty sortedOutcome means that the outcome goes back to the
// caller as it is.
struct sortedOutcome {
  outcomeKind kind = outcomeKind::done;
  int64_t delay = 0;  // seconds
};

// The rate-limit test comes first, so an HTTP 429 whose code is REQUEST_TIMEOUT is waited out as a
// rate limit and does not use up the single repeat.
sortedOutcome sortOutcome(const base::Context& ctx,
                          const base::Result<mcpclient::ToolResult>& outcome) {
  if (!outcome.ok()) {
    const base::Error err = outcome.error();
    if (auto secs = rateLimitedError(err)) return {outcomeKind::rate, *secs};
    if (connectionLost(ctx, err)) return {outcomeKind::lost, 0};
    if (const auto* h = err.as<mcpclient::HTTPError>(); h && h->Code == "REQUEST_TIMEOUT") {
      return {outcomeKind::timeout, roundUpSeconds(h->RetryAfter)};
    }
    return {};
  }
  const mcpclient::ToolResult& result = *outcome;
  if (!result.IsError) return {};
  const std::string code = toolErrorCode(result);
  // A missing hint becomes 0. For a rate limit that means no wait at all, for a time-out it means
  // the shortest pause.
  const int64_t delay = result.RetryAfterSeconds().value_or(0);
  if (code == "RATE_LIMITED") return {outcomeKind::rate, delay};
  if (code == "REQUEST_TIMEOUT") return {outcomeKind::timeout, delay};
  return {};
}

// The texts the transport gives for a connection that broke before an answer: the end of input
// and the system's reset, refused, aborted and broken-pipe errors as libcurl words them.
bool lostConnectionText(std::string_view lower) {
  // Entries must be lower case, because connectionLost lowers the message before the search. Keep
  // "before end of the underlying stream" whole: a shorter "not closed cleanly" would also match a
  // stream that the service reset on purpose.
  static constexpr std::string_view needles[] = {
      // The portable set.
      "unexpected eof",
      "connection reset",
      "broken pipe",
      "connection refused",
      "server closed idle connection",
      // The end of input before or during an answer (over HTTP/2, the end of the connection
      // under a stream that was still open).
      "empty reply from server",
      "transfer closed with",
      "end of file",
      "before end of the underlying stream",
      // Refused and aborted connections.
      "couldn't connect to server",
      "connection aborted",
      "software caused connection abort",
      // Windows sockets' words for a reset or aborted connection, as libcurl gives them there.
      "connection was reset",
      "connection was aborted",
      "network has been reset",
  };
  for (std::string_view n : needles) {
    if (lower.find(n) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// The first setting found wins: the flag that turns waiting off, the flag that turns it on, the
// environment variable, then the default. A blank variable counts as unset.
base::Result<waitRateLimit> rateLimitPolicy(const invocation& inv) {
  const globalOptions& g = inv.globals;
  if (g.noWaitRateLimit) return waitRateLimit{};
  if (g.waitRateLimitSet) return parseWaitRateLimit(g.waitRateLimit);
  constexpr std::string_view name = "TESSOLVANE_WAIT_RATE_LIMIT";
  const std::string value = inv.env ? inv.env->var(name) : std::string();
  if (!base::trimSpace(value).empty()) {
    auto parsed = parseWaitRateLimit(value);
    if (!parsed.ok()) return usageError("${}: {}", name, parsed.error().message()).err();
    return parsed;
  }
  // With nothing set, waiting depends on standard output being a terminal, so a piped run gets the
  // rate-limit error at once.
  const bool console = inv.env != nullptr && inv.env->stdoutTTY;
  return waitRateLimit{console, defaultBudget};
}

// Sixteen digits hold the 64-bit time and the padding to 24 gives the key the same shape as a
// random one. The unsigned cast keeps a minus sign out of the key.
std::string fallbackIdempotencyKey(int64_t unixNanos) {
  return fmt::format("cli-{:024x}", static_cast<uint64_t>(unixNanos));
}

std::string newIdempotencyKey() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fallbackIdempotencyKey(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  std::string key = "cli-";
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

// A blank, unparsable or non-object schema counts as not listing the property; it is not reported
// as an error.
bool schemaHasProperty(std::string_view schema, std::string_view name) {
  if (base::trimSpace(schema).empty()) return false;
  auto parsed = json::parse(schema);
  if (!parsed.ok() || !parsed->isObject()) return false;
  const json::Value* props = parsed->get("properties");
  return props != nullptr && props->isObject() && props->has(name);
}

// The action is compared trimmed and without regard to case, so " NOW\t" counts. A missing or
// non-string action does not.
bool startsNewWork(std::string_view tool, const json::Value& args) {
  if (tool != "project_site_audit_schedule" || !args.isObject()) return false;
  const json::Value* action = args.get("action");
  return action != nullptr && action->isString() &&
         base::equalFold(base::trimSpace(action->text()), "now");
}

namespace {

// The idempotency key of the call.
base::Result<preparedCall> keyCall(const base::Context& ctx, invocation& inv,
                                   mcpclient::Client& client, const std::string& tool,
                                   const json::Value& args) {
  if (base::Error err = loadCatalogue(ctx, inv, client)) return err;
  const bool accepts = toolOffers(inv, tool, "idempotency_key");
  const bool has = args.isObject() && args.has("idempotency_key");
  const std::string& flag = inv.globals.idempotencyKey;

  preparedCall p;
  p.args = args;
  // A key in the caller's own arguments beats the flag and is not checked against the schema.
  // generatedKey stays empty, so invokeTool leaves this key visible in the arguments it shows.
  if (has) {
    p.keyed = true;
    return p;
  }
  // Dropping the key silently would leave the user believing that a repeat cannot charge twice.
  if (!flag.empty() && !accepts) {
    return usageError("--idempotency-key: tool {} does not accept an idempotency_key", tool).err();
  }
  if (!flag.empty()) {
    p.args.set("idempotency_key", flag);
    p.keyed = true;
    return p;
  }
  // The call goes out without a key, and callTool will then not repeat it after a lost connection
  // or a time-out.
  if (!accepts) return p;
  p.generatedKey = newIdempotencyKey();
  p.args.set("idempotency_key", p.generatedKey);
  p.keyed = true;
  return p;
}

// The answer's form: the invocation's verbosity, or the short form for text without a renderer.
void withVerbosity(invocation& inv, const std::string& tool, preparedCall& p) {
  const bool offers = toolOffers(inv, tool, "verbosity");
  // This is a reference into the invocation, so "concise" chosen here stays in force for later
  // calls made with the same invocation.
  std::string& verbosity = inv.globals.verbosity;
  if (verbosity.empty() && inv.textNeedsConcise && offers) verbosity = "concise";
  if (verbosity.empty() || (p.args.isObject() && p.args.has("verbosity"))) return;
  if (offers) {
    p.args.set("verbosity", verbosity);
    return;
  }
  inv.out.info("This server has no {} form for {}; showing its usual answer.\n", verbosity, tool);
}

}  // namespace

base::Result<preparedCall> prepareCall(const base::Context& ctx, invocation& inv,
                                       mcpclient::Client& client, const std::string& tool,
                                       const json::Value& args) {
  auto p = keyCall(ctx, inv, client, tool, args);
  if (!p.ok()) return p;
  p->startsNewWork = startsNewWork(tool, args);
  withVerbosity(inv, tool, *p);
  return p;
}

std::string toolErrorCode(const mcpclient::ToolResult& result) {
  // Only "code" is decoded, so a large error answer is not built whole.
  const std::string data = result.Data();
  auto members = mcpclient::rawjson::scanObject(data);
  if (!members.ok() || members->null) return {};
  const std::string_view* raw = members->find("code");
  if (raw == nullptr) return {};
  auto code = json::parse(*raw);
  return code.ok() && code->isString() ? code->text() : std::string();
}

std::optional<int64_t> rateLimitedError(const base::Error& err) {
  const auto* h = err.as<mcpclient::HTTPError>();
  // An empty result means "not a rate limit", while 0 means a rate limit without a hint. Part
  // seconds round up, so 2.5 s gives 3 and the retry is not early.
  if (h == nullptr || (h->StatusCode != 429 && h->Code != "RATE_LIMITED")) return std::nullopt;
  return roundUpSeconds(h->RetryAfter);
}

bool connectionLost(const base::Context& ctx, const base::Error& err) {
  // Once the caller's context has ended, even a message that matches is not a lost connection, so
  // no repeat follows.
  if (!err || ctx.done()) return false;
  if (err.is(base::errCanceled()) || err.is(base::errDeadlineExceeded())) return false;
  // Either type means that the service did answer, so the connection was not lost before an
  // answer.
  if (err.as<mcpclient::HTTPError>() || err.as<mcpclient::RPCError>()) return false;
  const int exit = classify(err).Exit;
  if (exit == 2 || exit == 3 || exit == 4) return false;
  const std::string lower = base::toLower(err.message());
  // A time-out of the transport is never a lost connection.
  if (err.as<mcpclient::NetworkError>() && lower.find("timed out") != std::string::npos) {
    return false;
  }
  return lostConnectionText(lower);
}

base::Result<mcpclient::ToolResult> callTool(const base::Context& ctx, invocation& inv,
                                             mcpclient::Client& client, const std::string& tool,
                                             const json::Value& args, bool keyed, bool startsNew) {
  auto policy = rateLimitPolicy(inv);
  if (!policy.ok()) return policy.error();
  const env* e = inv.env;

  int attempts = 0;
  // Set at the first rate limit, not at the start, so the first attempt's own duration is not
  // counted. Later attempts do use up the budget.
  std::optional<base::Time> deadline;
  bool retried = false;
  while (true) {
    auto outcome = client.CallTool(ctx, tool, args);
    const sortedOutcome sorted = sortOutcome(ctx, outcome);
    switch (sorted.kind) {
      case outcomeKind::done:
        return outcome;

      case outcomeKind::rate: {
        const base::Duration delay = std::chrono::seconds(sorted.delay);
        if (!policy->wait || attempts >= maxRateLimitWaits || sorted.delay <= 0 ||
            policy->budget < delay || e == nullptr) {
          return outcome;
        }
        const base::Time now = e->clock();
        if (!deadline) deadline = now + policy->budget;
        const base::Duration left = base::between(now, *deadline);
        // If the time left cannot cover the service's delay, waiting would only postpone the same
        // error.
        if (left < delay) return outcome;
        // The backoff runs 1, 2, 4, 8, 16, then 30 seconds. With attempts at 3, a delay of 5 and
        // 10 seconds left, the sleep is 8 plus jitter, cut to 10 at most. The cut never goes below
        // the delay, since both limits were checked against it.
        const base::Duration backoff =
            std::chrono::seconds(std::min<int64_t>(int64_t{1} << attempts, maxBackoffSeconds));
        base::Duration sleep = e->randomJitter() + std::max(delay, backoff);
        sleep = std::min({sleep, policy->budget, left});
        inv.out.info("rate limited; retrying in {}s\n", roundUpSeconds(sleep));
        if (base::Error err = e->wait(ctx, sleep)) return err;
        ++attempts;
        continue;
      }

      case outcomeKind::lost:
      case outcomeKind::timeout: {
        // Tested before the key, because here even a keyed call must not be repeated.
        if (startsNew) {
          inv.out.info(
              "not retried: each call of {} action now starts, and charges for, a new audit, and "
              "the first one may have started; check the project's audits (tessolvane project "
              "audits <project_id>) before starting another\n",
              tool);
          return outcome;
        }
        // One flag serves both kinds: a lost connection followed by a time-out is returned, and a
        // rate-limit wait in between does not reset it.
        if (retried || inv.globals.noRetry || !keyed || e == nullptr) return outcome;
        // No hint gives 2 seconds, a hint of 12 is kept and one of 90 becomes 30.
        const int64_t pause = std::clamp(sorted.delay, minRetryPauseSeconds, maxRetryPauseSeconds);
        if (sorted.kind == outcomeKind::lost) {
          inv.out.info(
              "connection lost; retrying once with the same idempotency key (no credit is charged "
              "twice)\n");
        } else {
          inv.out.info(
              "request timed out on the server; retrying once with the same idempotency key (no "
              "credit is charged twice)\n");
        }
        if (base::Error err = e->wait(ctx, std::chrono::seconds(pause))) return err;
        retried = true;
        continue;
      }
    }
  }
}

}  // namespace tessolvane
