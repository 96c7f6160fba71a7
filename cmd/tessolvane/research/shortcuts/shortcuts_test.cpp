// The shortcut commands, the etsy and project subcommands and credits through the whole program.
#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using standin::Answer;

class Shortcuts : public testing::ServiceTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, because the lines below write into the vars and server
    // that it provides.
    ServiceTest::SetUp();
    // Set here for the whole fixture, so no case has to pass a credential among its own words.
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    // The declared types matter as much as the names: days and limit are integers here, which is
    // why the word days=7 is expected to arrive as the number 7 and not as the text "7".
    const std::string strings =
        R"({"type":"object","properties":{"keyword":{"type":"string"},"topic":{"type":"string"},)"
        R"("country":{"type":"string"},"target_brand":{"type":"string"},)"
        R"("listing_id":{"type":"string"},"query":{"type":"string"},"kind":{"type":"string"},)"
        R"("project_id":{"type":"string"},"action":{"type":"string"},)"
        R"("days":{"type":"integer"},"limit":{"type":"integer"}}})";
    // The list arguments are declared as arrays, so even one word must arrive as a list:
    // index-check one.example is expected as {"urls":["one.example"]}. The country argument stays
    // a plain string beside them.
    const std::string lists =
        R"({"type":"object","properties":{"keywords":{"type":"array","items":{"type":"string"}},)"
        R"("urls":{"type":"array","items":{"type":"string"}},"country":{"type":"string"}}})";
    std::vector<standin::CatalogueTool> tools;
    // These four tools share the wide schema of strings, so it does not tell them apart. A mix-up
    // between two of them shows only in the tool name that sent() puts before the arguments.
    for (const char* name : {"content_brief_generator", "topic_research",
                             "ai_answer_visibility_tracker", "credit_history"}) {
      tools.push_back({name, "", strings, Answer::toolJSON(R"({"ok":1})")});
    }
    for (const char* name : {"keyword_clusters", "google_index_check", "serp_volatility_sensor"}) {
      tools.push_back({name, "", lists, Answer::toolJSON(R"({"ok":1})")});
    }
    // The Etsy and project tools take only their own arguments, so a wrong name is refused.
    const std::pair<const char*, std::string> groupTools[] = {
        {"etsy_keyword", schema({"keyword", "language"}, {}, {"related"})},
        {"etsy_listing", schema({"listing_id"}, {}, {"history_only"})},
        {"etsy_shop", schema({"shop"}, {}, {"history_only"})},
        {"etsy_keyword_products", schema({"keyword"})},
        {"etsy_browse", schema({"kind", "search"}, {"offset"})},
        {"etsy_market_search", schema({"query", "kind", "cursor"})},
        {"etsy_saved", schema({})},
        {"etsy_usage", schema({})},
        {"etsy_track", schema({"keyword", "label"})},
        {"etsy_untrack", schema({"keyword"})},
        {"etsy_tracking", schema({})},
        {"etsy_ranks", schema({"shop", "listing"}, {"days"})},
        {"projects_list", schema({}, {"limit"})},
        {"project_report", schema({"project_id", "country", "language"}, {"period_days"})},
        {"project_rank_report", schema({"project_id", "rank_status", "tag"}, {"period_days"})},
        {"project_ai_visibility_report", schema({"project_id", "engine"}, {"period_days"})},
        {"project_site_audit_schedule",
         schema({"project_id", "action", "seed_url"}, {"max_pages"}, {"check_external_links"})},
        {"project_site_audits_list", schema({"project_id"}, {"limit"})},
        {"project_site_audit_findings_list",
         schema({"project_id", "audit_id", "severity", "category"})},
    };
    for (const auto& [name, inputSchema] : groupTools) {
      tools.push_back({name, "", inputSchema, Answer::toolJSON(R"({"ok":1})")});
    }
    // The catalogue is handed over once, after the three loops have filled it. The vector is moved
    // from here and must not be read afterwards.
    server.setCatalogue(std::move(tools));
  }

  // An input schema of string, integer and boolean properties.
  static std::string schema(std::initializer_list<const char*> texts,
                            std::initializer_list<const char*> integers = {},
                            std::initializer_list<const char*> booleans = {}) {
    // Collects the property list across the three add calls below. The lambda holds it by
    // reference, so whether a comma is needed is decided from what earlier calls have already
    // written.
    std::string props;
    auto add = [&](std::initializer_list<const char*> names, const char* type) {
      for (const char* name : names) {
        // Doubled braces are fmt's escape for a literal brace. For the name offset and the type
        // integer, after an earlier property, this appends ,"offset":{"type":"integer"}; the first
        // property gets no comma.
        props += fmt::format(R"({}"{}":{{"type":"{}"}})", props.empty() ? "" : ",", name, type);
      }
    };
    add(texts, "string");
    add(integers, "integer");
    add(booleans, "boolean");
    // No fmt here, so the two closing braces are literal: one ends properties, the other the whole
    // object. Without any names the result is {"type":"object","properties":{}}, a tool that
    // declares no arguments.
    return R"({"type":"object","properties":{)" + props + "}}";
  }

  // The tool and arguments of the one tools/call, compact.
  std::string sent() const {
    // Counts tools/call requests only, so other requests the program makes on the way do not
    // disturb the result.
    auto calls = server.calls("tools/call");
    // A wrong count becomes text such as "calls: 0", which fails the caller's comparison with a
    // readable reason and keeps calls[0] from being read when there is none.
    if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
    auto doc = json::parse(calls[0].body);
    if (!doc) return "?";
    const json::Value* params = doc->get("params");
    // The wanted texts list their keys alphabetically, whatever order the words had: brief
    // "running shoes" country=GB is compared with country before keyword. A new case must follow
    // the same order and the compact spacing.
    return params->get("name")->text() + " " + json::write(*params->get("arguments"));
  }
};

