// backlinks through the whole program: refusals before anything is sent, the views called and
// the arguments of each call, the disavow file and the summed credit line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "cmd/tessolvane/testing/streams.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

// A tool schema that lists allow_older, which is how the command learns that the server can return
// older kept answers.
constexpr std::string_view offeringSchema =
    R"({"type":"object","properties":{"target":{"type":"string"},)"
    R"("allow_older":{"type":"boolean"}}})";
// The same schema without allow_older, for a server that does not offer them.
constexpr std::string_view plainSchema =
    R"({"type":"object","properties":{"target":{"type":"string"}}})";

// A backlinks answer (`data`) that charged `cost` credits.
standin::Answer charged(std::string_view data, int cost) {
  // The doubled braces are fmt escapes for single ones. The data goes in twice, quoted as text
  // content and raw as structured content, and the cost fills both the original and the charged
  // amount.
  return standin::Answer::result(
      fmt::format(R"({{"content":[{{"type":"text","text":{}}}],"structuredContent":{},)"
                  R"("_meta":{{"tessolvane/credits":{{"original_outcome_cost":{},)"
                  R"("credits_charged_this_call":{},"replayed":false}}}}}})",
                  json::quote(data), data, cost, cost));
}

class BacklinksCommand : public testing::ServiceTest {
 protected:
  void SetUp() override {
    // The base set-up runs first; the key and the catalogue are put on top of what it prepares.
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    catalogue(offeringSchema);
  }

  void catalogue(std::string_view schema) {
    // Replaces the whole catalogue with one tool. Its 60-credit answer serves the tests that queue
    // none with onTool.
    server.setCatalogue({{"backlinks", "", std::string(schema), charged(R"({"n":1})", 60)}});
  }

  // Parses each recorded call and writes its arguments again, so that they can be compared as
  // plain strings. Expected strings list their keys alphabetically, although the command sets view
  // first.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const standin::Recorded& r : server.calls("tools/call")) {
      auto doc = json::parse(r.body);
      // A body that does not parse becomes "?", which fails the comparison visibly instead of
      // dereferencing an empty document.
      out.push_back(doc ? json::write(*doc->get("params")->get("arguments")) : "?");
    }
    return out;
  }
};

