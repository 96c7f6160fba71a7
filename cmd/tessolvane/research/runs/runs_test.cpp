// runs list, runs view and runs delete: their texts, and the commands through the whole program.
#include "cmd/tessolvane/research/runs/runs.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/render/renderers.hpp"
#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;

// Checks the id, alias and renderer rules by direct calls, then runs whole command lines against a
// fake service. A fixture test queues tool answers on the server, calls run(), and compares the
// exit code, both output streams and the calls that were sent. Answers for one tool are served in
// the order they were queued, so the order of runGet or onTool calls is part of each test.
const std::string runA = "run_" + std::string(32, 'a');
const std::string runB = "run_0123456789abcdef0123456789abcdef";

TEST(RunsRules, RunIDsAliasesAndRenderers) {
  EXPECT_TRUE(validRunID(runA));
  EXPECT_TRUE(validRunID(runB));
  // Each word breaks one rule: 31 and 33 digits, one upper-case digit, an upper-case prefix, a
  // space in front, a newline behind, a letter just past f, and nothing at all.
  for (const std::string& bad :
       {"run_" + std::string(31, 'a'), "run_" + std::string(33, 'a'),
        "run_" + std::string(31, 'a') + "A", "RUN_" + std::string(32, 'a'), " " + runA, runA + "\n",
        "run_" + std::string(31, 'a') + "g", std::string()}) {
    EXPECT_FALSE(validRunID(bad)) << bad;
  }

  // The last two rows have no alias and must come back unchanged, one a command name and the other
  // an MCP tool name.
  struct Alias {
    std::string in, out;
  } aliases[] = {{"gap", "competitor-gap"},
                 {"metadata", "extract"},
                 {"ai-overview", "ai-visibility"},
                 {"aeo", "ai-visibility"},
                 {"brief", "content-brief"},
                 {"clusters", "keyword-clusters"},
                 {"scrape", "web-scrape"},
                 {"crawl", "crawl"},
                 {"competitor_gap_extractor", "competitor_gap_extractor"}};
  for (const Alias& a : aliases) EXPECT_EQ(runToolAlias(a.in), a.out);

  // A saved run may carry either the short name or the MCP name of its tool, so both spellings
  // have to find a renderer.
  for (const char* tool : {"serp",
                           "google_serp_scrape",
                           "suggest",
                           "google_suggest_harvest",
                           "crawl",
                           "site_seo_crawler",
                           "extract",
                           "html_metadata_extractor",
                           "web-scrape",
                           "web_scrape",
                           "search",
                           "web_search",
                           "fetch",
                           "url_fetch",
                           "probe",
                           "url_probe",
                           "aeo-readiness",
                           "aeo_readiness_check",
                           "content-brief",
                           "content_brief_generator",
                           "keyword-clusters",
                           "keyword_clusters",
                           "topic-research",
                           "topic_research"}) {
    EXPECT_TRUE(runRenderer(tool)) << tool;
  }
  // No renderer is a valid outcome: presentRetained then prints concise text or indented JSON. The
  // empty name stands for a run that came without a tool.
  EXPECT_FALSE(runRenderer("competitor-gap"));
  EXPECT_FALSE(runRenderer(""));
}

// Names the three arguments that appear in the read requests expected below: run_id, view and
// verbosity.
constexpr std::string_view runGetSchema =
    R"({"type":"object","properties":{"run_id":{"type":"string"},"view":{"type":"string"},)"
    R"("verbosity":{"type":"string"}}})";

// A full crawl result with every field the crawl text needs: the counts make "1 of 1 pages
// crawled, 0 failed" and the pages array makes the "200" line.
constexpr std::string_view crawlResult =
    R"({"base_domain":"example.com","status":"completed","pages_attempted":1,)"
    R"("pages_crawled":1,"pages_failed":0,"broken_links_count":0,)"
    R"("pages":[{"url":"https://example.com/","status_code":200}]})";

