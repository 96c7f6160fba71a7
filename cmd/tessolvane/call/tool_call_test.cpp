// Whole-program tests of `call`: the dispatcher in-process against the stand-in of the service.
#include "cmd/tessolvane/call/tool_call.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/call/tool_call_fixture.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// A tool that costs credits needs one request more than a free one: `initialize`, whose answer
// carries the credit schedule checked before paid calls. The numbers after `#` are the JSON-RPC
// ids; they start again at 1 in each run.
TEST_F(CallTest, RequestOrder) {
  Outcome paid = call({"call", "google_index_check", "urls=https://a.example", "--json"});
  EXPECT_EQ(paid.code, 0) << paid.err << paid.out;
  EXPECT_EQ(rpcOrder(), (std::vector<std::string>{"tools/list#1", "initialize#2", "tools/call#3"}));

  server.clearRequests();
  Outcome free = call({"call", "account_info", "--json"});
  EXPECT_EQ(free.code, 0) << free.err << free.out;
  EXPECT_EQ(rpcOrder(), (std::vector<std::string>{"tools/list#1", "tools/call#2"}));
}

// `requests` shows how far each refusal gets: 0 means before any traffic, 1 after the catalogue
// was read, 2 after one request more. No `tools/call` goes out in these cases, so no tool can have
// charged. `qiv_secret` is in the catalogue, yet it gets the same words as a tool that does not
// exist.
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

// In text mode the same failure goes to standard error, with the hint on a line of its own.
TEST_F(CallTest, UnknownToolHint) {
  Outcome o = call({"call", "no_such_tool"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err,
            "error: tool \"no_such_tool\" is not available to this credential\n"
            "hint: Run `tessolvane tools` for the tools your plan includes.\n");
}

// The schema, not the look of a value, decides the type. `2024` is sent as text for `year` and as
// a number for `depth`; one `urls` word becomes a list of one, and repeated words join in one
// list; `[1,2]` stays text for `note`. Numbers keep their digits, so 0.10 is not shortened to 0.1.
// A word on the command line beats the same member of `--input`: `depth=7` replaces 3.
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
    // `run` is used directly because `call` passes empty standard input.
    Outcome o = run(words, c.stdinText, false);
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    auto calls = server.calls("tools/call");
    ASSERT_EQ(calls.size(), 1u);
    json::Value args = sentArguments(calls[0]);
    // The generated key cannot be known beforehand, so it is taken out before the comparison;
    // `erase` being true also proves that it was sent.
    EXPECT_TRUE(args.erase("idempotency_key"));
    EXPECT_EQ(json::write(args), c.sent);
  }
}

