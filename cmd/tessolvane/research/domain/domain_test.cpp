// domain and gap through the whole program: refusals before anything is sent, the arguments of
// domain_overview, the stored-answer option, and the gap against one or several competitors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "cmd/tessolvane/testing/streams.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

// The schema decides how older answers are handled: this one lists allow_older, so the program may
// send it.
constexpr std::string_view offeringSchema =
    R"({"type":"object","properties":{"target":{"type":"string"},)"
    R"("allow_older":{"type":"boolean"},"idempotency_key":{"type":"string"}}})";
// Lacks allow_older, for the case of a server that does not offer older answers.
constexpr std::string_view plainSchema =
    R"({"type":"object","properties":{"target":{"type":"string"}}})";
// Declares the competitors and keywords as arrays, so even a single competitor is expected to
// arrive as a list.
constexpr std::string_view gapSchema =
    R"({"type":"object","properties":{"target_domain":{"type":"string"},)"
    R"("competitor_domains":{"type":"array","items":{"type":"string"}},)"
    R"("keywords":{"type":"array","items":{"type":"string"}},"country":{"type":"string"}}})";

// A domain_overview answer that charged `cost` credits, naming its target.
standin::Answer overviewAnswer(std::string_view target, int cost) {
  // The same JSON is used twice, once quoted as the text content and once as structured content.
  // The doubled braces are literal braces to fmt. The cost fills both credit fields, so a cost of
  // 50 also reads as 50 charged by this call.
  const std::string data = fmt::format(R"({{"target":"{}"}})", target);
  return standin::Answer::result(
      fmt::format(R"({{"content":[{{"type":"text","text":{}}}],"structuredContent":{},)"
                  R"("_meta":{{"tessolvane/credits":{{"original_outcome_cost":{},)"
                  R"("credits_charged_this_call":{},"replayed":false}}}}}})",
                  json::quote(data), data, cost, cost));
}

// A tool result marked as an error, with its details as JSON inside the text. The tests expect
// exit code 1 and the message "out of credits" from it.
standin::Answer failedAnswer() {
  return standin::Answer::result(R"({"isError":true,"content":[{"type":"text","text":)"
                                 R"("{\"code\":\"NO_CREDITS\",\"error\":\"out of credits\"}"}]})");
}

// Gives each test a key and a server that offers both tools, then runs whole commands and inspects
// the requests they left. By default domain_overview succeeds at 50 credits; a test that needs
// other answers gives them with onTool, and they are served in the order given.
class DomainCommand : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    catalogue(offeringSchema);
  }

  // Can be called again inside a test to swap the schema of domain_overview after SetUp has run.
  void catalogue(std::string_view overviewSchema) {
    server.setCatalogue({
        {"domain_overview", "", std::string(overviewSchema), overviewAnswer("x", 50)},
        {"competitor_gap_extractor", "", std::string(gapSchema),
         standin::Answer::toolJSON(R"({"rows":[]})")},
    });
  }

  // The arguments of each tool call, compact, without the idempotency key the road adds.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const standin::Recorded& r : server.calls("tools/call")) {
      auto doc = json::parse(r.body);
      // An unreadable body is kept as "?", so the number of entries still equals the number of
      // calls.
      if (!doc) {
        out.push_back("?");
        continue;
      }
      // A copy, because the parsed document is held through const pointers and the key has to be
      // erased from it.
      json::Value args = *doc->get("params")->get("arguments");
      args.erase("idempotency_key");
      out.push_back(json::write(args));
    }
    return out;
  }

  // Expects a usage refusal in the JSON form with nothing sent.
  void expectRefused(std::vector<std::string> words, const std::string& message) {
    SCOPED_TRACE(message);
    // In JSON form the error is a document on standard output, so its type and message can be
    // compared exactly. The words are taken by value to allow this addition.
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 2);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc) << o.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), message);
    // Not even a connection may have been opened.
    EXPECT_TRUE(server.requests().empty());
    // If the check above failed, the leftover requests would make the next case in the loop fail
    // too.
    server.clearRequests();
  }
};