// Shared setup for tests that run the program: a key in the environment, a catalogue of the three
// run tools, and helpers to queue a run and to list what was sent.
class RunsCommands : public testing::ServiceTest {
 protected:
  void SetUp() override {
    // The base setup comes first, before the variables and server are filled in.
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    const std::string schema = R"({"type":"object","properties":{}})";
    // Each tool starts with a default answer, used until a test queues its own with onTool. The
    // empty list is why the plain list tests print "No saved runs."
    server.setCatalogue({
        {"scraper_run_list", "", schema, Answer::toolJSON(R"({"runs":[]})")},
        {"scraper_run_delete", "", schema, Answer::toolJSON("{}")},
        {"scraper_run_get", "", std::string(runGetSchema), Answer::toolJSON("{}")},
    });
  }

  // The tool and arguments of each tools/call, compact.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& c : server.calls("tools/call")) {
      auto doc = json::parse(c.body);
      const json::Value* params = doc ? doc->get("params") : nullptr;
      // Keys are written in alphabetical order, whatever order the command set them in: tool,
      // limit, project_id comes out as limit, project_id, tool. Expected strings have to follow
      // that. A body without params shows as "?" instead of ending the test.
      out.push_back(params
                        ? params->get("name")->text() + " " + json::write(*params->get("arguments"))
                        : "?");
    }
    return out;
  }

  void runGet(const std::string& run) {
    // Wraps the run in the {"run":...} object that readRun expects. Calling this twice queues two
    // answers, for commands that read twice.
    server.onTool("scraper_run_get", Answer::toolJSON(R"({"run":)" + run + "}"));
  }
};

TEST_F(RunsCommands, RefusalsSendNothing) {
  const std::string needsTool =
      "runs list needs --tool (a command name (serp, suggest, index-check, crawl, metadata, "
      "scrape, search, volatility, gap, ai-overview, aeo-readiness, brief, clusters, fetch, "
      "probe), or its MCP tool name (competitor_gap_extractor))";
  // Has the right length and prefix, so only the check of the digits can refuse it.
  const std::string upper = "run_" + std::string(31, 'a') + "A";
  // One digit short, so the length check refuses it.
  const std::string short31 = "run_" + std::string(31, 'a');
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"runs", "list"}, needsTool},
      {{"runs", "list", "--tool", "   "}, needsTool},
      {{"runs", "list", "--tool", "crawl", "--limit", "0"}, "--limit must be between 1 and 50"},
      {{"runs", "list", "--tool", "crawl", "--limit", "51"}, "--limit must be between 1 and 50"},
      {{"runs", "list", "--tool", "crawl", "--limit", "x"},
       "--limit must be an integer, got \"x\""},
      {{"runs", "delete"}, "runs delete needs exactly one run id (run_...)"},
      {{"runs", "delete", runA, runB}, "runs delete needs exactly one run id (run_...)"},
      {{"runs", "delete", upper},
       "\"" + upper + "\" is not a run id (run_ followed by 32 hex characters)"},
      {{"runs", "view"}, "runs view needs exactly one run id (run_...)"},
      {{"runs", "view", short31},
       "\"" + short31 + "\" is not a run id (run_ followed by 32 hex characters)"},
      {{"runs", "view", "run_\t"},
       "\"run_\\t\" is not a run id (run_ followed by 32 hex characters)"},
  };
  // Exit status 2 and the usage hint mark these as mistakes in the command line, not failures of
  // the service.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server.clearRequests();
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.starts_with("error: " + c.message + "\nhint: usage: ")) << o.err;
    // Looks at requests of every kind, not only tools/call, so it also fails if a command connects
    // before its checks are done.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(RunsCommands, ListSendsTheToolByItsRunNameAndOnlyTheGivenFlags) {
  struct Case {
    std::vector<std::string> words;
    // The tool name, a space and the compact arguments, as sent() builds them. " brief " is both
    // trimmed and mapped to content-brief, and flags that were not given must be absent.
    std::string want;
  } cases[] = {
      {{"runs", "list", "--tool", " brief "}, R"(scraper_run_list {"tool":"content-brief"})"},
      {{"runs", "list", "--tool", "competitor_gap_extractor"},
       R"(scraper_run_list {"tool":"competitor_gap_extractor"})"},
      {{"runs", "list", "--tool", "crawl", "--limit", "50", "--project", " prj_1 "},
       R"(scraper_run_list {"limit":50,"project_id":"prj_1","tool":"crawl"})"},
  };
  for (const Case& c : cases) {
    server.clearRequests();
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "No saved runs.\n");
    // Comparing the whole list also proves that just one call went out.
    EXPECT_EQ(sent(), std::vector<std::string>{c.want});
  }
}

