// Whole-program tests of `call`: the dispatcher in-process against the stand-in of the service.
#include "cmd/tessolvane/call/tool_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;
using standin::Answer;

constexpr std::string_view indexSchema =
    R"({"type":"object","required":["urls"],"properties":{)"
    R"("urls":{"type":"array","items":{"type":"string"}},"year":{"type":"string"},)"
    R"("depth":{"type":"integer"},"ratio":{"type":"number"},"note":{"type":"string"},)"
    R"("idempotency_key":{"type":"string"},"verbosity":{"type":"string"}}})";

constexpr std::string_view keyedSchema =
    R"({"type":"object","properties":{"domain":{"type":"string"},"keywords":{"type":"array"},)"
    R"("project_id":{"type":"string"},"action":{"type":"string"},"max_credits":{"type":"integer"},)"
    R"("idempotency_key":{"type":"string"}}})";

// A tool answer with structured content and, when given, a _meta object.
Answer toolAnswer(std::string_view data, std::string_view meta = "") {
  std::string result = R"({"content":[{"type":"text","text":)" + json::quote(data) +
                       R"(}],"structuredContent":)" + std::string(data);
  if (!meta.empty()) result += R"(,"_meta":)" + std::string(meta);
  return Answer::result(result + "}");
}

Answer toolError(std::string_view data, std::string_view meta = "") {
  std::string result =
      R"({"isError":true,"content":[{"type":"text","text":)" + json::quote(data) + "}]";
  if (!meta.empty()) result += R"(,"_meta":)" + std::string(meta);
  return Answer::result(result + "}");
}

std::string creditsMeta(int cost, int charged, bool replayed) {
  return fmt::format(
      R"({{"tessolvane/credits":{{"original_outcome_cost":{},"credits_charged_this_call":{},"replayed":{}}}}})",
      cost, charged, replayed);
}

json::Value sentArguments(const standin::Recorded& r) {
  auto doc = json::parse(r.body);
  if (!doc.ok()) return {};
  const json::Value* params = doc->get("params");
  const json::Value* args = params ? params->get("arguments") : nullptr;
  return args ? *args : json::Value();
}