TEST_F(CallTest, InputBehindAByteOrderMarkReachesTheServiceAsItsText) {
  // As PowerShell 5.1 writes it: `>` in UTF-16LE, Out-File -Encoding utf8 with a UTF-8 mark.
  const std::string object = "{\"depth\": 3, \"urls\": [\"https://caf\u00e9.example\"]}\r\n";
  // The encoded text begins with its two-byte mark, which the last case cuts off. Without the mark
  // the bytes are refused as not being a JSON object; the encoding is not guessed.
  const std::string utf16 = base::encodeMarkedText(object, base::TextEncoding::utf16LE);
  const std::string file = path(dir, "args.json");
  struct Case {
    std::string name, source, bytes;
    int exit;
  } cases[] = {
      {"UTF-8 with a mark in a file", file, "\xEF\xBB\xBF" + object, 0},
      {"UTF-16LE with a mark in a file", file, utf16, 0},
      {"UTF-16LE with a mark on standard input", "-", utf16, 0},
      {"UTF-16LE without a mark", file, utf16.substr(2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the program reads it.
    std::ofstream(file, std::ios::binary) << c.bytes;
    Outcome o = run({"call", "google_index_check", "--json", "--input", c.source},
                    c.source == "-" ? c.bytes : "", false);
    ASSERT_EQ(o.code, c.exit) << o.out << o.err;
    auto calls = server.calls("tools/call");
    if (c.exit != 0) {
      EXPECT_NE(o.out.find("--input must contain a JSON object of tool arguments"),
                std::string::npos)
          << o.out;
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    json::Value args = sentArguments(calls[0]);
    EXPECT_TRUE(args.erase("idempotency_key"));
    // The line break and blanks of the source are gone, as the arguments are written anew; the é
    // must come through as one character, whichever encoding brought it.
    EXPECT_EQ(json::write(args), "{\"depth\":3,\"urls\":[\"https://caf\u00e9.example\"]}");
  }
}

// 9 << 20 is 9 MiB of one letter, above the 8 MiB cap. Not even the catalogue is asked for, so the
// input must be read before any request.
TEST_F(CallTest, InputOverTheStandardInputCapIsRefused) {
  std::string big = R"({"urls":[")" + std::string(9 << 20, 'a') + R"("]})";
  Outcome o = run({"call", "google_index_check", "--input", "-", "--json"}, big, false);
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CallTest, InputFileOverTheCapIsRefused) {
  // 2 GB of nothing on disk: refused after reading the cap, before any request.
  const std::string path = this->path(dir, "huge.json");
  // `resize_file` works only on a file that exists, hence the empty one made first. It then grows
  // to 2 << 30 bytes.
  std::ofstream(path).close();
  std::filesystem::resize_file(path, std::uintmax_t{2} << 30);
  Outcome o = run({"call", "google_index_check", "--input", path}, "", true);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find(path + " holds more than 8388608 bytes (8 MiB)"), std::string::npos)
      << o.err;
  EXPECT_TRUE(server.requests().empty());
}

// The envelope is compared byte for byte, so the order of members and the indentation are fixed by
// this test. The service echoes the arguments with the generated key in place of `@KEY@`; the
// program takes out a key the caller did not choose, so `arguments` shows only `urls`.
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
  // Under `--json` the note of the call is left out, even at a console.
  EXPECT_EQ(o.err, "");
}

// Replacement must hold on standard error as well as on standard output, and must not touch what
// is valid: é stays, and `1.50` keeps its last digit.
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
         // A copy, so that the odd tool does not stay in the fixture's own list for later cases.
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
         // A run that is still queued has no result yet, so under `--no-wait` the arguments of the
         // poll are what brings the bytes to the output.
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
      // The fragment is more than a string: it closes its quote and adds a member `n`, so the
      // object around it takes both.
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

// A key the caller gave stays in `arguments`; a generated one and `verbosity` do not.
// `credit_cost` is null when no cost is known, whereas `credits_charged_this_call` and `replayed`
// are then absent. Where the two sources disagree, the cost of 5 still comes from the meta, but
// the charge of 0 and the replay come from `billing` in the answer.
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
    // `echoKeys` fills the mark: in the first case the echo then holds `mine-1`, the key the
    // caller gave.
    Outcome o = call(words, false, true);
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(json::write(*doc->get("arguments")), c.arguments);
    EXPECT_EQ(json::write(*doc->get("credit_cost")), c.creditCost);
    const json::Value* charged = doc->get("credits_charged_this_call");
    const json::Value* replayed = doc->get("replayed");
    // Wrapping in `optional` keeps a missing member apart from one written as null.
    EXPECT_EQ(charged ? std::optional(json::write(*charged)) : std::nullopt, c.charged);
    EXPECT_EQ(replayed ? std::optional(json::write(*replayed)) : std::nullopt, c.replayed);
  }
}

// This schema offers `max_credits`, so the gate writes the cap into the arguments as a number, and
// it is both sent and shown.
TEST_F(CallTest, ArgumentsShowTheCreditGatesCap) {
  Outcome o =
      call({"call", "keyword_clusters", "keywords=a", "--max-credits", "50", "--json"}, false);
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  EXPECT_EQ(json::write(*doc->get("arguments")), R"({"keywords":["a"],"max_credits":50})");
  // `get` points into a temporary that lives only to the end of the full expression, so the value
  // has to be used within it. The conditional turns a missing member into a failed comparison, not
  // a null dereference.
  EXPECT_EQ(json::write(sentArguments(server.calls("tools/call").at(0)).get("max_credits")
                            ? *sentArguments(server.calls("tools/call").at(0)).get("max_credits")
                            : json::Value()),
            "50");
}