TEST_F(RunsCommands, ListShowsAFractionalCostAsTheRunsOwnReportDoes) {
  // The three costs cover rounding up, rounding down and a whole number. The id run_3 would fail
  // validRunID, but a listed id is printed as received.
  server.onTool("scraper_run_list",
                Answer::toolJSON(R"({"runs":[)"
                                 R"({"id":")" +
                                 runA +
                                 R"(","tool":"crawl","state":"completed","summary":"5 pages",)"
                                 R"("started_at":"2026-01-02T10:00:00Z","credit_cost":2.5},)"
                                 R"({"id":")" +
                                 runB +
                                 R"(","tool":"crawl","state":"completed","summary":"",)"
                                 R"("started_at":"2026-01-01T10:00:00Z","credit_cost":0.25},)"
                                 R"({"id":"run_3","tool":"crawl","state":"failed","summary":"",)"
                                 R"("started_at":"2026-01-01T09:00:00Z","credit_cost":7}]})"));
  Outcome o = run({"runs", "list", "--tool", "crawl"});
  EXPECT_EQ(o.code, 0) << o.err;
  // 2.5 shows as 3 and 0.25 as 0. An empty summary still leaves the two separating spaces at the
  // end of the line.
  EXPECT_EQ(o.out, runA + "  crawl  completed (3 credits)  2026-01-02T10:00:00Z  5 pages\n" + runB +
                       "  crawl  completed (0 credits)  2026-01-01T10:00:00Z  \n" +
                       "run_3  crawl  failed (7 credits)  2026-01-01T09:00:00Z  \n");

  // The run's own report gives the same whole credits for the same cost.
  runGet(R"({"id":")" + runA +
         R"(","tool":"crawl","state":"completed","view":"full","credit_cost":2.5,)"
         R"("result":)" +
         std::string(crawlResult) + "}");
  // With full verbosity the command uses a single read, so one queued run is enough.
  o = run({"runs", "view", runA, "--verbosity", "full"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The same 2.5 has to round to 3 here too, or the list and the run's own report would disagree.
  EXPECT_EQ(o.err,
            "Credits charged for this read: 0 (reading a kept run is free; the run used 3 when it "
            "ran)\n");
}

TEST_F(RunsCommands, DeleteSaysWhatWasDeletedOrShowsTheAnswer) {
  // Two answers are queued for the two deletes below: first a confirmed deletion, then one that
  // reports false.
  server.onTool("scraper_run_delete",
                Answer::toolJSON(R"({"deleted":true,"run_id":")" + runA + R"("})"));
  server.onTool("scraper_run_delete", Answer::toolJSON(R"({"deleted":false})"));
  Outcome o = run({"runs", "delete", runA});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Deleted run " + runA + ". Its inputs, results and receipt are permanently removed.\n");
  EXPECT_EQ(sent(), std::vector<std::string>{R"(scraper_run_delete {"run_id":")" + runA + R"("})"});

  o = run({"runs", "delete", runA});
  EXPECT_EQ(o.code, 0) << o.err;
  // With deleted false there is no "Deleted run" sentence; the answer is shown as indented JSON
  // and the exit status stays 0.
  EXPECT_EQ(o.out, "{\n  \"deleted\": false\n}\n");
}

TEST_F(RunsCommands, ViewOfACompletedCrawlReadsTheWholeAnswerForItsRenderer) {
  // The first answer is a summary with only a headline, which is not enough for the crawl text and
  // makes the command read again.
  runGet(R"({"id":")" + runA +
         R"(","tool":"crawl","state":"completed","view":"summary",)"
         R"("credit_cost":3,"result":{"response":"summary","summary_version":1,)"
         R"("headline":"One page crawled."}})");
  // The second answer, the full result, comes without an id; runRunsView fills in the one that was
  // asked for.
  runGet(R"({"id":"","tool":"crawl","state":"completed","view":"full","credit_cost":3,)"
         R"("result":)" +
         std::string(crawlResult) + "}");
  Outcome o = run({"runs", "view", runA});
  EXPECT_EQ(o.code, 0) << o.err;
  // The page line can only come from the second answer, since the first has no pages.
  EXPECT_EQ(o.out,
            "Crawl of example.com: 1 of 1 pages crawled, 0 failed, 0 broken links (status "
            "completed)\n"
            "  200  https://example.com/\n");
  EXPECT_EQ(o.err,
            "Credits charged for this read: 0 (reading a kept run is free; the run used 3 when it "
            "ran)\n");
  // The first read asks for the concise summary. The second asks for the full view and carries no
  // verbosity, so the default set for text must not leak into it.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(scraper_run_get {"run_id":")" + runA +
                            R"(","verbosity":"concise","view":"summary"})",
                        R"(scraper_run_get {"run_id":")" + runA + R"(","view":"full"})"}));
}