std::string sentKey(const standin::Recorded& r) {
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
    auto resp = inner_->roundTrip(ctx, req);
    if (!resp.ok()) return resp;
    std::string key;
    if (auto doc = json::parse(req.body); doc.ok() && doc->isObject()) {
      const json::Value* params = doc->get("params");
      const json::Value* args = params && params->isObject() ? params->get("arguments") : nullptr;
      const json::Value* k = args && args->isObject() ? args->get("idempotency_key") : nullptr;
      if (k && k->isString()) key = k->text();
    }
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
    return run(words, "", tty, [this, echoKeys](env& e) {
      e.now = [this] { return clock; };
      e.sleep = [this](const base::Context& ctx, base::Duration d) {
        waits.push_back(d);
        clock += d;
        return ctx.err();
      };
      e.jitter = [] { return base::Duration(250ms); };
      if (echoKeys) {
        e.httpClient = std::make_shared<mcpclient::HTTPClient>(std::make_shared<EchoKeyTransport>(),
                                                               base::Duration(10s));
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
      std::string id = doc.ok() && doc->get("id") ? doc->get("id")->text() : "?";
      v.push_back(r.rpcMethod + "#" + id);
    }
    return v;
  }

  std::vector<standin::CatalogueTool> catalogue;
  base::Time clock = base::Time(std::chrono::seconds(1'800'000'000));
  std::vector<base::Duration> waits;
};

TEST_F(CallTest, RequestOrder) {
  Outcome paid = call({"call", "google_index_check", "urls=https://a.example", "--json"});
  EXPECT_EQ(paid.code, 0) << paid.err << paid.out;
  EXPECT_EQ(rpcOrder(), (std::vector<std::string>{"tools/list#1", "initialize#2", "tools/call#3"}));

  server.clearRequests();
  Outcome free = call({"call", "account_info", "--json"});
  EXPECT_EQ(free.code, 0) << free.err << free.out;
  EXPECT_EQ(rpcOrder(), (std::vector<std::string>{"tools/list#1", "tools/call#2"}));
}

TEST_F(CallTest, RefusalsBeforeAnyToolCall) {
  struct Case {
    std::vector<std::string> words;
    int exit;
    std::string type, message;
    size_t requests;  // requests the service saw
  } cases[] = {
      {{"call", "--json"},
       2,
       "usage_error",
       "call needs a tool name; run `tessolvane tools` to list them",
       0},
      {{"call", "no_such_tool", "--json"},
       2,
       "unknown_tool",
       "tool \"no_such_tool\" is not available to this credential",
       1},
      {{"call", "qiv_secret", "--json"},
       2,
       "unknown_tool",
       "tool \"qiv_secret\" is not available to this credential",
       1},
      {{"call", "google_index_check", "urls=x", "colour=red", "--json"},
       2,
       "invalid_arguments",
       "google_index_check does not accept the argument \"colour\"",
       1},
      {{"call", "google_index_check", "urls=https://a", "urls=https://b", "--max-credits", "5",
        "--json"},
       2,
       "usage_error",
       "--max-credits 5 would be exceeded: google_index_check can cost up to 10 credits (worst "
       "case, live prices); nothing was spent",
       2},
      {{"call", "web_search", "query=q", "--max-credits", "100", "--json"},
       2,
       "usage_error",
       "--max-credits cannot verify this server's web_search cost controls; nothing was spent",
       2},
      {{"call", "account_info", "--idempotency-key", "k1", "--json"},
       2,
       "usage_error",
       "--idempotency-key: tool account_info does not accept an idempotency_key",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server.clearRequests();
    Outcome o = call(c.words, false);
    EXPECT_EQ(o.code, c.exit);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), c.type);
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_TRUE(server.calls("tools/call").empty());
  }
}

TEST_F(CallTest, UnknownToolHint) {
  Outcome o = call({"call", "no_such_tool"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err,
            "error: tool \"no_such_tool\" is not available to this credential\n"
            "hint: Run `tessolvane tools` for the tools your plan includes.\n");
}

TEST_F(CallTest, ValuesReachTheServiceAsTyped) {
  struct Case {
    std::vector<std::string> words;
    std::string stdinText;
    std::string sent;  // compact, without the generated key
  } cases[] = {
      {{"year=2024", "depth=2024", "urls=https://a.example", "ratio=0.10"},
       "",
       R"({"depth":2024,"ratio":0.10,"urls":["https://a.example"],"year":"2024"})"},
      {{"urls=https://a.example", "urls=https://b.example", "note=[1,2]"},
       "",
       R"({"note":"[1,2]","urls":["https://a.example","https://b.example"]})"},
      {{"--input", "-", "depth=7"},
       R"({"depth":3,"urls":["https://c.example"],"ratio":1.50})",
       R"({"depth":7,"ratio":1.50,"urls":["https://c.example"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    server.clearRequests();
    std::vector<std::string> words = {"call", "google_index_check", "--json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = run(words, c.stdinText, false);
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    auto calls = server.calls("tools/call");
    ASSERT_EQ(calls.size(), 1u);
    json::Value args = sentArguments(calls[0]);
    EXPECT_TRUE(args.erase("idempotency_key"));
    EXPECT_EQ(json::write(args), c.sent);
  }
}

TEST_F(CallTest, InputOverTheStandardInputCapIsRefused) {
  std::string big = R"({"urls":[")" + std::string(9 << 20, 'a') + R"("]})";
  Outcome o = run({"call", "google_index_check", "--input", "-", "--json"}, big, false);
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CallTest, InputFileOverTheCapIsRefused) {
  // 2 GB of nothing on disk: refused after reading the cap, before any request.
  const std::string path = dir + "/huge.json";
  std::ofstream(path).close();
  ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
  Outcome o = run({"call", "google_index_check", "--input", path}, "", true);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find(path + " holds more than 8388608 bytes (8 MiB)"), std::string::npos)
      << o.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CallTest, JSONEnvelope) {
  server.onTool(
      "google_index_check",
      toolAnswer(
          R"({"hits":3})",
          R"({"tessolvane/credits":{"original_outcome_cost":5,"credits_charged_this_call":5,)"
          R"("replayed":false},"tessolvane/request":{"arguments":{"urls":["https://a.example"],)"
          R"("idempotency_key":"@KEY@"}}})"));
  Outcome o = call({"call", "google_index_check", "urls=https://a.example", "--json"}, true, true);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "{\n"
            "  \"arguments\": {\n"
            "    \"urls\": [\n"
            "      \"https://a.example\"\n"
            "    ]\n"
            "  },\n"
            "  \"credit_cost\": 5,\n"
            "  \"credits_charged_this_call\": 5,\n"
            "  \"data\": {\n"
            "    \"hits\": 3\n"
            "  },\n"
            "  \"ok\": true,\n"
            "  \"replayed\": false,\n"
            "  \"tool\": \"google_index_check\"\n"
            "}\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(CallTest, InvalidUTF8InPassedOnMembersIsReplacedInEveryMode) {
  // Invalid sequences: a byte that never occurs, a sequence cut short, an overlong form, a
  // surrogate and a code point above U+10FFFF.
  const std::string_view sequences[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80",
                                        "\xf4\x90\x80\x80"};
  // Each kind of member the program passes on as raw bytes; `text` holds the bad bytes, valid
  // UTF-8 (é) and an exact number around them.
  struct Member {
    std::string name;
    std::function<std::vector<std::string>(const std::string& text)> setup;
    int exit;
  };
  const Member members[] = {
      {"structured content",
       [this](const std::string& text) {
         answerWith("account_info", toolAnswer(R"({"note":)" + text + "}"));
         return std::vector<std::string>{"call", "account_info"};
       },
       0},
      {"tool catalogue",
       [this](const std::string& text) {
         auto tools = catalogue;
         tools.push_back({"odd_tool", "Odd.",
                          R"({"type":"object","properties":{"q":{"type":"string","description":)" +
                              text + "}}}",
                          toolAnswer("{}")});
         server.setCatalogue(tools);
         return std::vector<std::string>{"tools", "odd_tool"};
       },
       0},
      {"run record",
       [this](const std::string& text) {
         answerWith("account_info",
                    toolAnswer(R"({"accepted":true,"run_id":"r1","state":"completed",)"
                               R"("terminal":true,"run":{"state":"completed","credit_cost":0,)"
                               R"("result":{"note":)" +
                               text + "}}}"));
         return std::vector<std::string>{"call", "account_info", "--no-wait"};
       },
       0},
      {"poll of an accepted run",
       [this](const std::string& text) {
         answerWith("account_info",
                    toolAnswer(R"({"accepted":true,"run_id":"r1","state":"queued",)"
                               R"("poll":{"mcp_tool":"scraper_run_get","arguments":{"run_id":)"
                               R"("r1","note":)" +
                               text + "}}}"));
         return std::vector<std::string>{"call", "account_info", "--no-wait"};
       },
       0},
      {"data of a tool error",
       [this](const std::string& text) {
         answerWith("account_info",
                    Answer::result(R"({"isError":true,"content":[],"structuredContent":)"
                                   R"({"code":"FORBIDDEN","error":"no","data":{"note":)" +
                                   text + "}}}"));
         return std::vector<std::string>{"call", "account_info"};
       },
       1},
  };
  for (const Member& m : members) {
    for (std::string_view bad : sequences) {
      const std::vector<std::string> words =
          m.setup("\"caf\xc3\xa9 " + std::string(bad) + " end\",\"n\":1.50");
      for (bool asJSON : {true, false}) {
        SCOPED_TRACE(m.name + (asJSON ? " as JSON, " : " as text, ") +
                     ::testing::PrintToString(std::string(bad)));
        std::vector<std::string> line = words;
        line.push_back(asJSON ? "--json" : "--json=false");
        Outcome o = call(line);
        EXPECT_EQ(o.code, m.exit) << o.err;
        EXPECT_TRUE(base::validUTF8(o.out)) << o.out;
        EXPECT_TRUE(base::validUTF8(o.err)) << o.err;
        if (asJSON) {
          EXPECT_TRUE(json::parse(o.out).ok()) << o.out;
          EXPECT_NE(o.out.find("caf\xc3\xa9 \\ufffd"), std::string::npos) << o.out;
          EXPECT_NE(o.out.find("1.50"), std::string::npos) << o.out;
        }
      }
    }
  }
}

TEST_F(CallTest, JSONEnvelopeVariants) {
  const std::string echo =
      R"("tessolvane/request":{"arguments":{"idempotency_key":"@KEY@","urls":["u"]}})";
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    Answer answer;
    std::string arguments, creditCost;
    std::optional<std::string> charged, replayed;
  } cases[] = {
      {"own key stays visible",
       {"--idempotency-key", "mine-1"},
       toolAnswer("{}", "{" + echo + "}"),
       R"({"idempotency_key":"mine-1","urls":["u"]})",
       "null",
       std::nullopt,
       std::nullopt},
      {"no meta: the caller's map without key or verbosity",
       {"--verbosity", "full"},
       toolAnswer("{}"),
       R"({"urls":["u"]})",
       "null",
       std::nullopt,
       std::nullopt},
      {"the answer's billing wins over the meta figures",
       {},
       toolAnswer(R"({"billing":{"credits_charged_this_call":0,"replayed":true}})",
                  creditsMeta(5, 5, false)),
       R"({"urls":["u"]})",
       "5",
       "0",
       "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith("google_index_check", c.answer);
    std::vector<std::string> words = {"call", "google_index_check", "urls=u", "--json"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    Outcome o = call(words, false, true);
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(json::write(*doc->get("arguments")), c.arguments);
    EXPECT_EQ(json::write(*doc->get("credit_cost")), c.creditCost);
    const json::Value* charged = doc->get("credits_charged_this_call");
    const json::Value* replayed = doc->get("replayed");
    EXPECT_EQ(charged ? std::optional(json::write(*charged)) : std::nullopt, c.charged);
    EXPECT_EQ(replayed ? std::optional(json::write(*replayed)) : std::nullopt, c.replayed);
  }
}

TEST_F(CallTest, ArgumentsShowTheCreditGatesCap) {
  Outcome o =
      call({"call", "keyword_clusters", "keywords=a", "--max-credits", "50", "--json"}, false);
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  EXPECT_EQ(json::write(*doc->get("arguments")), R"({"keywords":["a"],"max_credits":50})");
  EXPECT_EQ(json::write(sentArguments(server.calls("tools/call").at(0)).get("max_credits")
                            ? *sentArguments(server.calls("tools/call").at(0)).get("max_credits")
                            : json::Value()),
            "50");
}

TEST_F(CallTest, TextModeFooters) {
  struct Case {
    std::string name, tool;
    Answer answer;
    std::string footer;
  } cases[] = {
      {"known cost", "google_index_check", toolAnswer(R"({"a":1})", creditsMeta(5, 5, false)),
       "Credits used: 5\n"},
      {"replay with cost", "google_index_check", toolAnswer(R"({"a":1})", creditsMeta(5, 0, true)),
       "Credits charged for this call: 0 (replay of an earlier call with the same idempotency "
       "key, which used 5)\n"},
      {"replay without cost", "google_index_check",
       toolAnswer(R"({"billing":{"credits_charged_this_call":0,"replayed":true}})"),
       "Credits charged for this call: 0 (replay of an earlier call with the same idempotency "
       "key)\n"},
      {"no cost", "google_index_check", toolAnswer(R"({"a":1})"), ""},
      {"clusters split", "keyword_clusters",
       toolAnswer(R"({"credits":{"google_pages":4,"figures":8,"total":12}})",
                  creditsMeta(12, 12, false)),
       "Credits used: 12 in all (4 for Google pages, 8 for keyword figures)\n"},
      {"clusters pages only", "keyword_clusters",
       toolAnswer(R"({"a":1})", creditsMeta(4, 4, false)),
       "Credits used: 4 for Google pages (keyword figures are charged on their own)\n"},
      {"clusters without cost", "keyword_clusters", toolAnswer(R"({"a":1})"), ""},
      {"self-credit tool without its renderer", "domain_overview",
       toolAnswer(R"({"a":1})", creditsMeta(100, 100, false)), "Credits used: 100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.tool, c.answer);
    std::vector<std::string> words = {"call", c.tool};
    if (c.tool == "google_index_check") words.push_back("urls=u");
    Outcome o = call(words);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "Running " + c.tool + " ...\n" + c.footer);
    if (c.name == "known cost") {
      EXPECT_EQ(o.out, "{\n  \"a\": 1\n}\n");
    }

    words.push_back("--quiet");
    Outcome quiet = call(words);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, o.out);
  }
}

TEST_F(CallTest, ConciseSummaryReplacesTheDefault) {
  const std::string summary =
      R"({"response":"summary","summary_version":1,"headline":"2 URLs checked","outcome":"ok"})";
  std::ostringstream expected;
  output probe;
  probe.out = &expected;
  ASSERT_TRUE(renderConcise(probe, summary));

  answerWith("google_index_check", toolAnswer(summary, creditsMeta(5, 5, false)));
  Outcome o = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, expected.str());
  EXPECT_EQ(o.err, "Running google_index_check ...\nCredits used: 5\n");

  const std::string notSummary = R"({"response":"summary","summary_version":0,"headline":"h"})";
  answerWith("google_index_check", toolAnswer(notSummary));
  Outcome plain = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(plain.out, *json::indent(notSummary) + "\n");
}

TEST_F(CallTest, CallUsesTheToolsRenderer) {
  Outcome o = call({"call", "credit_history", "days=1"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Credit history  to  (UTC, last 1 days)\n"
            "0 credits used; 0 of them in 0 listed charges. Balance now: 0 credits.\n"
            "The other 1 credit can't be listed charge by charge (see the note below); the "
            "balance is the true figure.\n");
  // With a renderer of its own the call does not ask for the short form.
  EXPECT_EQ(sentArguments(server.calls("tools/call").at(0)).get("verbosity"), nullptr);
}

TEST_F(CallTest, TextModeAsksForTheShortForm) {
  // Text without a renderer: the schema offers verbosity, so the call asks for "concise".
  call({"call", "google_index_check", "urls=u"});
  json::Value text = sentArguments(server.calls("tools/call").at(0));
  ASSERT_NE(text.get("verbosity"), nullptr);
  EXPECT_EQ(text.get("verbosity")->text(), "concise");

  server.clearRequests();
  call({"call", "google_index_check", "urls=u", "--json"});
  EXPECT_EQ(sentArguments(server.calls("tools/call").at(0)).get("verbosity"), nullptr);

  server.clearRequests();
  Outcome o = call({"call", "account_info", "--verbosity", "full"});
  EXPECT_EQ(o.err,
            "This server has no full form for account_info; showing its usual answer.\n"
            "Running account_info ...\n");
  EXPECT_EQ(sentArguments(server.calls("tools/call").at(0)).get("verbosity"), nullptr);
}

TEST_F(CallTest, ToolErrorBecomesAFailure) {
  server.onTool(
      "google_index_check",
      toolError(R"({"code":"INSUFFICIENT_CREDITS","error":"not enough credits","hint":" Top up. ",)"
                R"("data":{"needed":10}})"));
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  EXPECT_EQ(o.code, 4);
  EXPECT_EQ(o.out,
            "{\n  \"data\": {\n    \"needed\": 10\n  },\n  \"error\": {\n    \"type\": "
            "\"insufficient_credits\",\n    \"code\": \"INSUFFICIENT_CREDITS\",\n    \"message\": "
            "\"not enough credits\",\n    \"hint\": \"Top up.\"\n  },\n  \"exit_code\": 4,\n  "
            "\"ok\": false,\n  \"tool\": \"google_index_check\"\n}\n");
}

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
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":5})"));
  Outcome o = call({"call", "google_index_check", "urls=u", "--wait-rate-limit"}, false);
  EXPECT_EQ(o.code, 1);
  // 5 s asked each time: 5, 5, 5, then the backoff (8, 16), then what is left of 60 s.
  const std::vector<base::Duration> want = {5250ms, 5250ms, 5250ms, 8250ms, 16250ms, 19750ms};
  EXPECT_EQ(waits, want);
  auto calls = server.calls("tools/call");
  ASSERT_EQ(calls.size(), want.size() + 1);
  for (const auto& c : calls) EXPECT_EQ(sentKey(c), sentKey(calls[0]));
  EXPECT_EQ(sentKey(calls[0]).size(), 28u);
  EXPECT_NE(o.err.find("rate limited; retrying in 6s\nrate limited; retrying in 6s\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("rate limited; retrying in 20s\n"), std::string::npos) << o.err;
  EXPECT_NE(o.out.find("\"type\": \"rate_limited\""), std::string::npos) << o.out;
}

TEST_F(CallTest, RateLimitWaitsAtMostTwentyTimes) {
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":1})"));
  Outcome o = call({"call", "google_index_check", "urls=u", "--wait-rate-limit=1h"}, false);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(waits.size(), 20u);
  EXPECT_EQ(server.calls("tools/call").size(), 21u);
}

TEST_F(CallTest, RateLimitAboveTheBudgetIsNotWaited) {
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":90})"));
  // At a console waiting is on, but 90 s do not fit in the 60 s budget.
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, true);
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(waits.empty());
  EXPECT_NE(o.out.find("\"retry_after_seconds\": 90"), std::string::npos) << o.out;
}