// Covers the ways an argument can be given: positional, key=value, or a flag such as --country GB,
// which must give the same call as country=GB. It also fixes the defaults: project audit sends
// action "now" unless the user names another action, while project weekly calls the same tool
// without adding one. The word after etsy market is optional, and without it no query key is sent.
TEST_F(Shortcuts, SendThePositionalWordsAsTheirArgument) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"brief", "running shoes", "country=GB"},
       R"(content_brief_generator {"country":"GB","keyword":"running shoes"})"},
      {{"brief", "running shoes", "--country", "GB"},
       R"(content_brief_generator {"country":"GB","keyword":"running shoes"})"},
      {{"index-check", "https://a.example/1", "b.example", "c.example"},
       R"(google_index_check {"urls":["https://a.example/1","b.example","c.example"]})"},
      {{"index-check", "one.example"}, R"(google_index_check {"urls":["one.example"]})"},
      {{"volatility", "crm", "erp"}, R"(serp_volatility_sensor {"keywords":["crm","erp"]})"},
      // A capital before "=" makes a positional word: one more keyword.
      {{"clusters", "crm", "erp", "Country=GB"},
       R"(keyword_clusters {"keywords":["crm","erp","Country=GB"]})"},
      {{"aeo", "Acme", "query=best crm"},
       R"(ai_answer_visibility_tracker {"query":"best crm","target_brand":"Acme"})"},
      {{"etsy", "listing", "12345"}, R"(etsy_listing {"listing_id":"12345"})"},
      {{"etsy", "market"}, R"(etsy_market_search {})"},
      {{"etsy", "market", "kind=keywords"}, R"(etsy_market_search {"kind":"keywords"})"},
      {{"etsy", "market", "mugs", "kind=products"},
       R"(etsy_market_search {"kind":"products","query":"mugs"})"},
      {{"etsy", "saved"}, R"(etsy_saved {})"},
      {{"project", "list", "limit=5"}, R"(projects_list {"limit":5})"},
      {{"project", "report", "prj_1"}, R"(project_report {"project_id":"prj_1"})"},
      {{"project", "audit", "prj_1"},
       R"(project_site_audit_schedule {"action":"now","project_id":"prj_1"})"},
      {{"project", "audit", "prj_1", "action=get"},
       R"(project_site_audit_schedule {"action":"get","project_id":"prj_1"})"},
      {{"project", "audit", "prj_1", "--action", "get"},
       R"(project_site_audit_schedule {"action":"get","project_id":"prj_1"})"},
      {{"project", "weekly", "prj_1"}, R"(project_site_audit_schedule {"project_id":"prj_1"})"},
      {{"credits", "days=7"}, R"(credit_history {"days":7})"},
      {{"credits"}, R"(credit_history {})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Needed before each run: sent() wants exactly one recorded call, so a call left from the
    // previous case would turn the answer into "calls: 2".
    server.clearRequests();
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(sent(), c.want);
  }
}