// The footer depends on the charge, not only on the cost: with a cost of 5 and a charge of 0 the
// line names the replay and gives 5 as what the earlier call used. Without any figure there is no
// footer. `keyword_clusters` splits its total when the answer has `credits`, 4 + 8 = 12; without
// that object the whole sum is put down to Google pages.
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
    // Standard error holds the note and the footer and nothing else; the answer stands alone on
    // standard output, so it can be piped on.
    EXPECT_EQ(o.err, "Running " + c.tool + " ...\n" + c.footer);
    if (c.name == "known cost") {
      EXPECT_EQ(o.out, "{\n  \"a\": 1\n}\n");
    }

    // `--quiet` takes away both, but must leave standard output as it was.
    words.push_back("--quiet");
    Outcome quiet = call(words);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, o.out);
  }
}

// What `renderConcise` writes to the probe is the expected text, so a change of its layout does
// not break this test; the choice of the form is what is tested here.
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

  // Version 0 is not taken for a summary, although the other members look like one; the answer is
  // then printed as indented JSON.
  const std::string notSummary = R"({"response":"summary","summary_version":0,"headline":"h"})";
  answerWith("google_index_check", toolAnswer(notSummary));
  Outcome plain = call({"call", "google_index_check", "urls=u"});
  EXPECT_EQ(plain.out, *json::indent(notSummary) + "\n");
}

// The answer has no dates and no balance, so the heading has a gap on each side of "to" and the
// balance reads 0. `not_itemised` 1 gives the line on the other credit.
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
  // `account_info` has no `verbosity` in its schema, so a note goes out and the call is made
  // without it.
  Outcome o = call({"call", "account_info", "--verbosity", "full"});
  EXPECT_EQ(o.err,
            "This server has no full form for account_info; showing its usual answer.\n"
            "Running account_info ...\n");
  EXPECT_EQ(sentArguments(server.calls("tools/call").at(0)).get("verbosity"), nullptr);
}

// The code in the answer chooses both the type and the exit code: 4 here, where the codes of the
// next test give 1 or 2. The service's hint is trimmed of its blanks, and the inner `data` moves
// to the top level.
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

// The code settles whether the arguments are refused (exit 2) or the tool failed (exit 1), and
// which hint the program adds of its own. In the table an empty `code` or `hint` and a
// `retryAfter` of 0 mean that the member is absent. The target status 503 is taken from the inner
// `data` and put into the hint.
TEST_F(CallTest, ToolErrorAnswersByCode) {
  const std::string markets = "Supported markets: https://tessolvane.com/api/v1/serp/markets";
  const std::string dataSide =
      "A temporary problem on the data side; nothing was charged. Retry shortly.";
  struct Case {
    std::string name;
    Answer answer;
    int exit;
    std::string type, code, message, hint;
    int64_t retryAfter;
  } cases[] = {
      {"device refused", toolError(R"({"code":"DEVICE_UNSUPPORTED","error":"no mobile lab"})"), 2,
       "invalid_arguments", "DEVICE_UNSUPPORTED", "no mobile lab",
       "Nothing was charged. Retry without --device, or without the option the message names.", 0},
      {"language refused", toolError(R"({"code":"LANGUAGE_UNSUPPORTED","error":"no xx"})"), 2,
       "invalid_arguments", "LANGUAGE_UNSUPPORTED", "no xx", markets, 0},
      // A blank hint of the service leaves the program's own.
      {"blank service hint",
       toolError(R"({"code":"UPSTREAM_UNAVAILABLE","error":"provider down","hint":" \n "})"), 1,
       "tool_error", "UPSTREAM_UNAVAILABLE", "provider down", dataSide, 0},
      // A retry delay is recorded without replacing the hint.
      {"retry delay",
       toolError(R"({"code":"PROXY_EXHAUSTED","error":"busy"})",
                 R"({"tessolvane/retry":{"retry_after_seconds":30}})"),
       1, "tool_error", "PROXY_EXHAUSTED", "busy", dataSide, 30},
      {"status in the inner data",
       toolError(R"({"code":"TARGET_HTTP_ERROR","error":"503","data":{"target_status":503}})"), 1,
       "tool_error", "TARGET_HTTP_ERROR", "503",
       "The target site answered HTTP 503 (data.target_status). Nothing was charged; open the "
       "URL in a browser to check it.",
       0},
      {"a bare text", toolError(R"("the upstream timed out")"), 1, "tool_error", "",
       "the upstream timed out", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith("google_index_check", c.answer);
    Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
    EXPECT_EQ(o.code, c.exit) << o.out;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("exit_code")->text(), std::to_string(c.exit));
    EXPECT_EQ(doc->get("tool")->text(), "google_index_check");
    const json::Value* error = doc->get("error");
    EXPECT_EQ(error->get("type")->text(), c.type);
    // The last case has no code at all: its text is a bare JSON string, which becomes the message
    // without its quotes.
    EXPECT_EQ(error->get("code") ? error->get("code")->text() : "", c.code);
    EXPECT_EQ(error->get("message")->text(), c.message);
    EXPECT_EQ(error->get("hint") ? error->get("hint")->text() : "", c.hint);
    const json::Value* retry = error->get("retry_after_seconds");
    EXPECT_EQ(retry ? retry->text() : "0", std::to_string(c.retryAfter));
    // One call, even for the answer that names a retry delay: with this code the delay is
    // reported, not acted on.
    EXPECT_EQ(server.calls("tools/call").size(), 1u);
    server.clearRequests();
  }
}