TEST_F(DomainCommand, RefusalsSendNothing) {
  // Shared by two cases. The second also combines --stored with --refresh, which shows that the
  // number of domains is checked first.
  const std::string one = "domain needs exactly one domain; see: tessolvane domain --help";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // The credit cases trace the estimates: 100 for an overview against 90, 15 for ads against 10,
  // and two gaps at 50 each against 90. Either gap alone would have fitted under that cap, so the
  // last case depends on the sum.
  const Case cases[] = {
      {{"domain"}, one},
      {{"domain", "a.com", "b.com", "--stored", "--refresh"}, one},
      {{"domain", "a.com", "--stored", "--refresh"},
       "--stored and --refresh cannot be used together"},
      {{"domain", "a.com", "--view", "keywords", "--compare-to", "me.com"},
       "--compare-to is the keyword gap view; it cannot be combined with --view keywords (leave "
       "--view out)"},
      {{"domain", "a.com", "--view", " top-pages ", "--compare-to", "me.com"},
       "--compare-to is the keyword gap view; it cannot be combined with --view top_pages (leave "
       "--view out)"},
      {{"domain", "a.com", "--limit", "-1"}, "--limit must be a whole number"},
      {{"domain", "a.com", "--limit", "1.5"}, "--limit must be a whole number"},
      {{"domain", "a.com", "--limit", ""}, "--limit must be a whole number"},
      {{"domain", "a.com", "--offset", " 5"}, "--offset must be a whole number"},
      {{"domain", "a.com", "--max-credits", "90"},
       "--max-credits 90 would be exceeded: this can cost up to 100 credits; nothing was spent"},
      {{"domain", "a.com", "--view", "ads", "--max-credits", "10"},
       "--max-credits 10 would be exceeded: this can cost up to 15 credits; nothing was spent"},
      {{"gap"}, "gap needs your domain; see: tessolvane gap --help"},
      {{"gap", "keywords=crm"}, "gap needs your domain; see: tessolvane gap --help"},
      {{"gap", "me.com"},
       "gap needs a competitor: tessolvane gap me.com competitor.com (or "
       "competitor_domains=competitor.com)"},
      {{"gap", "me.com", "competitor_domains=, ,"},
       "gap needs a competitor: tessolvane gap me.com competitor.com (or "
       "competitor_domains=competitor.com)"},
      {{"gap", "me.com", "rival.com", "country=GB", "foo=1", "bar=2"},
       "foo applies to a compare on your keywords (keywords=...); the keyword gap takes only "
       "country and language"},
      {{"gap", "me.com", "rival.com", "other.com", "--max-credits", "90"},
       "--max-credits 90 would be exceeded: the gap against 2 competitors can cost up to 100 "
       "credits; nothing was spent"},
  };
  for (const Case& c : cases) expectRefused(c.words, c.message);
}