TEST_F(CallTest, RateLimitWaitEndsInSuccess) {
  server.onTool("google_index_check",
                Answer::http(429, R"({"code":"RATE_LIMITED","retry_after_seconds":2})"));
  server.onTool("google_index_check", toolAnswer(R"({"ok":1})"));
  vars["TESSOLVANE_WAIT_RATE_LIMIT"] = "2m";
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(waits, std::vector<base::Duration>{2250ms});
}

TEST_F(CallTest, TheLongestDurationsMeanNoDeadline) {
  // Added to the clock these reach beyond its range: no time-out, and a rate-limit budget
  // without end.
  const char* longest[] = {"2562047h47m16.854775807s", "9223372036854775807ns", "2562047h"};
  for (const char* d : longest) {
    SCOPED_TRACE(d);
    Outcome o = call({"call", "account_info", "--json", "--timeout", d}, false);
    EXPECT_EQ(o.code, 0) << o.out;
  }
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
      waits.clear();
      Outcome o = call(words, false);
      EXPECT_EQ(o.code, 0) << o.out;
      EXPECT_EQ(waits, std::vector<base::Duration>{2250ms});
    }
  }
}

TEST_F(CallTest, BadRateLimitSettingIsRefusedBeforeTheCall) {
  vars["TESSOLVANE_WAIT_RATE_LIMIT"] = "2M";
  Outcome o = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("\nerror: $TESSOLVANE_WAIT_RATE_LIMIT: "), std::string::npos) << o.err;
  EXPECT_TRUE(server.calls("tools/call").empty());
}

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