// The answer of domain_overview or backlinks that their own reports print, with an accounting
// of `credits` and, beyond it, `extra` members.
std::string reportAnswer(int credits, std::string_view extra = "") {
  // `extra` follows the closing brace of `accounting`, so it must begin with a comma. Doubled
  // braces stand for single ones in the result.
  return fmt::format(R"({{"results":{{}},"accounting":{{"credits_used":{}}}{}}})", credits, extra);
}

// Two printers can name the credits: the tool's own report in its source line, and the general
// footer. The report does it for a normal call. On a replay its line ends after the source and the
// footer tells of the charge of 0. In the concise form the report is not used, so the plain footer
// returns.
TEST_F(CallTest, SelfCreditedAnswersAndReplays) {
  // `backlinks` is not in the fixture's catalogue, and `answerWith` changes only tools it finds
  // there.
  catalogue.push_back({"backlinks", "Backlinks.", std::string(keyedSchema), toolAnswer("{}")});
  server.setCatalogue(catalogue);
  // The `{}` takes the earlier call's cost later; as this text is not a compile-time constant,
  // each use needs `fmt::runtime`.
  const std::string replayUsed =
      "Credits charged for this call: 0 (replay of an earlier call with the same idempotency "
      "key, which used {})\n";
  const std::string labs = "Source: DataForSEO Labs (traffic is an estimate)";
  const std::string index = "Source: DataForSEO Backlinks index sample";
  const std::string summary =
      R"({"response":"summary","summary_version":1,"headline":"a.com","outcome":"ok"})";
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string tool;
    Answer answer;
    std::string footer;  // standard error after the note of the call
  } cases[] = {
      {"domain, its report counts the credits",
       {"domain", "a.com"},
       "domain_overview",
       toolAnswer(reportAnswer(50), creditsMeta(50, 50, false)),
       labs + ". Credits used: 50.\n"},
      {"domain, replayed",
       {"domain", "a.com"},
       "domain_overview",
       toolAnswer(reportAnswer(50), creditsMeta(50, 0, true)),
       labs + ".\n" + fmt::format(fmt::runtime(replayUsed), 50)},
      {"domain, replay named by the answer's billing, cost unknown",
       {"domain", "a.com"},
       "domain_overview",
       toolAnswer(
           reportAnswer(50, R"(,"billing":{"credits_charged_this_call":0,"replayed":true})")),
       labs + ".\nCredits charged for this call: 0 (replay of an earlier call with the same "
              "idempotency key)\n"},
      {"domain, in its concise form",
       {"domain", "a.com"},
       "domain_overview",
       toolAnswer(summary, creditsMeta(50, 50, false)),
       "Credits used: 50\n"},
      {"backlinks, its report counts the credits",
       {"backlinks", "a.com", "--view", "overview"},
       "backlinks",
       toolAnswer(reportAnswer(120), creditsMeta(120, 120, false)),
       index + ". Credits used: 120.\n"},
      {"backlinks, replayed",
       {"backlinks", "a.com", "--view", "overview"},
       "backlinks",
       toolAnswer(reportAnswer(120), creditsMeta(120, 0, true)),
       index + ".\n" + fmt::format(fmt::runtime(replayUsed), 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.tool, c.answer);
    Outcome o = call(c.words);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "Running " + c.tool + " ...\n" + c.footer);
  }
}

