// What the whole-program tests of `call` share: a catalogue of tools on the stand-in, tool
// answers with credit metadata, what a call sent, and a run whose clock, sleeps and jitter are
// driven by the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/base/context.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {

using standin::Answer;

// Only `urls` is required. `year` is a string and `depth` an integer, so the same digits must be
// sent in two forms. As `idempotency_key` and `verbosity` are offered, calls carry a generated key
// and text mode can ask for the short form.
inline constexpr std::string_view indexSchema =
    R"({"type":"object","required":["urls"],"properties":{)"
    R"("urls":{"type":"array","items":{"type":"string"}},"year":{"type":"string"},)"
    R"("depth":{"type":"integer"},"ratio":{"type":"number"},"note":{"type":"string"},)"
    R"("idempotency_key":{"type":"string"},"verbosity":{"type":"string"}}})";

// Nothing is required, so a test may call these tools with no arguments. `max_credits` is offered,
// so the credit gate can write its cap into the arguments; `verbosity` is not.
inline constexpr std::string_view keyedSchema =
    R"({"type":"object","properties":{"domain":{"type":"string"},"keywords":{"type":"array"},)"
    R"("project_id":{"type":"string"},"action":{"type":"string"},"max_credits":{"type":"integer"},)"
    R"("idempotency_key":{"type":"string"}}})";

// A tool answer with structured content and, when given, a _meta object.
inline Answer toolAnswer(std::string_view data, std::string_view meta = "") {
  // `data` goes in twice, quoted as the text block and raw as `structuredContent`. It must
  // therefore be JSON already, and bytes that are not valid UTF-8 pass through the raw copy as
  // they are.
  std::string result = R"({"content":[{"type":"text","text":)" + json::quote(data) +
                       R"(}],"structuredContent":)" + std::string(data);
  if (!meta.empty()) result += R"(,"_meta":)" + std::string(meta);
  return Answer::result(result + "}");
}

// The failure carries no `structuredContent`, so the program has to read code, message and hint
// out of the text block.
inline Answer toolError(std::string_view data, std::string_view meta = "") {
  std::string result =
      R"({"isError":true,"content":[{"type":"text","text":)" + json::quote(data) + "}]";
  if (!meta.empty()) result += R"(,"_meta":)" + std::string(meta);
  return Answer::result(result + "}");
}

// Doubled braces are fmt's escape for single ones; the bool prints as `true` or `false`, which is
// valid JSON.
inline std::string creditsMeta(int cost, int charged, bool replayed) {
  return fmt::format(
      R"({{"tessolvane/credits":{{"original_outcome_cost":{},"credits_charged_this_call":{},"replayed":{}}}}})",
      cost, charged, replayed);
}

// Gives a copy, since `args` points into `doc`, which ends with this function. A body that does
// not parse or has no arguments gives a default Value.
inline json::Value sentArguments(const standin::Recorded& r) {
  auto doc = json::parse(r.body);
  if (!doc.ok()) return {};
  const json::Value* params = doc->get("params");
  const json::Value* args = params ? params->get("arguments") : nullptr;
  return args ? *args : json::Value();
}

// Empty when the request had no key, or one that is not a string.
inline std::string sentKey(const standin::Recorded& r) {
  json::Value args = sentArguments(r);
  const json::Value* key = args.isObject() ? args.get("idempotency_key") : nullptr;
  return key && key->isString() ? key->text() : std::string();
}