TEST_F(DomainCommand, SendsOnlyWhatTheUserGave) {
  // The whole argument object is compared, so a default that slipped in would fail the case.
  struct Case {
    std::vector<std::string> words;
    std::string arguments;
  };
  // Covers the edges of what is passed on: blanks are trimmed, hyphens become underscores in
  // country, language and view, limit 0 is kept and offset 5000 is not capped. A cap of 50 admits
  // an estimate of exactly 50, and google_checks fits under a cap of 1.
  const Case cases[] = {
      {{"domain", " example.com "}, R"({"target":"example.com"})"},
      {{"domain", "example.com", "--country", " gb ", "--language", "pt-BR", "--view", "top-pages",
        "--limit", "0", "--offset", "5000", "--refresh"},
       R"({"country":"gb","language":"pt_BR","limit":0,"offset":5000,"refresh":true,)"
       R"("target":"example.com","view":"top_pages"})"},
      {{"domain", "rival.com", "--view", "overview", "--compare-to", " me.com "},
       R"({"compare_to":"me.com","target":"rival.com","view":"keyword_gap"})"},
      {{"domain", "rival.com", "--view", "gap", "--compare-to", "me.com", "--max-credits", "50"},
       R"({"compare_to":"me.com","target":"rival.com","view":"keyword_gap"})"},
      {{"domain", "rival.com", "--view", "google-checks", "--max-credits", "1"},
       R"({"target":"rival.com","view":"google_checks"})"},
      // --stored never charges, and takes an older kept answer where the tool offers one.
      {{"domain", "rival.com", "--stored", "--max-credits", "1"},
       R"({"allow_older":true,"measure":false,"target":"rival.com"})"},
      {{"domain", "rival.com", "--allow-older"}, R"({"allow_older":true,"target":"rival.com"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    // An assertion that stops the test, since the next line indexes the first call.
    ASSERT_EQ(sent(), std::vector<std::string>{c.arguments});
    EXPECT_EQ(server.calls("tools/call")[0].tool, "domain_overview");
    server.clearRequests();
  }
}

TEST_F(DomainCommand, OlderAnswersWhereTheToolDoesNotOfferThem) {
  // The two options differ when the tool has no allow_older: --stored simply leaves it out and
  // goes on, while an explicit --allow-older is refused.
  catalogue(plainSchema);
  Outcome stored = run({"domain", "rival.com", "--stored", "--json"});
  EXPECT_EQ(stored.code, 0) << stored.out;
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"measure":false,"target":"rival.com"})"});
  server.clearRequests();

  Outcome older = run({"domain", "rival.com", "--allow-older", "--json"});
  EXPECT_EQ(older.code, 2);
  auto doc = json::parse(older.out);
  ASSERT_TRUE(doc) << older.out;
  EXPECT_EQ(doc->get("error")->get("message")->text(),
            "--allow-older: this server does not offer older kept answers for domain_overview "
            "yet; nothing was sent or spent. Run without --allow-older");
  // The catalogue had to be read to learn what the tool offers, so this refusal comes after
  // connecting but before any tool call.
  EXPECT_EQ(server.calls("tools/list").size(), 1u);
  EXPECT_TRUE(server.calls("tools/call").empty());
}