TEST_F(RunsCommands, ViewInJSONReadsOnlyTheWholeAnswer) {
  runGet(R"({"id":")" + runA +
         R"(","tool":"crawl","state":"completed","view":"full",)"
         R"("credit_cost":3,"result":{"pages":[]}})");
  // With false as the third argument the program answers in JSON although --json is not given.
  Outcome o = run({"runs", "view", runA}, "", false);
  EXPECT_EQ(o.code, 0) << o.err;
  // The read's two cost fields are 0 while run_credit_cost keeps the run's 3, and arguments is
  // null because a kept run is shown without them.
  EXPECT_EQ(o.out,
            "{\n"
            "  \"arguments\": null,\n"
            "  \"credit_cost\": 0,\n"
            "  \"credits_charged_this_call\": 0,\n"
            "  \"data\": {\n"
            "    \"pages\": []\n"
            "  },\n"
            "  \"ok\": true,\n"
            "  \"run_credit_cost\": 3,\n"
            "  \"run_id\": \"" +
                runA +
                "\",\n"
                "  \"tool\": \"crawl\"\n"
                "}\n");
  // JSON asks for the full view straight away, so there is no summary read and no verbosity
  // argument.
  EXPECT_EQ(sent(), std::vector<std::string>{R"(scraper_run_get {"run_id":")" + runA +
                                             R"(","view":"full"})"});
}

TEST_F(RunsCommands, ViewOfARunWithoutToolOrCostShowsTheResultAsJSON) {
  // Id, tool and cost are all missing, which exercises each fallback in turn.
  runGet(R"({"state":"completed","view":"full","result":{"a":1}})");
  Outcome o = run({"runs", "view", runA, "--verbosity", "full"});
  EXPECT_EQ(o.code, 0) << o.err;
  // Without a tool name there is no renderer, and the result is not a concise answer, so it is
  // printed as indented JSON.
  EXPECT_EQ(o.out, "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(o.err, "Credits charged for this read: 0 (reading a kept run is free)\n");

  // The single queued answer serves this second read as well.
  o = run({"runs", "view", runA}, "", false);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc) << o.out;
  // The name of the reading tool takes the place of the missing one, and the id comes from the
  // command line.
  EXPECT_EQ(doc->get("tool")->text(), "scraper_run_get");
  EXPECT_EQ(doc->get("run_id")->text(), runA);
  EXPECT_TRUE(doc->get("run_credit_cost")->isNull());
}