// Replaces "@KEY@" in each answer by the idempotency key that its request carried, so the
// stand-in can echo a generated key.
class EchoKeyTransport : public mcpclient::Transport {
 public:
  base::Result<mcpclient::Response> roundTrip(const base::Context& ctx,
                                              const mcpclient::Request& req) override {
    // A failed round trip is handed on as it is; with no response there is no body to fill in.
    auto resp = inner_->roundTrip(ctx, req);
    if (!resp.ok()) return resp;
    std::string key;
    if (auto doc = json::parse(req.body); doc.ok() && doc->isObject()) {
      const json::Value* params = doc->get("params");
      const json::Value* args = params && params->isObject() ? params->get("arguments") : nullptr;
      const json::Value* k = args && args->isObject() ? args->get("idempotency_key") : nullptr;
      if (k && k->isString()) key = k->text();
    }
    // Each pass replaces one mark, 5 bytes long, until none is left. For a request without a key
    // the mark gives way to empty text.
    for (size_t at; (at = resp->body.find("@KEY@")) != std::string::npos;) {
      resp->body.replace(at, 5, key);
    }
    return resp;
  }

 private:
  std::shared_ptr<mcpclient::Transport> inner_ = mcpclient::curlTransport();
};

class CallTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "test-key";
    catalogue = {
        {"google_index_check", "Check whether URLs are indexed.", std::string(indexSchema),
         toolAnswer(R"({"checked":2})", creditsMeta(10, 10, false))},
        {"account_info", "Your account. Free.", R"({"type":"object","properties":{}})",
         toolAnswer(R"({"credits_remaining":1250})")},
        {"qiv_secret", "Hidden.", R"({"type":"object","properties":{}})", toolAnswer("{}")},
        {"keyword_clusters", "Cluster keywords.", std::string(keyedSchema), toolAnswer("{}")},
        {"domain_overview", "Domain figures.", std::string(keyedSchema), toolAnswer("{}")},
        {"project_site_audit_schedule", "Schedule an audit.", std::string(keyedSchema),
         toolAnswer("{}")},
        {"credit_history", "Credit statement. Free.",
         R"({"type":"object","properties":{"days":{},"verbosity":{}}})",
         toolAnswer(R"({"credits_used":0,"not_itemised":1,"charges":0,"days":1})")},
        // A web_search without the cost controls the credit gate relies on.
        {"web_search", "Search the web.", R"({"type":"object","properties":{"query":{}}})",
         toolAnswer("{}")},
    };
    server.setCatalogue(catalogue);
  }

  // Runs with the clock, sleep and jitter hooks recording every wait.
  Outcome call(const std::vector<std::string>& words, bool tty = true, bool echoKeys = false) {
    // No real time passes: the hook notes the wait and moves `clock` on by it, so time budgets run
    // down as they would in earnest. The fixed jitter makes rate-limit waits exact: 2 s asked
    // becomes 2250 ms.
    return run(words, "", tty, [this, echoKeys](env& e) {
      e.now = [this] { return clock; };
      e.sleep = [this](const base::Context& ctx, base::Duration d) {
        waits.push_back(d);
        clock += d;
        return ctx.err();
      };
      e.jitter = [] { return base::Duration(std::chrono::milliseconds(250)); };
      if (echoKeys) {
        e.httpClient = std::make_shared<mcpclient::HTTPClient>(
            std::make_shared<EchoKeyTransport>(), base::Duration(std::chrono::seconds(10)));
      }
    });
  }

  // The tool's answer to every call from now on (queued scripts aside).
  void answerWith(const std::string& tool, Answer answer) {
    for (auto& t : catalogue) {
      if (t.name == tool) t.answer = std::move(answer);
    }
    server.setCatalogue(catalogue);
  }

  std::vector<std::string> rpcOrder() const {
    std::vector<std::string> v;
    for (const auto& r : server.requests()) {
      auto doc = json::parse(r.body);
      // "?" marks a body that does not parse or has no id.
      std::string id = doc.ok() && doc->get("id") ? doc->get("id")->text() : "?";
      v.push_back(r.rpcMethod + "#" + id);
    }
    return v;
  }

  std::vector<standin::CatalogueTool> catalogue;
  // Neither `clock` nor `waits` is reset by `call`, so a test with several runs has to clear
  // `waits` itself to see those of one run.
  base::Time clock = base::Time(std::chrono::seconds(1'800'000'000));
  std::vector<base::Duration> waits;
};

}  // namespace tessolvane