TEST_F(CallTest, CreditSchedule) {
  struct Case {
    std::string schedule;  // raw JSON
    bool refused;
  } cases[] = {
      {R"("v2")", false}, {R"("v3")", false}, {R"("v3-beta")", false}, {"4", false},
      {R"("v4")", true},  {R"("v10")", true}, {R"("3")", true},        {R"("x3")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schedule);
    server.clearRequests();
    server.setServerInfo(
        R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"s","version":"1"},)"
        R"("_meta":{"tessolvane/credit_schedule":)" +
        c.schedule + "}}");
    Outcome o = call({"call", "google_index_check", "urls=u"});
    if (!c.refused) {
      EXPECT_EQ(o.code, 0) << o.err;
      continue;
    }
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "error: server credit schedule " + c.schedule +
                         " is newer or unrecognized; update the CLI before paid calls\n");
    EXPECT_TRUE(server.calls("tools/call").empty());
  }
  // Free tools never ask.
  Outcome free = call({"call", "account_info"});
  EXPECT_EQ(free.code, 0);
}

// ---- the transport as standard MCP servers speak it -------------------------------------------

TEST_F(CallTest, EveryRequestAcceptsJSONAndEventStreams) {
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  ASSERT_EQ(o.code, 0) << o.out;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Accept"), "application/json, text/event-stream") << r.rpcMethod;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.rpcMethod;
  }
}