TEST_F(DomainCommand, GapSendsOneKeywordGapPerCompetitor) {
  // One argument object is expected per competitor, in the order of the calls.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> arguments;
  };
  // The flag form --country GB and the word language=de must have the same effect. An empty
  // country= is overridden by the later country=uk-x, which arrives as uk_x.
  const Case cases[] = {
      // A comma in a positional word is part of the one competitor.
      {{"gap", "me.com", "a.com,b.com"},
       {R"({"compare_to":"me.com","target":"a.com,b.com","view":"keyword_gap"})"}},
      // Positional competitors first, then those of competitor_domains, in order.
      {{"gap", "me.com", "competitor_domains= x.com,, y.com", "z.com", "--country", "GB",
        "language=de"},
       {R"({"compare_to":"me.com","country":"GB","language":"de","target":"z.com",)"
        R"("view":"keyword_gap"})",
        R"({"compare_to":"me.com","country":"GB","language":"de","target":"x.com",)"
        R"("view":"keyword_gap"})",
        R"({"compare_to":"me.com","country":"GB","language":"de","target":"y.com",)"
        R"("view":"keyword_gap"})"}},
      {{"gap", "me.com", "rival.com", "country=", "country=uk-x"},
       {R"({"compare_to":"me.com","country":"uk_x","target":"rival.com","view":"keyword_gap"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::vector<std::string> words = c.words;
    words.push_back("--quiet");
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_EQ(sent(), c.arguments);
    for (const standin::Recorded& r : server.calls("tools/call")) {
      EXPECT_EQ(r.tool, "domain_overview");
    }
    server.clearRequests();
  }
}

TEST_F(DomainCommand, GapWithKeywordsGoesToTheCompareTool) {
  // The two keywords are typed apart, with a flag between them, and must still be joined into one
  // list in typed order.
  Outcome o = run({"gap", "me.com", "rival.com", "keywords=crm", "--country", "GB",
                   "keywords=crm tools", "--json"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  ASSERT_EQ(server.calls("tools/call").size(), 1u);
  EXPECT_EQ(server.calls("tools/call")[0].tool, "competitor_gap_extractor");
  EXPECT_EQ(sent().front(),
            R"({"competitor_domains":["rival.com"],"country":"GB","keywords":["crm",)"
            R"("crm tools"],"target_domain":"me.com"})");
  server.clearRequests();

  // --input without a positional word: no target_domain.
  Outcome in = run({"gap", "--input", "-", "--json"},
                   R"({"competitor_domains":["rival.com"],"keywords":["crm"]})");
  EXPECT_EQ(in.code, 0) << in.out << in.err;
  ASSERT_EQ(server.calls("tools/call").size(), 1u);
  EXPECT_EQ(sent().front(), R"({"competitor_domains":["rival.com"],"keywords":["crm"]})");
}

// Gives an empty string when the body does not parse or has no key, so a missing key shows as a
// plain mismatch.
std::string sentKey(const standin::Recorded& r) {
  auto doc = json::parse(r.body);
  const json::Value* key =
      doc ? doc->get("params")->get("arguments")->get("idempotency_key") : nullptr;
  return key ? key->text() : std::string();
}

TEST_F(DomainCommand, GapAgainstSeveralCompetitorsInJSON) {
  // Served in turn: a.com costs 50 credits and b.com none.
  server.onTool("domain_overview", overviewAnswer("a.com", 50));
  server.onTool("domain_overview", overviewAnswer("b.com", 0));
  Outcome o = run({"gap", "me.com", "a.com", "b.com", "--idempotency-key", "K", "--json"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  auto calls = server.calls("tools/call");
  ASSERT_EQ(calls.size(), 2u);
  // The typed key K is numbered by competitor, because each one is a separate call.
  EXPECT_EQ(sentKey(calls[0]), "K-1");
  EXPECT_EQ(sentKey(calls[1]), "K-2");
  // Each competitor connects and reads the catalogue on its own.
  EXPECT_EQ(server.calls("initialize").size(), 2u);

  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc) << o.out;
  EXPECT_EQ(doc->get("ok")->boolean(), true);
  EXPECT_EQ(doc->get("target")->text(), "me.com");
  // Each element is the full document that domain would print for that competitor, with tool,
  // arguments, data and credits, not just the data.
  const json::Value* gaps = doc->get("gaps");
  ASSERT_TRUE(gaps && gaps->isArray());
  ASSERT_EQ(gaps->size(), 2u);
  EXPECT_EQ(gaps->items()[0].get("data")->get("target")->text(), "a.com");
  EXPECT_EQ(gaps->items()[0].get("credits_charged_this_call")->text(), "50");
  EXPECT_EQ(gaps->items()[1].get("arguments")->get("target")->text(), "b.com");
  EXPECT_EQ(gaps->items()[1].get("tool")->text(), "domain_overview");
}

TEST_F(DomainCommand, GapKeysThatWouldPassTheLimitAreRefusedBeforeAnyCall) {
  // For n = 2 this gives gap me.com c1.com c2.com.
  auto competitors = [](int n) {
    std::vector<std::string> words = {"gap", "me.com"};
    for (int i = 1; i <= n; ++i) words.push_back(fmt::format("c{}.com", i));
    return words;
  };
  // Walks the limit of 256 from both sides. One competitor adds no suffix, so 256 passes. Two add
  // 2 characters: 254 makes 256 and passes, 255 makes 257. Ten add 3 for "-10": 253 passes and 254
  // does not.
  struct Case {
    int competitors;
    size_t keyLength;
    std::string message;  // empty: accepted
  } cases[] = {
      {1, 256, ""},
      {2, 254, ""},
      {2, 255,
       "--idempotency-key must be 1-254 characters for a gap against 2 competitors: each "
       "competitor's call adds \"-1\" to \"-2\" to it, and a key is at most 256 characters"},
      {10, 253, ""},
      {10, 254,
       "--idempotency-key must be 1-253 characters for a gap against 10 competitors: each "
       "competitor's call adds \"-1\" to \"-10\" to it, and a key is at most 256 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} competitors, key of {}", c.competitors, c.keyLength));
    const std::string key(c.keyLength, 'k');
    std::vector<std::string> words = competitors(c.competitors);
    words.insert(words.end(), {"--idempotency-key", key});
    server.clearRequests();
    // A refused case is run twice, first for the text form with its usage hint and then through
    // expectRefused for the JSON form.
    if (!c.message.empty()) {
      Outcome text = run(words);
      EXPECT_EQ(text.code, 2);
      EXPECT_TRUE(text.err.starts_with("error: " + c.message + "\nhint: usage: tessolvane gap "))
          << text.err;
      EXPECT_TRUE(server.requests().empty());
      expectRefused(words, c.message);
      continue;
    }
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.err;
    auto calls = server.calls("tools/call");
    ASSERT_EQ(calls.size(), static_cast<size_t>(c.competitors));
    for (int i = 0; i < c.competitors; ++i) {
      // A lone competitor keeps the key as typed; otherwise the number counts from 1, in call
      // order.
      const std::string want = c.competitors == 1 ? key : fmt::format("{}-{}", key, i + 1);
      EXPECT_EQ(sentKey(calls[static_cast<size_t>(i)]), want);
      EXPECT_LE(sentKey(calls[static_cast<size_t>(i)]).size(), 256u);
    }
  }
}

TEST_F(DomainCommand, GapAgainstOneCompetitorPrintsWhatDomainPrints) {
  Outcome viaDomain =
      run({"domain", "a.com", "--compare-to", "me.com", "--idempotency-key", "K", "--json"});
  ASSERT_EQ(viaDomain.code, 0) << viaDomain.out;
  EXPECT_EQ(sentKey(server.calls("tools/call")[0]), "K");
  server.clearRequests();

  // gap me.com a.com swaps the roles: the competitor becomes the target of domain and the user's
  // own domain goes to --compare-to. Both runs carry the unsuffixed key K, and their output must
  // match byte for byte.
  Outcome viaGap = run({"gap", "me.com", "a.com", "--idempotency-key", "K", "--json"});
  ASSERT_EQ(viaGap.code, 0) << viaGap.out;
  EXPECT_EQ(sentKey(server.calls("tools/call")[0]), "K");
  EXPECT_EQ(viaGap.out, viaDomain.out);
}

TEST_F(DomainCommand, GapStopsAtTheFirstFailingCompetitor) {
  // The first competitor succeeds and the second fails, so the third must never be asked: two
  // calls, not three.
  server.onTool("domain_overview", overviewAnswer("a.com", 50));
  server.onTool("domain_overview", failedAnswer());
  Outcome o = run({"gap", "me.com", "a.com", "b.com", "c.com", "--json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(server.calls("tools/call").size(), 2u);
  // The gap document with the answers gathered so far, then the failure document.
  auto first = json::parseFirst(o.out);
  ASSERT_TRUE(first) << o.out;
  // Says that more text follows the first document, which is the failure document read below.
  EXPECT_TRUE(first->trailing);
  const json::Value& gap = first->value;
  EXPECT_EQ(gap.get("ok")->boolean(), false);
  // The failing competitor adds nothing to gaps; what was paid for before it is still delivered.
  ASSERT_EQ(gap.get("gaps")->size(), 1u);
  EXPECT_EQ(gap.get("gaps")->items()[0].get("data")->get("target")->text(), "a.com");
  // Parsing resumes right where the first document ended.
  auto failure = json::parse(std::string_view(o.out).substr(first->consumed));
  ASSERT_TRUE(failure) << o.out;
  EXPECT_EQ(failure->get("ok")->boolean(), false);
  EXPECT_EQ(failure->get("error")->get("message")->text(), "out of credits");
}

TEST_F(DomainCommand, TheServicesSentencesGetOneFullStop) {
  // The same sentence is expected in two forms: shown starts with a capital letter and stands in
  // the result, while bought keeps the service's lower case and follows a prefix in the error
  // stream. A full stop is added only where the sentence has no ending, so one that ends in an
  // ellipsis gets none.
  struct Case {
    std::string given, shown, bought;
  } cases[] = {
      {"labs has no competitors here", "Labs has no competitors here.",
       "labs has no competitors here."},
      {"labs has no competitors here.", "Labs has no competitors here.",
       "labs has no competitors here."},
      {"labs has none here\u2026", "Labs has none here\u2026", "labs has none here\u2026"},
  };
  // Puts the sentence in two places, as the message of an empty competitors view and as the reason
  // of a refused purchase, so that one run prints both forms.
  auto answer = [](const std::string& target, const Case& c) {
    return standin::Answer::toolJSON(
        R"({"target":")" + target + R"(","results":{"competitors":{"status":"NO_DATA",)" +
        R"("message":)" + json::quote(c.given) + R"(}},"purchase_refused":{"message":)" +
        json::quote(c.given) + "}}");
  };
  // domain once, then gap against two competitors, for each case.
  for (const Case& c : cases) {
    // Three answers per case: one for domain and two for the gap. They are all queued before the
    // first run, so the loop below must make its calls in this same order.
    server.onTool("domain_overview", answer("a.com", c));
    server.onTool("domain_overview", answer("a.com", c));
    server.onTool("domain_overview", answer("b.com", c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Outcome domain = run({"domain", "a.com", "--view", "competitors"});
    EXPECT_EQ(domain.code, 0) << domain.err;
    // Compared whole, so a second full stop or an extra line in the result would fail.
    EXPECT_EQ(domain.out, "\na.com \u2014 Organic competitors (most shared keywords first)\n  " +
                              c.shown + "\n");
    EXPECT_NE(domain.err.find("Nothing more was bought: " + c.bought + "\n"), std::string::npos)
        << domain.err;

    // The answer decides what is printed: it holds a competitors view, so that heading appears
    // although a gap was asked for.
    Outcome gap = run({"gap", "me.com", "a.com", "b.com"});
    EXPECT_EQ(gap.code, 0) << gap.err;
    EXPECT_NE(gap.out.find("\nb.com \u2014 Organic competitors"), std::string::npos) << gap.out;
    // All four streams are searched, because the sentence reaches both the result and the notices.
    for (const std::string& text : {domain.out, domain.err, gap.out, gap.err}) {
      EXPECT_FALSE(testing::lineEndsInTwoStops(text)) << text;
    }
  }
}

TEST_F(DomainCommand, GapInTextSumsTheCredits) {
  server.onTool("domain_overview", overviewAnswer("a.com", 50));
  server.onTool("domain_overview", overviewAnswer("b.com", 40));
  Outcome o = run({"gap", "me.com", "a.com", "b.com"});
  EXPECT_EQ(o.code, 0) << o.err;
  // 50 and 40 are summed into one closing line instead of a line per competitor.
  EXPECT_TRUE(o.err.ends_with("Credits used: 90 (2 calls)\n")) << o.err;
  // The newline in the pattern matters: it matches the line of a single call, which must not
  // appear beside the sum.
  EXPECT_EQ(o.err.find("Credits used: 50\n"), std::string::npos) << o.err;
}

TEST_F(DomainCommand, GapInTextCountsTheCallsMadeBeforeAFailure) {
  // The second call fails, and the total must still be printed, counting only the call that
  // succeeded.
  server.onTool("domain_overview", overviewAnswer("a.com", 50));
  server.onTool("domain_overview", failedAnswer());
  Outcome failed = run({"gap", "me.com", "a.com", "b.com"});
  EXPECT_EQ(failed.code, 1);
  const size_t line = failed.err.find("Credits used: 50 (1 calls)\n");
  ASSERT_NE(line, std::string::npos) << failed.err;
  // The search starts at the position of the total, so it passes only if the error message comes
  // after it.
  EXPECT_NE(failed.err.find("out of credits", line), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace tessolvane