TEST_F(RunsCommands, ViewOfARunThatHasNotFinished) {
  runGet(R"({"id":")" + runA + R"(","tool":"crawl","state":"queued","view":"summary"})");
  Outcome o = run({"runs", "view", runA});
  EXPECT_EQ(o.code, 1);
  // The text has to tell the user that the run goes on and is charged once, so that nobody starts
  // it again.
  EXPECT_TRUE(o.err.starts_with("error: run " + runA +
                                " is still queued on the server (the run has not finished); it "
                                "was not canceled and is charged once, when it completes\n"))
      << o.err;
  // One read only: the view reports the state it finds and does not wait for the run to finish.
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(RunsCommands, ViewOfAFailedRunGivesItsFailure) {
  // A failed run has an error and no result, so it must be settled as a failure rather than
  // printed as an answer.
  runGet(R"({"id":")" + runA + R"(","tool":"crawl","state":"failed","error":"site down"})");
  Outcome o = run({"runs", "view", runA});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("site down"), std::string::npos) << o.err;
}

TEST_F(RunsCommands, AReadThatFailsInPassingIsAFailureOfTheCallNotOfUsage) {
  const std::string message = "run " + runA + " could not be read just now; try again";
  // Builds a tool result marked isError whose text is itself a JSON document, hence the escaped
  // quotes. For RATE_LIMITED the inner text reads {"code":"RATE_LIMITED"}.
  auto toolError = [](const std::string& code) {
    return Answer::result(R"({"content":[{"type":"text","text":"{\"code\":\")" + code +
                          R"(\"}"}],"isError":true})");
  };
  // type and code are what the JSON error must carry over from the cause; an empty code means none
  // is expected. Being rate limited by HTTP 429 or by a tool answer has to look the same to the
  // caller.
  struct Case {
    std::string name;
    Answer answer;
    std::string type, code;
  } cases[] = {
      {"HTTP 503", Answer::http(503, R"({"error":"busy"})"), "api_error", ""},
      {"HTTP 429", Answer::http(429, "{}", {{"Retry-After", "7"}}), "rate_limited", "RATE_LIMITED"},
      {"rate limited answer", toolError("RATE_LIMITED"), "rate_limited", "RATE_LIMITED"},
      {"timed out answer", toolError("REQUEST_TIMEOUT"), "tool_error", "REQUEST_TIMEOUT"},
      {"no run in the answer", Answer::toolJSON(R"({"runs":[]})"), "api_error", ""},
  };
  // Each case reads once in text and once in JSON, so the answers are served in this order.
  for (const Case& c : cases) {
    server.onTool("scraper_run_get", c.answer);
    server.onTool("scraper_run_get", c.answer);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    Outcome text = run({"runs", "view", runA});
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find("error: " + message + "\n"), std::string::npos) << text.err;
    // A usage hint would blame the command line, which was correct.
    EXPECT_EQ(text.err.find("usage:"), std::string::npos) << text.err;
    // Read once: no second read is made.
    EXPECT_EQ(sent().size(), 1u);

    Outcome js = run({"runs", "view", runA, "--json"});
    EXPECT_EQ(js.code, 1);
    // In JSON mode the failure goes to standard output as a document, whereas the text run above
    // leaves that stream empty.
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    const json::Value* error = doc->get("error");
    ASSERT_NE(error, nullptr) << js.out;
    EXPECT_EQ(error->get("type")->text(), c.type);
    EXPECT_EQ(error->get("message")->text(), message);
    // The code field may be absent, so a missing one is compared as an empty string.
    const json::Value* code = error->get("code");
    EXPECT_EQ(code ? code->text() : "", c.code);
  }
}

}  // namespace
}  // namespace tessolvane