// Each row can serve two runs. The first adds the words and checks the tool and arguments; the
// second uses the bare subcommand and checks that it is refused for lack of its positional word.
TEST_F(Shortcuts, EachEtsyAndProjectSubcommandCallsItsToolWithItsArgument) {
  struct Case {
    std::vector<std::string> command, words;
    std::string want;
    std::string argument;  // named by the refusal without a positional word; empty: none needed
  } cases[] = {
      {{"etsy", "keyword"},
       {"ceramic mugs", "related=true"},
       R"(etsy_keyword {"keyword":"ceramic mugs","related":true})",
       "keyword"},
      {{"etsy", "listing"},
       {"12345", "history_only=true"},
       R"(etsy_listing {"history_only":true,"listing_id":"12345"})",
       "listing id"},
      {{"etsy", "shop"}, {"MugShop"}, R"(etsy_shop {"shop":"MugShop"})", "shop"},
      {{"etsy", "products"},
       {"ceramic mugs"},
       R"(etsy_keyword_products {"keyword":"ceramic mugs"})",
       "keyword"},
      {{"etsy", "browse"},
       {"shops", "search=mug", "offset=50"},
       R"(etsy_browse {"kind":"shops","offset":50,"search":"mug"})",
       "kind"},
      {{"etsy", "market"},
       {"mugs", "kind=shops"},
       R"(etsy_market_search {"kind":"shops","query":"mugs"})",
       ""},
      {{"etsy", "saved"}, {}, R"(etsy_saved {})", ""},
      {{"etsy", "usage"}, {}, R"(etsy_usage {})", ""},
      {{"etsy", "track"},
       {"ceramic mugs", "label=gifts"},
       R"(etsy_track {"keyword":"ceramic mugs","label":"gifts"})",
       "keyword"},
      {{"etsy", "untrack"},
       {"ceramic mugs"},
       R"(etsy_untrack {"keyword":"ceramic mugs"})",
       "keyword"},
      {{"etsy", "tracked"}, {}, R"(etsy_tracking {})", ""},
      {{"etsy", "ranks"},
       {"shop=MugShop", "days=30"},
       R"(etsy_ranks {"days":30,"shop":"MugShop"})",
       ""},
      {{"project", "list"}, {"limit=5"}, R"(projects_list {"limit":5})", ""},
      {{"project", "report"},
       {"prj_1", "period_days=30"},
       R"(project_report {"period_days":30,"project_id":"prj_1"})",
       "project id"},
      {{"project", "ranks"},
       {"prj_1", "rank_status=ranked"},
       R"(project_rank_report {"project_id":"prj_1","rank_status":"ranked"})",
       "project id"},
      {{"project", "ai"},
       {"prj_1", "engine=chatgpt_consumer"},
       R"(project_ai_visibility_report {"engine":"chatgpt_consumer","project_id":"prj_1"})",
       "project id"},
      {{"project", "audit"},
       {"prj_1", "max_pages=50"},
       R"(project_site_audit_schedule {"action":"now","max_pages":50,"project_id":"prj_1"})",
       "project id"},
      {{"project", "audits"},
       {"prj_1", "limit=3"},
       R"(project_site_audits_list {"limit":3,"project_id":"prj_1"})",
       "project id"},
      {{"project", "findings"},
       {"prj_1", "audit_id=aud_9"},
       R"(project_site_audit_findings_list {"audit_id":"aud_9","project_id":"prj_1"})",
       "project id"},
      {{"project", "weekly"},
       {"prj_1", "action=on"},
       R"(project_site_audit_schedule {"action":"on","project_id":"prj_1"})",
       "project id"},
  };
  for (const Case& c : cases) {
    // The two words joined, for example "etsy listing", label the failing case and also form part
    // of the refusal text checked below.
    const std::string name = c.command[0] + " " + c.command[1];
    SCOPED_TRACE(name);
    server.clearRequests();
    // Built as a copy, because the bare run further down needs c.command without the added words.
    std::vector<std::string> words = c.command;
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(sent(), c.want);
    // Subcommands that work without a positional word have no refusal to check. A bare etsy saved,
    // for instance, is a valid call.
    if (c.argument.empty()) continue;

    // Cleared a second time, since the successful run above has left its requests in the record
    // and the check for an empty record would fail.
    server.clearRequests();
    Outcome bare = run(c.command);
    EXPECT_EQ(bare.code, 2);
    // For etsy listing this expects "error: etsy listing needs a listing id; see: tessolvane etsy
    // listing --help" as the first line. Only the start is compared, so further lines may follow.
    EXPECT_TRUE(bare.err.starts_with("error: " + name + " needs a " + c.argument +
                                     "; see: tessolvane " + name + " --help\n"))
        << bare.err;
    // Looks at requests of every kind, not just tools/call, so the refusal has to come before the
    // program contacts the server at all.
    EXPECT_TRUE(server.requests().empty());
  }
}

