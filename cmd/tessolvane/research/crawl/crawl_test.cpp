// The crawl command through the whole program.
#include "cmd/tessolvane/render/crawl.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;

class CrawlCommand : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // With a key present the commands get past the credential check. The project ID test erases it
    // to see which check comes first.
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    const std::string schema = R"({"type":"object","properties":{}})";
    server.setCatalogue({
        {"site_seo_crawler", "", schema, Answer::toolJSON(crawlAnswer)},
        {"scraper_run_create", "", schema, Answer::toolJSON("{}")},
        {"scraper_run_get", "", R"({"type":"object","properties":{"run_id":{"type":"string"}}})",
         Answer::toolJSON("{}")},
    });
  }

  // The tool and arguments of each tools/call, compact.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& c : server.calls("tools/call")) {
      // A body that does not parse, or has no params, becomes "?", so it shows up as a mismatch in
      // the comparison instead of a null dereference.
      auto doc = json::parse(c.body);
      const json::Value* params = doc ? doc->get("params") : nullptr;
      // One entry reads like: scraper_run_get {"run_id":"run_1","view":"status"}. The expected
      // strings in the tests list the keys alphabetically, at each level.
      out.push_back(params
                        ? params->get("name")->text() + " " + json::write(*params->get("arguments"))
                        : "?");
    }
    return out;
  }

  // Serves both as the direct answer of site_seo_crawler and as the result inside a saved run, so
  // both roads can be held to the same rendered text.
  static constexpr std::string_view crawlAnswer =
      R"({"base_domain":"example.com","status":"completed","pages_attempted":1,)"
      R"("pages_crawled":1,"pages_failed":0,"broken_links_count":0,)"
      R"("pages":[{"url":"https://example.com/","status_code":200}]})";
  static constexpr std::string_view rendered =
      "Crawl of example.com: 1 of 1 pages crawled, 0 failed, 0 broken links (status completed)\n"
      "  200  https://example.com/\n";
};