TEST_F(CallTest, EventStreamAnswers) {
  const std::string response =
      R"(data: {"jsonrpc":"2.0","id":@ID@,"result":{"structuredContent":{"n":1.50},)"
      R"("content":[]}})"
      "\n\n";
  const std::string huge(33 << 20, 'x');
  struct Case {
    std::string name, events;
    bool hold;
    int exit;
    std::string data;     // compact, on success
    std::string message;  // on failure
  } cases[] = {
      {"a notification, a server request and a comment before the response",
       "event: message\n"
       R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})"
       "\n\n: keep-alive\n\n"
       R"(data: {"jsonrpc":"2.0","id":@ID@,"method":"ping"})"
       "\n\nevent: message\n" +
           response,
       false, 0, R"({"n":1.50})", ""},
      {"the response split over several data lines",
       "data: {\"jsonrpc\":\"2.0\",\r\ndata: \"id\":@ID@,\r\n"
       "data: \"result\":{\"structuredContent\":[1,\r\ndata: 2]}}\r\n\r\n",
       false, 0, "[1,2]", ""},
      {"a response that carries a JSON-RPC error",
       R"(data: {"jsonrpc":"2.0","id":@ID@,"error":{"code":-32602,"message":"bad input"}})"
       "\n\n",
       false, 2, "", "bad input"},
      {"a stream cut before the response",
       R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{}})"
       "\n\n",
       false, 1, "", "Tessolvane MCP endpoint returned invalid JSON"},
      {"a stream cut inside the response event",
       R"(data: {"jsonrpc":"2.0","id":@ID@,"result":{}})"
       "\n",
       false, 1, "", "Tessolvane MCP endpoint returned invalid JSON"},
      {"the response to another request only",
       R"(data: {"jsonrpc":"2.0","id":77,"result":{}})"
       "\n\n",
       false, 1, "", "Tessolvane MCP endpoint returned invalid JSON"},
      {"a stream over the cap before the response", ": " + huge + "\n\n" + response, false, 1, "",
       "Tessolvane response exceeded 33554432 bytes"},
      {"the response within the cap, more after it", response + ": " + huge + "\n\n", false, 0,
       R"({"n":1.50})", ""},
      {"a stream kept open after the response", response, true, 0, R"({"n":1.50})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    Answer answer = Answer::eventStream(c.events);
    answer.hold = c.hold;
    answerWith("account_info", answer);
    // A stream that is read to its end would run into the time-out here.
    Outcome o = call({"call", "account_info", "--json", "--timeout", "20s"}, false);
    EXPECT_EQ(o.code, c.exit) << o.out << o.err;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    if (c.exit == 0) {
      ASSERT_NE(doc->get("data"), nullptr) << o.out;
      EXPECT_EQ(json::write(*doc->get("data")), c.data);
    } else {
      EXPECT_EQ(doc->get("error")->get("message")->text(), c.message) << o.out;
    }
    EXPECT_EQ(server.calls("tools/call").size(), 1u);
  }
}