TEST_F(BacklinksCommand, RefusalsSendNothing) {
  // One message covers the whole audit check, so several rows below share it whichever flag they
  // break it with.
  const std::string audit =
      "the audit always checks one link per linking site, riskiest first, 100 a page: leave out "
      "--gap-with, --sort, --one-per-domain, --dofollow, --max-spam and --limit (--offset 100, "
      "200 \u2026 pages)";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Some rows also fix the order of the checks. A blank target wins over the audit flags, and
  // --view audit with --gap-with gets the audit message, not the gap one.
  const Case cases[] = {
      {{"backlinks"},
       "backlinks needs exactly one domain or URL; see: tessolvane backlinks --help"},
      {{"backlinks", "a.com", "b.com"},
       "backlinks needs exactly one domain or URL; see: tessolvane backlinks --help"},
      {{"backlinks", ""},
       "backlinks needs exactly one domain or URL; see: tessolvane backlinks --help"},
      {{"backlinks", " \t\n "},
       "backlinks needs exactly one domain or URL; see: tessolvane backlinks --help"},
      {{"backlinks", "  ", "--view", "audit", "--disavow"},
       "backlinks needs exactly one domain or URL; see: tessolvane backlinks --help"},
      {{"backlinks", "a.com", "--stored", "--refresh"},
       "--stored and --refresh cannot be used together"},
      {{"backlinks", "a.com", "--subdomains", "no"}, "--subdomains must be true or false"},
      {{"backlinks", "a.com", "--max-spam", "-1"}, "--max-spam must be a whole number"},
      {{"backlinks", "a.com", "--limit", " 50"}, "--limit must be a whole number"},
      {{"backlinks", "a.com", "--offset", "1e2"}, "--offset must be a whole number"},
      {{"backlinks", "a.com", "--disavow"},
       "--disavow prints the backlink audit's disavow file; add --view audit"},
      {{"backlinks", "a.com", "--view", "Audit", "--disavow"},
       "--disavow prints the backlink audit's disavow file; add --view audit"},
      {{"backlinks", "a.com", "--view", "audit", "--limit", "50"}, audit},
      {{"backlinks", "a.com", "--view", "audit", "--show-link-farms"}, audit},
      {{"backlinks", "a.com", "--view", "audit", "--gap-with", "me.com"}, audit},
      {{"backlinks", "a.com", "--view", "audit", "--sort", "newest"}, audit},
      {{"backlinks", "a.com", "--view", "audit", "--disavow", "--json"},
       "--disavow prints the file as text; leave out --json (the JSON answer holds it as "
       "audit.disavow_file)"},
      {{"backlinks", "a.com", "--gap-with", "me.com", "--view", "backlinks"},
       "--gap-with is its own view; leave out --view"},
      {{"backlinks", "a.com", "--gap-with", "me.com", "--sort", "best"},
       "--one-per-domain, --dofollow and --sort apply to the backlinks list, not to --gap-with"},
      {{"backlinks", "a.com", "--gap-with", "me.com", "--dofollow"},
       "--one-per-domain, --dofollow and --sort apply to the backlinks list, not to --gap-with"},
      {{"backlinks", "a.com", "--view", "link-gap"}, "the link gap needs --gap-with YOUR-DOMAIN"},
      {{"backlinks", "a.com", "--show-link-farms"},
       "--show-link-farms applies to the backlink gap; add --gap-with YOUR-DOMAIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> words = c.words;
    // Each row runs in JSON mode so that the message can be read from a field. The row about
    // --disavow with --json already ends in that flag and is left alone.
    if (words.back() != "--json") words.push_back("--json");
    Outcome o = run(words);
    // Exit code 2 stands for a usage error; a call that fails later gives 1.
    EXPECT_EQ(o.code, 2);
    auto doc = json::parse(o.out);
    // An assertion, not an expectation, because the lines below dereference the document.
    ASSERT_TRUE(doc) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    // Looks at requests of every kind, not just tool calls, so even reading the catalogue would
    // fail the row.
    EXPECT_TRUE(server.requests().empty());
    server.clearRequests();
  }
}

// The JSON rows above cover the message; this covers the text form, where the error and its usage
// hint go to standard error and standard output stays empty.
TEST_F(BacklinksCommand, ABlankTargetIsRefusedInTextBeforeAnyCall) {
  for (const std::string& target : {std::string(), std::string("   ")}) {
    SCOPED_TRACE("[" + target + "]");
    server.clearRequests();
    Outcome o = run({"backlinks", target});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // Compares the beginning only, because the usage line goes on with the flags.
    EXPECT_TRUE(o.err.starts_with(
        "error: backlinks needs exactly one domain or URL; see: tessolvane backlinks --help\n"
        "hint: usage: tessolvane backlinks <domain-or-url> "))
        << o.err;
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(BacklinksCommand, TheCreditCapCountsEveryView) {
  // The default text views cost up to 180.
  Outcome text = run({"backlinks", "a.com", "--max-credits", "150"});
  // The estimate is 120 for the overview plus 60 for the list. Either would fit under 150 alone,
  // so this fails if the views are checked one by one.
  EXPECT_EQ(text.code, 2);
  EXPECT_NE(text.err.find("--max-credits 150 would be exceeded: this can cost up to 180 credits; "
                          "nothing was spent"),
            std::string::npos)
      << text.err;
  EXPECT_TRUE(server.requests().empty());

  // JSON mode calls only the overview (120); --stored never charges.
  EXPECT_EQ(run({"backlinks", "a.com", "--max-credits", "150", "--json"}).code, 0);
  // A cap of 1 is the smallest that is in force, since zero or less switches the check off.
  EXPECT_EQ(run({"backlinks", "a.com", "--max-credits", "1", "--stored"}).code, 0);
}

TEST_F(BacklinksCommand, ViewsAndTheirArguments) {
  // Each row gives the words typed, the output mode and the arguments of each expected call, in
  // order.
  struct Case {
    std::vector<std::string> words;
    bool json;
    std::vector<std::string> arguments;
  };
  // The rows show what is left out as much as what is sent: --limit is dropped for the history
  // view, and flags that were not typed add nothing. In the last row allow_older appears without
  // its flag, because --stored asks for it when the schema offers it.
  const Case cases[] = {
      // Without --view in text mode: the overview, then the backlinks list with its options.
      {{"backlinks", " a.com ", "--sort", "newest", "--one-per-domain", "--dofollow", "--max-spam",
        "30", "--limit", "500", "--offset", "100", "--subdomains", "F"},
       false,
       {R"({"subdomains":false,"target":"a.com","view":"overview"})",
        R"({"dofollow_only":true,"limit":500,"max_spam_score":30,"offset":100,)"
        R"("one_per_domain":true,"sort":"newest","subdomains":false,"target":"a.com",)"
        R"("view":"backlinks"})"}},
      {{"backlinks", "a.com", "--limit", "10"}, true, {R"({"target":"a.com","view":"overview"})"}},
      {{"backlinks", "a.com", "--view", "referring-domains", "--sort", " best", "--refresh"},
       true,
       {R"({"refresh":true,"sort":" best","target":"a.com","view":"referring_domains"})"}},
      {{"backlinks", "a.com", "--view", "history", "--limit", "5"},
       true,
       {R"({"target":"a.com","view":"history"})"}},
      // Audit with a capital is not the audit: no audit checks, sent as typed.
      {{"backlinks", "a.com", "--view", "Audit", "--limit", "50"},
       true,
       {R"({"limit":50,"target":"a.com","view":"Audit"})"}},
      {{"backlinks", "a.com", "--view", "audit", "--offset", "200"},
       true,
       {R"({"offset":200,"target":"a.com","view":"audit"})"}},
      {{"backlinks", "a.com", "--gap-with", " me.com ", "--view", "link-gap", "--max-spam", "100",
        "--limit", "10", "--show-link-farms"},
       true,
       {R"({"compare_to":"me.com","limit":10,"max_spam_score":100,"show_link_farms":true,)"
        R"("target":"a.com","view":"link_gap"})"}},
      {{"backlinks", "a.com", "--gap-with", "me.com", "--subdomains", "1"},
       true,
       {R"({"compare_to":"me.com","subdomains":true,"target":"a.com","view":"link_gap"})"}},
      {{"backlinks", "a.com", "--stored", "--view", "pages"},
       true,
       {R"({"allow_older":true,"measure":false,"target":"a.com","view":"pages"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> words = c.words;
    // The mode decides the default views, so it is part of the case. --quiet keeps text mode,
    // where the first row expects two calls.
    words.push_back(c.json ? "--json" : "--quiet");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    // Comparing whole lists checks the number and order of the calls along with their arguments.
    EXPECT_EQ(sent(), c.arguments);
    // Without this the next row would also see the calls of this one.
    server.clearRequests();
  }
}

TEST_F(BacklinksCommand, OlderAnswersWhereTheToolDoesNotOfferThem) {
  // Replaces the catalogue from the set-up before the first run reads it.
  catalogue(plainSchema);
  // --stored merely prefers older answers, so it goes ahead without the argument when the tool
  // does not offer it.
  EXPECT_EQ(run({"backlinks", "a.com", "--stored", "--json"}).code, 0);
  EXPECT_EQ(sent(),
            std::vector<std::string>{R"({"measure":false,"target":"a.com","view":"overview"})"});
  // Makes the counts at the end cover the second run alone.
  server.clearRequests();

  // Asking for --allow-older outright is different: running without it could buy an answer the
  // user did not expect, so the command refuses.
  Outcome o = run({"backlinks", "a.com", "--allow-older", "--json"});
  EXPECT_EQ(o.code, 2);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc) << o.out;
  EXPECT_EQ(doc->get("error")->get("message")->text(),
            "--allow-older: this server does not offer older kept answers for backlinks yet; "
            "nothing was sent or spent. Run without --allow-older");
  // The catalogue has to be read to find out what is offered, so one list request is expected and
  // no tool call.
  EXPECT_EQ(server.calls("tools/list").size(), 1u);
  EXPECT_TRUE(server.calls("tools/call").empty());
}

TEST_F(BacklinksCommand, TheDefaultViewsPrintOneSummedCreditLine) {
  // Queued answers are served in order: 120 goes to the overview and 60 to the backlinks list.
  server.onTool("backlinks", charged(R"({"n":1})", 120));
  server.onTool("backlinks", charged(R"({"n":2})", 60));
  Outcome o = run({"backlinks", "a.com"});
  EXPECT_EQ(o.code, 0) << o.err;
  // An exact comparison, so a credit line printed by either call alone would fail it. The sum is
  // 120 + 60 = 180.
  EXPECT_EQ(o.err,
            "Running backlinks ...\n"
            "Running backlinks ...\n"
            "Credits used: 180 (2 calls)\n");
}

TEST_F(BacklinksCommand, AFailingSecondViewKeepsTheFirstAndItsCredits) {
  server.onTool("backlinks", charged(R"({"n":1})", 120));
  // The tool answers with isError and a JSON text of its own inside the content, hence the escaped
  // quotes.
  server.onTool("backlinks", standin::Answer::result(
                                 R"({"isError":true,"content":[{"type":"text","text":)"
                                 R"("{\"code\":\"NO_CREDITS\",\"error\":\"out of credits\"}"}]})"));
  Outcome o = run({"backlinks", "a.com"});
  EXPECT_EQ(o.code, 1);
  // The first view was printed before the second was requested, so its data has to remain.
  EXPECT_NE(o.out.find("\"n\": 1"), std::string::npos) << o.out;
  // The total covers the one call that charged, 120 credits, although two were made.
  const size_t line = o.err.find("Credits used: 120 (1 calls)\n");
  ASSERT_NE(line, std::string::npos) << o.err;
  // The search starts at the credit line, so this also demands that the error comes after it.
  EXPECT_NE(o.err.find("out of credits", line), std::string::npos) << o.err;
}

TEST_F(BacklinksCommand, TheDisavowFileIsTextEvenWhenJSONWasChosen) {
  server.onTool("backlinks",
                charged(R"({"results":{},"audit":{"disavow_file":"domain:spam.example\n"}})", 60));
  // Chooses JSON through the environment, which --disavow overrides without complaint; a typed
  // --json would be refused.
  vars["TESSOLVANE_OUTPUT"] = "json";
  // The second set of words types --json=false, which sets the flag but not to true, and so has to
  // pass the same check.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"backlinks", "a.com", "--view", "audit", "--disavow"},
        std::vector<std::string>{"backlinks", "a.com", "--view", "audit", "--disavow",
                                 "--json=false", "--quiet"}}) {
    Outcome o = run(words, "", false);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    // The file's text alone, with the JSON escape turned into a real line feed, so that a redirect
    // gives a usable file.
    EXPECT_EQ(o.out, "domain:spam.example\n");
    // No credits line of any kind.
    EXPECT_EQ(o.err.find("Credits"), std::string::npos) << o.err;
  }
}

TEST_F(BacklinksCommand, WhyNothingMoreWasBoughtEndsInOneFullStop) {
  // The message comes from the server and may already end in punctuation: a full stop is not
  // doubled, and an exclamation mark is kept without one after it.
  struct Case {
    std::string given, line;
  } cases[] = {
      {"over the limit", "Nothing more was bought: over the limit.\n"},
      {"over the limit.", "Nothing more was bought: over the limit.\n"},
      {"over the limit!", "Nothing more was bought: over the limit!\n"},
  };
  // Queues all answers first; the second loop uses them up in the same order, so both have to walk
  // the same rows.
  for (const Case& c : cases) {
    server.onTool("backlinks", charged(R"({"target":"a.com","results":{},"purchase_refused":)"
                                       R"({"message":)" +
                                           json::quote(c.given) + "}}",
                                       0));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Naming a view keeps each run to one call and so to one queued answer.
    Outcome o = run({"backlinks", "a.com", "--view", "summary"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
    EXPECT_FALSE(testing::lineEndsInTwoStops(o.err)) << o.err;
  }
}

TEST_F(BacklinksCommand, NoDisavowFileIsAFailureEvenUnderQuiet) {
  const std::string unread =
      "No disavow file: your saved Disavow and Keep choices could not be read just now; try "
      "again in a minute.";
  // Each row is a different way to end up without a usable file. In the first a file does arrive,
  // but the saved choices could not be read, so it is held back.
  struct Case {
    std::string name, answer, message;
  } cases[] = {
      {"choices unreadable",
       R"({"results":{},"audit":{"decisions_unavailable":true,"disavow_file":"domain:a.b\n"}})",
       unread},
      {"audit not stored",
       R"({"results":{"audit":{"status":"NOT_STORED","message":"The audit is not bought yet."}}})",
       "No disavow file: The audit is not bought yet."},
      {"audit entry without a message", R"({"results":{"audit":{"status":"NOT_STORED"}}})",
       "No disavow file: the audit list is not stored yet."},
      {"no audit entry", R"({"results":{}})", "No disavow file: the audit list is not stored yet."},
  };
  // Each case runs twice (plain, then --quiet), so the answers are served in this order.
  for (const Case& c : cases) {
    server.onTool("backlinks", charged(c.answer, 0));
    server.onTool("backlinks", charged(c.answer, 0));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // --quiet removes the progress line and nothing else; the reason for the failure is still
    // printed.
    for (bool quiet : {false, true}) {
      std::vector<std::string> words = {"backlinks", "a.com", "--view", "audit", "--disavow"};
      if (quiet) words.push_back("--quiet");
      Outcome o = run(words, "", false);
      // The call itself succeeded; the failure comes from the reason the renderer left behind.
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err,
                std::string(quiet ? "" : "Running backlinks ...\n") + "error: " + c.message + "\n");
    }
  }
}

TEST_F(BacklinksCommand, AnEmptyDisavowFileByRightIsASuccess) {
  // The file is present and empty, unlike the rows above where it is absent or held back.
  server.onTool("backlinks", charged(R"({"results":{},"audit":{"disavow_file":""}})", 0));
  Outcome o = run({"backlinks", "a.com", "--view", "audit", "--disavow"}, "", false);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // The note goes to standard error, so a redirected file stays empty while the user still learns
  // why.
  EXPECT_NE(o.err.find("No disavow file: no site is in it (no toxic site, none marked Disavow).\n"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace tessolvane