// Two rules about words show up here. A key=value word never fills the positional place, so brief
// keyword=shoes still lacks its keyword. A capital before "=" makes a word positional, so topics
// coffee Country=GB counts as two topics and is refused. Credits is the reverse case: it accepts
// no positional word.
TEST_F(Shortcuts, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"brief"}, "brief needs a keyword; see: tessolvane brief --help"},
      {{"brief", "keyword=shoes"}, "brief needs a keyword; see: tessolvane brief --help"},
      {{"brief", "running", "shoes"},
       "brief takes one keyword; quote it if it has spaces, and pass other arguments as "
       "key=value"},
      {{"topics", "coffee", "Country=GB"},
       "topics takes one topic; quote it if it has spaces, and pass other arguments as "
       "key=value"},
      {{"aeo", "Acme", "Rival"},
       "aeo takes one target brand; quote it if it has spaces, and pass other arguments as "
       "key=value"},
      {{"clusters", "country=GB"}, "clusters needs a keywords; see: tessolvane clusters --help"},
      {{"etsy", "listing"}, "etsy listing needs a listing id; see: tessolvane etsy listing --help"},
      {{"project", "audit"},
       "project audit needs a project id; see: tessolvane project audit --help"},
      {{"credits", "7"},
       "credits takes key=value arguments only (days, limit, tool); see: tessolvane credits "
       "--help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server.clearRequests();
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 2);
    // The newline and the hint are part of the expected text, so the message must end exactly
    // where the table says and be followed by a usage hint.
    EXPECT_TRUE(o.err.starts_with("error: " + c.message + "\nhint: usage: ")) << o.err;
    EXPECT_TRUE(server.requests().empty());

    // The same words once more with false as the third argument. In this mode the refusal is
    // expected as a JSON object in out, carrying the same message without the "error: " prefix.
    Outcome j = run(c.words, "", false);
    auto doc = json::parse(j.out);
    // An assertion rather than an expectation, because the next lines dereference doc.
    ASSERT_TRUE(doc) << j.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
  }
}