// gap against three competitors: the running total of its calls, printed once at the end.
TEST_F(CallTest, RunningTotalCountsReplaysAtNoCharge) {
  const std::string replays = "of an earlier call with the same idempotency key, charged 0)\n";
  const std::string dataBilling = R"(,"billing":{"credits_charged_this_call":0,"replayed":true})";
  // The total counts what was charged, not what the work cost: 5 + 7 + 0 = 12 in the first case,
  // although the third answer names a cost of 9. With two replays only the 5 is left. A replay of
  // unknown cost still counts as 0, but a normal call of unknown cost makes the whole sum unknown,
  // shown as `-`.
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::string line;
  } cases[] = {
      {"printed by the report",
       {toolAnswer(reportAnswer(5), creditsMeta(5, 5, false)),
        toolAnswer(reportAnswer(7), creditsMeta(7, 7, false)),
        toolAnswer(reportAnswer(9), creditsMeta(9, 0, true))},
       "Credits used: 12 (3 calls, 1 of them replays " + replays},
      {"printed as JSON",
       {toolAnswer(R"({"a":1})", creditsMeta(5, 5, false)),
        toolAnswer(R"({"a":2})", creditsMeta(7, 7, false)),
        toolAnswer(R"({"a":3})", creditsMeta(9, 0, true))},
       "Credits used: 12 (3 calls, 1 of them replays " + replays},
      {"replay named by the answer's billing, cost unknown",
       {toolAnswer(reportAnswer(5), creditsMeta(5, 5, false)),
        toolAnswer(R"({"a":2})", creditsMeta(7, 7, false)),
        toolAnswer(reportAnswer(9, dataBilling))},
       "Credits used: 12 (3 calls, 1 of them replays " + replays},
      {"two replays",
       {toolAnswer(reportAnswer(5), creditsMeta(5, 5, false)),
        toolAnswer(reportAnswer(7), creditsMeta(7, 0, true)),
        toolAnswer(R"({"a":3})", creditsMeta(9, 0, true))},
       "Credits used: 5 (3 calls, 2 of them replays " + replays},
      {"one cost unknown",
       {toolAnswer(reportAnswer(5), creditsMeta(5, 5, false)), toolAnswer(R"({"a":2})"),
        toolAnswer(reportAnswer(9), creditsMeta(9, 0, true))},
       "Credits used: - (3 calls, 1 of them replays " + replays},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stand-in of its own for each case: the last scripted answer of a queue repeats.
    standin::Server service;
    service.setCatalogue(catalogue);
    vars["TESSOLVANE_BASE_URL"] = service.url();
    // `gap` calls `domain_overview` three times here, once for each competitor, and the queue
    // hands out the answers in order.
    for (const Answer& a : c.answers) service.onTool("domain_overview", a);
    Outcome o = call({"gap", "me.com", "a.com", "b.com", "c.com"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(service.calls("tools/call").size(), 3u);
    EXPECT_TRUE(o.err.ends_with("\n" + c.line)) << o.err;
    // One line for the whole command, no footer of a single call.
    EXPECT_EQ(o.err.find("Credits charged for this call"), std::string::npos) << o.err;
    // First and last position being equal means that the text occurs once.
    EXPECT_EQ(o.err.find("Credits used:"), o.err.rfind("Credits used:")) << o.err;
  }
}

// The figure after `v` is compared as a number, and 3 is the highest accepted here: as text, "v10"
// would sort before "v3" and pass. A tail such as `-beta` is ignored. A string without the leading
// `v` is refused, even "3", whereas the bare number 4, which is not a string, does not stop the
// call.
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
    // The schedule stands in the message as raw JSON, quotation marks included. The error is alone
    // on standard error, so the refusal comes before the note of the call.
    EXPECT_EQ(o.err, "error: server credit schedule " + c.schedule +
                         " is newer or unrecognized; update the CLI before paid calls\n");
    EXPECT_TRUE(server.calls("tools/call").empty());
  }
  // Free tools never ask.
  Outcome free = call({"call", "account_info"});
  EXPECT_EQ(free.code, 0);
}

}  // namespace
}  // namespace tessolvane