TEST_F(CallTest, StreamWithoutTheResponseEndsAtTheTimeout) {
  Answer answer = Answer::eventStream(": waiting\n\n");
  answer.hold = true;
  answerWith("account_info", answer);
  Outcome o = call({"call", "account_info", "--json", "--timeout", "1s"}, false);
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("error")->get("type")->text(), "timeout") << o.out;
}

TEST_F(CallTest, SessionIdIsSentBack) {
  Answer init = Answer::result(R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"s",)"
                               R"("version":"1"}})");
  init.headers = {{"Mcp-Session-Id", "sess-Z9.1"}};
  server.onMethod("initialize", init);
  // The next run's answer: a value that is not visible ASCII is not sent back.
  init.headers = {{"Mcp-Session-Id", "two words"}};
  server.onMethod("initialize", init);
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  ASSERT_EQ(o.code, 0) << o.out;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Mcp-Session-Id"), "");  // tools/list, before the server named one
  EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), "");  // initialize
  EXPECT_EQ(reqs[2].header("Mcp-Session-Id"), "sess-Z9.1");
  EXPECT_EQ(reqs[2].rpcMethod, "tools/call");

  server.clearRequests();
  ASSERT_EQ(call({"call", "google_index_check", "urls=u", "--json"}, false).code, 0);
  EXPECT_EQ(server.calls("tools/call").at(0).header("Mcp-Session-Id"), "");
}