// Fixes the order of precedence: what is typed wins over the input object, key by key. With the
// file's keyword "running shoes" and country GB, typing "trail shoes" replaces only the keyword
// and country=US replaces only the country.
TEST_F(Shortcuts, TheArgumentMayComeFromTheInputObject) {
  const std::string file = dir + "/brief.json";
  // The stream is a temporary that is closed at the end of the statement, so the text is on disk
  // before the program opens the file. Truncation removes what the previous case wrote.
  auto input = [&](const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  const std::string fromFile = R"({"keyword":"running shoes","country":"GB"})";
  struct Case {
    std::vector<std::string> words;
    std::string input, stdinText, want;
  } cases[] = {
      {{"brief", "--input", file},
       fromFile,
       "",
       R"(content_brief_generator {"country":"GB","keyword":"running shoes"})"},
      {{"brief", "--input", "-"},
       "",
       fromFile,
       R"(content_brief_generator {"country":"GB","keyword":"running shoes"})"},
      // A keyword typed as a word wins over the file's.
      {{"brief", "trail shoes", "--input", file},
       fromFile,
       "",
       R"(content_brief_generator {"country":"GB","keyword":"trail shoes"})"},
      {{"brief", "--input", file, "country=US"},
       fromFile,
       "",
       R"(content_brief_generator {"country":"US","keyword":"running shoes"})"},
      {{"clusters", "--input", "-"},
       "",
       R"({"keywords":["crm","erp"]})",
       R"(keyword_clusters {"keywords":["crm","erp"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Written for the standard input cases too. Their input is empty, so the file is emptied and
    // cannot supply a keyword left over from an earlier case.
    input(c.input);
    server.clearRequests();
    Outcome o = run(c.words, c.stdinText);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(sent(), c.want);
  }
}

// Being present is not enough for the argument: a keyword of blanks only or a null one is refused
// just like an absent one, with the same message as when no input object is given.
TEST_F(Shortcuts, AnInputObjectWithoutTheArgumentIsRefusedBeforeAnythingIsSent) {
  const std::string file = dir + "/brief.json";
  const std::string needs = "brief needs a keyword; see: tessolvane brief --help";
  struct Case {
    std::vector<std::string> words;
    std::string input;
  } cases[] = {
      {{"brief", "--input", file}, R"({"country":"GB"})"},
      {{"brief", "--input", file}, R"({"keyword":"  ","country":"GB"})"},
      {{"brief", "--input", file}, R"({"keyword":null})"},
      {{"brief", "--input", "-"}, R"({"country":"GB"})"},
      // A key=value keyword still does not stand in for the positional word.
      {{"brief", "keyword=shoes", "--input", file}, R"({"country":"GB"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The case's object goes both into the file and, below, to standard input, so one table serves
    // --input with a file and with "-".
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.input;
    server.clearRequests();
    Outcome o = run(c.words, c.input);
    EXPECT_EQ(o.code, 2);
    // In this mode nothing may appear in out, so a script reading it does not mistake a refusal
    // for a result.
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("error: " + needs + "\nhint: usage: tessolvane brief ")) << o.err;

    Outcome j = run(c.words, c.input, false);
    EXPECT_EQ(j.code, 2);
    auto doc = json::parse(j.out);
    ASSERT_TRUE(doc) << j.out;
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
    EXPECT_EQ(doc->get("error")->get("message")->text(), needs);
    // The record was last cleared before the first run, so this one check covers both runs of the
    // case.
    EXPECT_TRUE(server.requests().empty());
  }
}

// Etsy saved has no positional argument of its own, so the stray word is left for the general
// reading of tool arguments to refuse.
TEST_F(Shortcuts, AStrayWordForASubcommandWithoutArgumentIsRefusedByTheArgumentReading) {
  Outcome o = run({"etsy", "saved", "stray"});
  EXPECT_EQ(o.code, 2) << o.err;
  // Only the tool call itself is ruled out here. Other requests are allowed, unlike in the refusal
  // tests above that want an empty record.
  EXPECT_TRUE(server.calls("tools/call").empty());
}

}  // namespace
}  // namespace tessolvane
