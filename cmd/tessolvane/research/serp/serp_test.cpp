// serp, suggest and markets through the whole program, against the stand-in of the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/testing/probe_env.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

// Runs the serp, suggest and markets commands in process against a local server and checks exit
// codes, printed output and the tool calls that arrive. Each fixture owns a server with three
// canned tools and an environment that captures both output streams. A test may first change the
// variables or a tool's answer, then calls run() once and reads the streams and the recorded
// requests. Neither the requests nor the output are cleared between runs, so every command line
// gets a fixture of its own.
struct Research {
  standin::Server srv;
  testing::ProbeEnv p;

  Research() {
    p.vars["TESSOLVANE_API_KEY"] = "tk_test";
    // A directory that should not exist keeps settings saved on the developer's machine out of the
    // result.
    p.vars["TESSOLVANE_CONFIG_DIR"] = "/nonexistent/tessolvane-serp-test";
    // The sleep returns at once with the context's state, so a wait inside the program takes no
    // time but a cancelled context is still reported.
    p.e.sleep = [](const base::Context& ctx, base::Duration) { return ctx.err(); };
    const std::string schema = R"({"type":"object","properties":{}})";
    // The schemas declare no properties, so the argument checks seen in these tests do not come
    // from them. The answers hold just enough for the text renderings to be compared whole.
    srv.setCatalogue({
        {"google_serp_scrape", "", schema,
         standin::Answer::toolJSON(R"({"query":"best running shoes","country":"GB",)"
                                   R"("language":"en","items":[{"position":1,)"
                                   R"("url":"https://a.example/","title":"A"}]})")},
        {"google_suggest_harvest", "", schema,
         standin::Answer::toolJSON(
             R"({"seed_keyword":"crm","suggestions":[{"keyword":"crm software"}]})")},
        {"serp_markets", "", schema,
         standin::Answer::toolJSON(
             R"({"devices":["desktop"],"markets":[{"country":"GB","language":"en"}]})")},
    });
  }

  // Appends the server's address after the command's own words and returns the exit code. The
  // address is known only once srv has started, so the case tables cannot contain it.
  int run(std::vector<std::string> words) {
    words.push_back("--base-url");
    words.push_back(srv.url());
    return p.run(words, commandTable());
  }

  // The arguments of the one tool call, compact.
  std::string sent() const {
    // A wrong number of calls comes back as text, for example "calls: 0", so the caller's
    // comparison fails with the reason in its message.
    auto calls = srv.calls("tools/call");
    if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
    auto doc = json::parse(calls[0].body);
    return doc ? json::write(*doc->get("params")->get("arguments")) : "?";
  }
};

// Refused command lines must end with exit code 2 and an exact message, before any request leaves
// the program. The messages are compared whole, so a change of wording in the commands has to be
// repeated here.
TEST(SerpCommands, RefusalsSendNothing) {
  const std::string isoHint = "Use a two-letter ISO 3166-1 country code such as GB, US or DE.";
  struct Case {
    std::vector<std::string> words;
    std::string message;
    // Empty means that the error object must carry no code, or an empty one. The two --device rows
    // are the ones that set it.
    std::string code = "";
  };
  // The rows also fix how input is cleaned before it is judged: a query of two spaces counts as
  // none, " xx " is quoted back trimmed, and FRESH clashes with --stored-only just as fresh would.
  // Depths 0 and 101 sit just outside the allowed range of 1 to 100.
  const Case cases[] = {
      {{"serp", "  ", "--country", "GB"},
       "serp needs a query, e.g. tessolvane serp \"best running shoes\" --country GB"},
      {{"serp", "shoes"},
       "serp needs --country, a two-letter market such as GB, US or DE, or --country auto to let "
       "the server choose its only market (results differ per country; list them with: "
       "tessolvane markets)"},
      {{"serp", "shoes", "--country", " "},
       "serp needs --country, a two-letter market such as GB, US or DE, or --country auto to let "
       "the server choose its only market (results differ per country; list them with: "
       "tessolvane markets)"},
      {{"serp", "shoes", "--country", "uk"},
       "--country \"uk\": country UK is not a country code: the United Kingdom is GB. UK is not "
       "an ISO 3166-1 code: the United Kingdom is GB. " +
           isoHint},
      {{"serp", "shoes", "--country", "ZZ"},
       "--country \"ZZ\": country ZZ is not a recognised country code. " + isoHint},
      {{"serp", "shoes", "--country", "GBR"},
       "--country \"GBR\": country must be a two-letter country code. " + isoHint},
      {{"serp", "shoes", "--country", "GB", "--language", " xx "},
       "--language \"xx\" is not a known language code (examples: en, de, fr, pt-BR)"},
      {{"serp", "shoes", "--country", "GB", "--depth", "0"}, "--depth must be between 1 and 100"},
      {{"serp", "shoes", "--country", "GB", "--depth", "101"}, "--depth must be between 1 and 100"},
      {{"serp", "shoes", "--country", "GB", "--depth", "ten"},
       "--depth must be an integer, got \"ten\""},
      {{"serp", "shoes", "--country", "GB", "--freshness", "daily"},
       "--freshness must be standard or fresh"},
      {{"serp", "shoes", "--country", "GB", "--freshness", "FRESH", "--stored-only"},
       "--stored-only reads the stored copy: it cannot be combined with --freshness fresh"},
      {{"serp", "shoes", "--country", "GB", "--device", "mobile"},
       "--device mobile: Google mobile results are not available yet; searches run as desktop. "
       "Leave out --device. Nothing was sent or charged.",
       "DEVICE_UNSUPPORTED"},
      {{"serp", "shoes", "--country", "GB", "--device", "Tablet"},
       "--device \"Tablet\": only desktop is supported (mobile results are not available yet). "
       "Leave out --device. Nothing was sent or charged.",
       "DEVICE_UNSUPPORTED"},
      {{"suggest"}, "suggest needs a seed keyword, e.g. tessolvane suggest \"running shoes\""},
      {{"suggest", "crm", "--country", "uk"},
       "--country \"uk\": country UK is not a country code: the United Kingdom is GB. UK is not "
       "an ISO 3166-1 code: the United Kingdom is GB. " +
           isoHint},
      {{"suggest", "crm", "--language", "english"},
       "--language \"english\" is not a known language code (examples: en, de, fr, pt-BR)"},
      {{"markets", "GB"}, "markets takes no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    Research r;
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    EXPECT_EQ(r.run(words), 2);
    // The list covers every request, not just tool calls, so even fetching the tool catalogue
    // would fail the case.
    EXPECT_TRUE(r.srv.requests().empty());
    auto doc = json::parse(r.p.out.str());
    // An assertion that stops the test, because doc is dereferenced right below.
    ASSERT_TRUE(doc) << r.p.out.str();
    const json::Value* err = doc->get("error");
    EXPECT_EQ(err->get("type")->text(), "usage_error");
    EXPECT_EQ(err->get("message")->text(), c.message);
    const json::Value* code = err->get("code");
    EXPECT_EQ(code ? code->text() : "", c.code);
    EXPECT_EQ(doc->get("exit_code")->text(), "2");
  }
}

// Accepted command lines must produce exactly one tool call whose arguments hold what was typed,
// cleaned up, and nothing filled in by default. A plain serp therefore sends no depth, language,
// device or freshness.
TEST(SerpCommands, SendsOnlyWhatTheUserGave) {
  struct Case {
    std::vector<std::string> words;
    std::string tool;
    std::string arguments;
  };
  // Some options are accepted but leave no argument behind: --country auto, --device desktop and a
  // blank --location. Others are normalised, so gb is sent as GB and " best", "running", "shoes "
  // become one keyword. XK and AN pass although neither is a currently assigned ISO 3166-1 code.
  // The typed text travels as keyword for serp but as seed for suggest, where the country is
  // optional.
  const Case cases[] = {
      {{"serp", "best running shoes", "--country", "GB"},
       "google_serp_scrape",
       R"({"country":"GB","keyword":"best running shoes"})"},
      {{"serp", "hotels in paris", "--country", "FR", "--language", "en", "--depth", "30"},
       "google_serp_scrape",
       R"({"country":"FR","depth":30,"keyword":"hotels in paris","language":"en"})"},
      {{"serp", " best", "running", "shoes ", "--country", "gb", "--depth", "100"},
       "google_serp_scrape",
       R"({"country":"GB","depth":100,"keyword":"best running shoes"})"},
      {{"serp", "shoes", "--country", " AUTO ", "--device", " Desktop"},
       "google_serp_scrape",
       R"({"keyword":"shoes"})"},
      {{"serp", "shoes", "--country", "XK", "--freshness", " FRESH ", "--exact-query"},
       "google_serp_scrape",
       R"({"country":"XK","exact_query":true,"freshness":"fresh","keyword":"shoes"})"},
      {{"serp", "shoes", "--country", "AN", "--stored-only", "--location", "  Manchester  "},
       "google_serp_scrape",
       R"({"country":"AN","keyword":"shoes","location":"Manchester","stored_only":true})"},
      {{"serp", "shoes", "--country", "GB", "--freshness", "standard", "--stored-only",
        "--location", " "},
       "google_serp_scrape",
       R"({"country":"GB","freshness":"standard","keyword":"shoes","stored_only":true})"},
      {{"suggest", "running shoes", "--country", "GB"},
       "google_suggest_harvest",
       R"({"country":"GB","seed":"running shoes"})"},
      {{"suggest", "crm"}, "google_suggest_harvest", R"({"seed":"crm"})"},
      {{"suggest", "crm", "--recursive", "--language", "pt-BR", "--country", "auto"},
       "google_suggest_harvest",
       R"({"language":"pt-BR","recursive":true,"seed":"crm"})"},
      {{"markets"}, "serp_markets", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Research r;
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    EXPECT_EQ(r.run(words), 0) << r.p.out.str();
    auto calls = r.srv.calls("tools/call");
    // Stops the test on a wrong count, since calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, c.tool);
    // A comparison of text, so key order matters: the expected strings list their keys
    // alphabetically.
    EXPECT_EQ(r.sent(), c.arguments);
    EXPECT_EQ(calls[0].header("X-API-Key"), "tk_test");
  }
}

// Successful answers in text form. The result goes to standard output and the progress line to
// standard error, so piped output holds the result alone.
TEST(SerpCommands, TextRenderingsAndTheirFooters) {
  Research r;
  EXPECT_EQ(r.run({"serp", "best running shoes", "--country", "GB", "--json=false"}), 0);
  EXPECT_EQ(r.p.out.str(),
            "Google results for \"best running shoes\" [GB/en]: 1\n"
            "  1. A\n"
            "     https://a.example/\n");
  EXPECT_EQ(r.p.err.str(), "Running google_serp_scrape ...\n");

  Research s;
  EXPECT_EQ(s.run({"suggest", "crm", "--json=false", "--quiet"}), 0);
  EXPECT_EQ(s.p.out.str(), "1 suggestions for \"crm\"\n  crm software\n");
  // With --quiet the progress line that the serp run printed is gone.
  EXPECT_EQ(s.p.err.str(), "");

  Research m;
  EXPECT_EQ(m.run({"markets", "--json=false"}), 0);
  EXPECT_EQ(m.p.out.str(),
            "Supported search markets (1), devices: desktop\n"
            "  GB  en\n"
            "Use a code as --country CC; --language picks another result language.\n");
}

// When an answer lacks the shape a renderer expects, the command still succeeds and prints the
// answer itself, indented. The rows cover a member of the wrong type, a missing member, a list
// where an object belongs, and an empty list of markets.
TEST(SerpCommands, AnAnswerTheRendererCannotReadPrintsAsIndentedJSON) {
  struct Case {
    std::vector<std::string> words;
    std::string tool;
    std::string answer;
    std::string printed;
  };
  const Case cases[] = {
      {{"serp", "shoes", "--country", "GB"},
       "google_serp_scrape",
       R"({"query":"shoes","items":"none"})",
       "{\n  \"query\": \"shoes\",\n  \"items\": \"none\"\n}\n"},
      {{"serp", "shoes", "--country", "GB"},
       "google_serp_scrape",
       R"({"query":"shoes"})",
       "{\n  \"query\": \"shoes\"\n}\n"},
      {{"suggest", "crm"}, "google_suggest_harvest", R"([1,2])", "[\n  1,\n  2\n]\n"},
      {{"markets"},
       "serp_markets",
       R"({"devices":["desktop"],"markets":[]})",
       "{\n  \"devices\": [\n    \"desktop\"\n  ],\n  \"markets\": []\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Research r;
    // Takes the place of the canned answer from the fixture's constructor, so it has to come
    // before the run.
    r.srv.onTool(c.tool, standin::Answer::toolJSON(c.answer));
    std::vector<std::string> words = c.words;
    words.push_back("--json=false");
    EXPECT_EQ(r.run(words), 0);
    EXPECT_EQ(r.p.out.str(), c.printed);
  }
}

// The command line is valid, so exit code 3 can come only from the missing key and stays distinct
// from the 2 of a usage error. No request may go out without a key.
TEST(SerpCommands, MissingCredentialStopsBeforeAnyRequest) {
  Research r;
  r.p.vars.erase("TESSOLVANE_API_KEY");
  EXPECT_EQ(r.run({"serp", "shoes", "--country", "GB", "--json"}), 3);
  EXPECT_TRUE(r.srv.requests().empty());
}

}  // namespace
}  // namespace tessolvane