TEST_F(CallTest, AdditionalPropertiesOfTheSchema) {
  struct Case {
    std::string additional;  // raw JSON, empty: no member
    bool open;
  } cases[] = {
      {"true", true}, {"{}", true}, {R"({"type":"string"})", true}, {"false", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.additional);
    server.clearRequests();
    std::string schema = R"({"type":"object","properties":{"query":{"type":"string"}})";
    if (!c.additional.empty()) schema += R"(,"additionalProperties":)" + c.additional;
    catalogue.push_back({"open_tool", "Takes extra names.", schema + "}", toolAnswer("{}")});
    server.setCatalogue(catalogue);
    catalogue.pop_back();
    Outcome o = call({"call", "open_tool", "query=q", "colour=red", "--json"}, false);
    if (c.open) {
      EXPECT_EQ(o.code, 0) << o.out;
      ASSERT_EQ(server.calls("tools/call").size(), 1u);
      EXPECT_EQ(json::write(sentArguments(server.calls("tools/call")[0])),
                R"({"colour":"red","query":"q"})");
      continue;
    }
    EXPECT_EQ(o.code, 2);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("error")->get("message")->text(),
              "open_tool does not accept the argument \"colour\"");
    EXPECT_TRUE(server.calls("tools/call").empty());
  }
}

}  // namespace
}  // namespace tessolvane