TEST_F(CrawlCommand, RefusalsSendNothing) {
  // Builds u0.example to u100.example, which is 101 URLs and one more than --urls takes.
  const std::string many = [] {
    std::string v;
    for (int i = 0; i < 101; ++i) v.append("u").append(std::to_string(i)).append(".example,");
    return v;
  }();
  // Builds /0 to /25, which is 26 paths and one more than --exclude-paths takes.
  const std::string paths26 = [] {
    std::string v = "/0";
    for (int i = 1; i < 26; ++i) v += ",/" + std::to_string(i);
    return v;
  }();
  // The message is given without its "error: " prefix. Three different path faults share one
  // message: an empty piece in "/a,,/b", a piece without a leading slash in "/a,b", and a path of
  // 257 characters (the slash and 256 letters).
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"crawl"}, "crawl needs exactly one start URL"},
      {{"crawl", "a.example", "b.example"}, "crawl needs exactly one start URL"},
      {{"crawl", "a.example", "--max-pages", "0"}, "--max-pages must be between 1 and 100"},
      {{"crawl", "a.example", "--max-pages", "101"}, "--max-pages must be between 1 and 100"},
      {{"crawl", "a.example", "--max-pages", "ten"}, "--max-pages must be an integer, got \"ten\""},
      {{"crawl", "a.example", "--urls", ","},
       "--urls needs between 1 and 100 URLs, separated by commas"},
      {{"crawl", "a.example", "--urls", many},
       "--urls needs between 1 and 100 URLs, separated by commas"},
      {{"crawl", "a.example", "--urls", "a.example/x", "--exclude-paths", "/a"},
       "--exclude-paths cannot be combined with --urls"},
      {{"crawl", "a.example", "--exclude-paths", "/a,,/b"},
       "--exclude-paths must contain paths such as /status"},
      {{"crawl", "a.example", "--exclude-paths", "/a,b"},
       "--exclude-paths must contain paths such as /status"},
      {{"crawl", "a.example", "--exclude-paths", "/" + std::string(256, 'p')},
       "--exclude-paths must contain paths such as /status"},
      {{"crawl", "a.example", "--exclude-paths", paths26},
       "--exclude-paths needs 1 to 25 comma-separated paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared for each case, so the emptiness check below speaks for this case alone.
    server.clearRequests();
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.starts_with("error: " + c.message + "\nhint: usage: tessolvane crawl <url>"))
        << o.err;
    // Looks at all requests, not just tool calls: a refusal must come before the program even
    // connects.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(CrawlCommand, SendsOnlyWhatTheUserGaveAndRendersTheAudit) {
  Outcome o = run({"crawl", " example.com ", "--max-pages", "20", "--urls",
                   "a.example/x, b.example/y\nhttp://c.example/z"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, rendered);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{
                R"(site_seo_crawler {"max_pages":20,"url":"https://example.com",)"
                R"("urls":["https://a.example/x","https://b.example/y","http://c.example/z"]})"}));

  // Without this, sent() would also return the first crawl. The second one gives no --max-pages or
  // --urls, and neither key may appear in its arguments.
  server.clearRequests();
  o = run({"crawl", "example.com", "--exclude-paths", " /a , /b "});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(sent(),
            (std::vector<std::string>{
                R"(site_seo_crawler {"exclude_paths":["/a","/b"],"url":"https://example.com"})"}));
}

TEST_F(CrawlCommand, TheProjectIDIsCheckedAfterTheCredential) {
  // Both the credential and the project ID are bad here. Exit code 3 instead of 2 shows that the
  // missing credential is reported first.
  vars.erase("TESSOLVANE_API_KEY");
  Outcome o = run({"crawl", "example.com", "--project", "bad id"});
  EXPECT_EQ(o.code, 3) << o.err;

  vars["TESSOLVANE_API_KEY"] = "tk_test";
  // An inner space, a punctuation mark, nothing but a blank, and 81 letters: each must be refused
  // with the same message.
  const std::vector<std::string> ids = {"bad id", "bad!", " ", std::string(81, 'a')};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    server.clearRequests();
    o = run({"crawl", "example.com", "--project", id});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.err.starts_with(
        "error: --project needs a project ID (tessolvane project list shows them)\n"))
        << o.err;
    // Only tool calls are ruled out here, in contrast to RefusalsSendNothing, which allows no
    // request at all.
    EXPECT_TRUE(server.calls("tools/call").empty());
  }
}

TEST_F(CrawlCommand, TheCreditGateWeighsTheCrawlItself) {
  // With --project the tool called would be scraper_run_create, yet the estimate must name
  // site_seo_crawler: 20 pages can cost 20 credits, which is over the cap of 5.
  Outcome o = run(
      {"crawl", "example.com", "--project", "prj_1", "--max-pages", "20", "--max-credits", "5"});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(
      o.err.starts_with("error: --max-credits 5 would be exceeded: site_seo_crawler can "
                        "cost up to 20 credits"))
      << o.err;
  EXPECT_TRUE(server.calls("tools/call").empty());
}

TEST_F(CrawlCommand, ProjectCrawlIsCreatedAsASavedRunAndFollowedAsACrawl) {
  // The run is accepted as queued, and the first look at it already finds it completed with its
  // full result. That is why exactly two calls are expected below.
  server.onTool("scraper_run_create",
                Answer::toolJSON(R"({"run":{"id":"run_1","state":"queued"}})"));
  server.onTool("scraper_run_get",
                Answer::toolJSON(R"({"run":{"id":"run_1","state":"completed","view":"full",)"
                                 R"("credit_cost":1,"result":)" +
                                 std::string(crawlAnswer) + "}}"));
  Outcome o = run({"crawl", "example.com", "--project", "  prj_A-1  ", "--max-pages", "5"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The same text as for a direct crawl. The notice about the accepted run is looked for in the
  // error stream, so it does not mix with the result.
  EXPECT_EQ(o.out, rendered);
  const std::vector<std::string> calls = sent();
  ASSERT_EQ(calls.size(), 2u);
  // For a project the crawl's own arguments move under "inputs", and the project ID arrives
  // without the blanks typed around it.
  EXPECT_EQ(calls[0], R"(scraper_run_create {"inputs":{"max_pages":5,"url":"https://example.com"},)"
                      R"("project_id":"prj_A-1","scope":"project","tool":"crawl"})");
  EXPECT_EQ(calls[1], R"(scraper_run_get {"run_id":"run_1","view":"status"})");
  EXPECT_NE(o.err.find("Accepted as saved run run_1 (queued)"), std::string::npos) << o.err;

  server.clearRequests();
  // With false as the third argument and no --json, the output is a JSON document. It names
  // site_seo_crawler as the tool although the call went to scraper_run_create. This run relies on
  // the answers given above still being served.
  o = run({"crawl", "example.com", "--project", "prj_1"}, "", false);
  EXPECT_EQ(o.code, 0) << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc) << o.out;
  EXPECT_EQ(doc->get("tool")->text(), "site_seo_crawler");
  EXPECT_EQ(doc->get("run_id")->text(), "run_1");
}

TEST_F(CrawlCommand, TheCrawlAgainCommandKeepsTheRunsProject) {
  // Two pages were attempted and one crawled. The one left over is in retry.urls, and that list is
  // what the printed command must offer again.
  const std::string withRetry =
      R"({"base_domain":"example.com","status":"completed","pages_attempted":2,)"
      R"("pages_crawled":1,"pages_failed":0,"broken_links_count":0,)"
      R"("pages":[{"url":"https://example.com/","status_code":200}],)"
      R"("retry":{"urls":["https://example.com/slow"],"wait_seconds":0},)"
      R"("scope":{"start_url":"https://example.com/"}})";
  server.onTool("site_seo_crawler", Answer::toolJSON(withRetry));
  // The project crawl of the table is accepted as a run; the last one is answered at once.
  server.onTool("scraper_run_create",
                Answer::toolJSON(R"({"run":{"id":"run_1","state":"queued"}})"));
  server.onTool("scraper_run_create", Answer::toolJSON(withRetry));
  server.onTool("scraper_run_get",
                Answer::toolJSON(R"({"run":{"id":"run_1","state":"completed","view":"full",)"
                                 R"("credit_cost":1,"result":)" +
                                 withRetry + "}}"));
  // Ends without a newline so that a case can append the project flag before the line ends. The
  // start URL has the trailing slash of scope.start_url, which the typed word lacks.
  const std::string again =
      "\n1 URL(s) could not be audited and can be crawled again:\n"
      "  tessolvane crawl 'https://example.com/' --urls 'https://example.com/slow'";
  // Without a project the command ends after the URLs. With one, the trimmed ID is added, so
  // crawling again stays in the same project.
  struct Case {
    std::vector<std::string> words;
    std::string line;
  } cases[] = {
      {{"crawl", "example.com"}, again + "\n"},
      {{"crawl", "example.com", "--project", " prj_A-1 "}, again + " --project prj_A-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size());
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 0) << o.err;
    // Only the tail is compared, since the audit itself is printed before it.
    EXPECT_TRUE(o.out.ends_with(c.line)) << o.out;
  }

  // A created run answered at once is printed by the same renderer, project and all.
  Outcome o = run({"crawl", "example.com", "--project", "prj_B"});
  // Here scraper_run_create returns the crawl instead of a run to follow, and the project must
  // still reach the printed command.
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with(again + " --project prj_B\n")) << o.out;
}

}  // namespace
}  // namespace tessolvane
