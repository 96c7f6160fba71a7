/*
 * Checks the command table and the text and JSON the program derives from it: root help, command
 * help, version and the reference document. Most tests go through runCLI, which runs the real
 * dispatcher on the real table with string streams and a made-up environment, then compares exit
 * code, stdout and stderr. Others call the help printers or lookups directly. Expected text is
 * partly built from the table itself, so summaries and help bodies can change freely, while names,
 * order, counts and layout are pinned here.
 */
#include "cmd/tessolvane/commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/dispatch.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/help.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/reference.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// What one run leaves behind: the exit code and the full text of each output stream, kept apart so
// that a test can check which stream a message went to.
struct cliResult {
  int code = 0;
  std::string out;
  std::string err;
};

// Runs the program in process with the words that would follow its name. Input is empty, and only
// the variables in vars exist, so the environment of the machine running the tests does not reach
// the run through getenv. The streams are locals, which is enough because run has returned before
// their text is copied out.
cliResult runCLI(const std::vector<std::string>& words,
                 const std::map<std::string, std::string>& vars = {}) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  env e;
  e.in = &in;
  e.out = &out;
  e.err = &err;
  // The lambda holds its own copy of vars and gives an empty string for an unset variable, the
  // same answer environmentValue gives.
  e.getenv = [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
  cliResult r;
  r.code = run(base::Context::background(), words, e, commandTable());
  r.out = out.str();
  r.err = err.str();
  return r;
}

// A parse failure is recorded with the offending text but does not stop the test; the caller then
// goes on with a default value, so later checks in that test may fail as well.
json::Value parseDoc(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error().message() << "\n" << text;
  return v.ok() ? *v : json::Value();
}

// Keeps the members' own order, so comparing the result with a list checks the order of the keys
// as well as their presence.
std::vector<std::string> keysOf(const json::Value& o) {
  std::vector<std::string> keys;
  for (const json::Member& m : o.members()) keys.push_back(m.first);
  return keys;
}

// Takes the pointer that get returns: an absent member gives an empty list, and the comparison
// then fails with a readable difference instead of a null dereference.
std::vector<std::string> stringsOf(const json::Value* a) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  for (const json::Value& v : a->items()) out.push_back(v.text());
  return out;
}

// The closing line of a command's help, shared by the tests that compare whole help texts. Group
// help is expected to end without it.
const std::string exitCodesLine =
    "Exit codes: 0 ok, 1 tool/API error (or incomplete/still-running saved run), 2 usage, 3 auth "
    "required/expired, 4 insufficient credits.\n";

// Finds an entry by its full name, passing a two-word name such as "runs list" as a single word
// with its space. A miss is recorded as a failure and yields an empty entry, which is static so
// that the returned reference outlives the call.
const command& entryNamed(const std::string& name) {
  const command* c = lookupCommand(commandTable(), std::vector<std::string>{name});
  EXPECT_NE(c, nullptr) << name;
  static const command none;
  return c != nullptr ? *c : none;
}

// ---- the table ---------------------------------------------------------------------------------

TEST(CommandTable, EntriesInOrder) {
  // The full list of 66 names. Each group stands directly before its subcommands, as "runs" does
  // before "runs list". Adding, removing or moving an entry means changing this list, and with it
  // the counts and the index used further down.
  const std::vector<std::string> want = {"init",
                                         "login",
                                         "logout",
                                         "whoami",
                                         "markets",
                                         "engines",
                                         "doctor",
                                         "credits",
                                         "tools",
                                         "call",
                                         "serp",
                                         "suggest",
                                         "crawl",
                                         "search",
                                         "scrape",
                                         "page",
                                         "fetch",
                                         "probe",
                                         "metadata",
                                         "extract",
                                         "brief",
                                         "topics",
                                         "clusters",
                                         "index-check",
                                         "volatility",
                                         "gap",
                                         "ai-overview",
                                         "aeo-readiness",
                                         "aeo",
                                         "link-sources",
                                         "backlinks",
                                         "domain",
                                         "keywords",
                                         "etsy",
                                         "etsy keyword",
                                         "etsy listing",
                                         "etsy shop",
                                         "etsy products",
                                         "etsy browse",
                                         "etsy market",
                                         "etsy saved",
                                         "etsy usage",
                                         "etsy track",
                                         "etsy untrack",
                                         "etsy tracked",
                                         "etsy ranks",
                                         "runs",
                                         "runs list",
                                         "runs view",
                                         "runs delete",
                                         "mcp-config",
                                         "setup",
                                         "setup skills",
                                         "setup mcp",
                                         "uninstall",
                                         "reference",
                                         "version",
                                         "project",
                                         "project list",
                                         "project report",
                                         "project ranks",
                                         "project ai",
                                         "project audit",
                                         "project audits",
                                         "project findings",
                                         "project weekly"};
  std::vector<std::string> got;
  for (const command& c : commandTable()) got.push_back(c.name);
  EXPECT_EQ(got, want);
}

// Checks rules that hold across the entries: names are unique, a group has no run function while
// every other entry has one, and the summary, usage and help are filled in.
TEST(CommandTable, Marks) {
  // The one-word commands expected to have toolArgs set; subcommands of etsy and project are
  // recognized by their prefix instead.
  const std::set<std::string> toolArgNames = {
      "aeo",      "gap",        "brief",       "topics",      "credits",
      "clusters", "volatility", "ai-overview", "index-check", "link-sources"};
  std::set<std::string> names;
  std::vector<std::string> groups;
  std::vector<std::string> hidden;
  for (const command& c : commandTable()) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    if (c.group) groups.push_back(c.name);
    if (c.hidden) hidden.push_back(c.name);
    // So "etsy keyword" and "gap" must have the mark, while the group "etsy" and the subcommand
    // "runs list" must not.
    bool wantArgs = !c.group && (c.name.starts_with("etsy ") || c.name.starts_with("project ") ||
                                 toolArgNames.count(c.name) > 0);
    EXPECT_EQ(c.toolArgs, wantArgs) << c.name;
    EXPECT_EQ(static_cast<bool>(c.run), !c.group) << c.name;
    EXPECT_FALSE(c.summary.empty()) << c.name;
    EXPECT_TRUE(c.usage.starts_with("tessolvane ")) << c.name;
    EXPECT_FALSE(c.help.empty()) << c.name;
    // A name with a space needs a parent: for "runs list" the word "runs" must be an entry and
    // must be marked as a group. The ASSERT ends the test on a missing parent because the next
    // check dereferences it.
    auto space = c.name.find(' ');
    if (space != std::string::npos) {
      const command* g =
          lookupCommand(commandTable(), std::vector<std::string>{c.name.substr(0, space)});
      ASSERT_NE(g, nullptr) << c.name;
      EXPECT_TRUE(g->group) << c.name;
    }
  }
  // Both lists were gathered in table order, so these comparisons also fix the order in which
  // groups and hidden entries appear.
  EXPECT_EQ(groups, (std::vector<std::string>{"etsy", "runs", "setup", "project"}));
  EXPECT_EQ(hidden, (std::vector<std::string>{"page", "extract"}));
}

// Real entries first, then made-up summaries that show which forms count. An entry may name no
// tool, one tool or several, and several are expected in a fixed order, as for gap.
TEST(CommandTable, McpTools) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"login", {}},
      {"etsy", {}},
      {"runs", {}},
      {"call", {}},
      {"gap", {"domain_overview", "competitor_gap_extractor"}},
      {"markets", {"serp_markets"}},
      {"whoami", {"account_info"}},
      {"credits", {"credit_history"}},
      {"backlinks", {"backlinks"}},
      {"serp", {"google_serp_scrape"}},
      {"runs list", {"scraper_run_list"}},
      {"project audit", {"project_site_audit_schedule"}},
      {"etsy keyword", {"etsy_keyword"}},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(mcpToolsOf(entryNamed(name)), want) << name;
  }
  // The parenthesis counts only at the end of the summary, where trailing spaces and further words
  // inside it do no harm: "(foo_bar, with words)  " still gives foo_bar alone. In the middle of
  // the summary, or with a capital letter in the name, it gives nothing.
  command c;
  c.summary = "Something (foo_bar) else";
  EXPECT_TRUE(mcpToolsOf(c).empty());
  c.summary = "Ends in a tool (foo_bar, with words)  ";
  EXPECT_EQ(mcpToolsOf(c), std::vector<std::string>{"foo_bar"});
  c.summary = "Capitals are no tool (Foo_bar)";
  EXPECT_TRUE(mcpToolsOf(c).empty());
}

// ---- root help ---------------------------------------------------------------------------------

TEST(RootHelp, SameForEveryWayOfAsking) {
  const cliResult none = runCLI({});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.err, "");
  // A lone --json still prints the text help, exactly as no words at all do. Only "help --json"
  // switches to the reference document, which the Reference tests check.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--json"}, {"help"}}) {
    const cliResult r = runCLI(words);
    EXPECT_EQ(r.code, 0) << words[0];
    EXPECT_EQ(r.out, none.out) << words[0];
  }
  // Printing straight from the table must give the same bytes, so the dispatcher adds nothing
  // before or after the root help.
  std::ostringstream direct;
  printRootHelp(direct, commandTable());
  EXPECT_EQ(direct.str(), none.out);
}

TEST(RootHelp, Layout) {
  std::ostringstream o;
  printRootHelp(o, commandTable());
  const std::string text = o.str();

  // Rebuilds the start of the help from the table, up to the Environment heading. Names are padded
  // to 16 columns between two-space gaps, so summaries begin after 20 columns; the longest name,
  // "project findings", fills the 16 exactly.
  std::string want =
      "tessolvane - Tessolvane SEO, SERP and scraping tools on the command line\n\nUsage:\n  " +
      std::string(rootUsage) + "\n\nCommands:\n";
  int lines = 0;
  for (const command& c : commandTable()) {
    // Groups and hidden entries get no line of their own, but the subcommands of a group do.
    if (c.group || c.hidden) continue;
    want += "  " + base::padRight(c.name, 16) + "  " + c.summary + "\n";
    ++lines;
  }
  // The 66 entries less 4 groups and 2 hidden ones. The number is fixed so that a change of the
  // marks cannot pass unnoticed, since the loop above would simply follow it.
  EXPECT_EQ(lines, 60);
  want += "\nGlobal flags (accepted before or after the command):\n" + formatFlags(globalFlags()) +
          "\nEnvironment:\n";
  ASSERT_TRUE(text.starts_with(want)) << text;
  // The two spaces before and the one after match the name column of a command line, so these look
  // for a listed entry rather than for the bare word.
  EXPECT_EQ(text.find("  page "), std::string::npos);
  EXPECT_EQ(text.find("  extract "), std::string::npos);
  EXPECT_NE(text.find("\n  etsy keyword      Etsy keyword research"), std::string::npos);

  EXPECT_NE(text.find("\nEnvironment:\n"
                      "  TESSOLVANE_API_KEY      API key; takes precedence over saved credentials "
                      "(best for agents and CI)\n"
                      "  TESSOLVANE_BASE_URL     base URL (default https://tessolvane.com)\n"
                      "  TESSOLVANE_OUTPUT       json or text, when --json is not given\n"
                      "  TESSOLVANE_WAIT_RATE_LIMIT  off, or a duration such as 30s: wait out "
                      "RATE_LIMITED (default: on in a terminal, 60s max)\n"
                      "  TESSOLVANE_CONFIG_DIR   credentials directory (default "
                      "~/.config/tessolvane, %APPDATA%\\tessolvane on Windows)\n"
                      "\nExit codes:\n"
                      "  0 success   1 tool or API error (also an incomplete or still-running "
                      "saved run)   2 usage or invalid arguments\n"
                      "  3 authentication required, rejected or expired (run: tessolvane login)  "
                      " 4 insufficient credits\n"
                      "\nFor AI agents:\n"),
            std::string::npos);
  // Each search starts where the previous heading was found, so the loop proves the order of the
  // sections and not just that they exist.
  size_t at = 0;
  for (const char* heading : {"\nGlobal flags (accepted", "\nEnvironment:\n", "\nExit codes:\n",
                              "\nFor AI agents:\n", "\nGet started:\n", "\nExamples:\n"}) {
    size_t next = text.find(heading, at);
    ASSERT_NE(next, std::string::npos) << heading;
    at = next;
  }
  EXPECT_TRUE(text.ends_with("\n\nRun 'tessolvane <command> --help' for details on a command.\n"));
  size_t agentPoints = 0;
  // Counts the list points by their line start; searching on from p + 1 steps past the match just
  // counted.
  for (size_t p = text.find("\n  - "); p != std::string::npos; p = text.find("\n  - ", p + 1)) {
    ++agentPoints;
  }
  EXPECT_EQ(agentPoints, 8u);
}

// ---- command help ------------------------------------------------------------------------------

TEST(CommandHelp, SubcommandWithFlags) {
  const cliResult r = runCLI({"help", "runs", "list"});
  EXPECT_EQ(r.code, 0);
  // The index depends on the table's order: an entry added anywhere before "runs list" moves it.
  // The ASSERT on the name catches that before the help text is compared.
  const command& c = commandTable()[47];
  ASSERT_EQ(c.name, "runs list");
  EXPECT_EQ(
      r.out,
      "Usage:\n  tessolvane runs list --tool <tool> [--limit 1-50] [--project PROJECT_ID]\n\n" +
          c.help +
          "\n\nFlags:\n"
          "  --tool TOOL              required: run tool name, e.g. crawl, search, "
          "ai-visibility\n"
          "  --limit N                runs to return, 1-50\n"
          "  --project PROJECT_ID     only runs linked to this project\n"
          "\nGlobal flags:\n" +
          formatFlags(globalFlags()) + "\n" + exitCodesLine);
  // Asking through the help command and through the --help flag must give the same text.
  EXPECT_EQ(runCLI({"runs", "list", "--help"}).out, r.out);
}

TEST(CommandHelp, GroupHasNoGlobalFlagsOrExitCodes) {
  // Group help goes from the description straight to the examples and ends there, and both ways of
  // asking for it agree.
  const cliResult r = runCLI({"setup", "--help"});
  EXPECT_EQ(r.code, 0);
  const command& c = entryNamed("setup");
  EXPECT_EQ(r.out,
            "Usage:\n  tessolvane setup <skills|mcp> [--agent "
            "codex|claude-code|cursor|agents|all]\n\n" +
                c.help +
                "\n\nExamples:\n"
                "  tessolvane setup skills\n"
                "  tessolvane setup mcp --agent codex\n");
  EXPECT_EQ(runCLI({"help", "setup"}).out, r.out);
}

TEST(CommandHelp, SubcommandWithExamples) {
  // The fullest layout, with every section in its order: usage, description, own flags, global
  // flags, examples, and the exit codes after a blank line.
  const cliResult r = runCLI({"help", "setup", "skills"});
  EXPECT_EQ(r.code, 0);
  // Here the two words of the name are passed separately, as they arrive from a command line.
  const command* c = lookupCommand(commandTable(), std::vector<std::string>{"setup", "skills"});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(r.out,
            "Usage:\n  tessolvane setup skills [--agent codex|claude-code|cursor|agents|all] "
            "[--dir PATH] [--force]\n\n" +
                c->help +
                "\n\nFlags:\n"
                "  --agent LIST             codex, claude-code, cursor, agents (comma-separated) "
                "or all (default: detected)\n"
                "  --dir PATH               install into this skills directory instead of the "
                "agents' own\n"
                "  --force                  replace a skill file that was edited by hand\n"
                "\nGlobal flags:\n" +
                formatFlags(globalFlags()) +
                "\nExamples:\n"
                "  tessolvane setup skills                  # every detected agent\n"
                "  tessolvane setup skills --agent codex,claude-code\n"
                "  tessolvane setup skills --dir .agents/skills   # this project only\n"
                "  tessolvane setup skills --agent all --force --json\n"
                "\n" +
                exitCodesLine);
}

TEST(CommandHelp, CommandWithoutFlagsOrExamples) {
  // Sections with nothing in them leave no heading behind: for doctor the global flags follow the
  // description directly.
  const command& c = entryNamed("doctor");
  std::ostringstream o;
  printCommandHelp(o, c);
  EXPECT_EQ(o.str(), "Usage:\n  tessolvane doctor\n\n" + c.help + "\n\nGlobal flags:\n" +
                         formatFlags(globalFlags()) + "\n" + exitCodesLine);
}

TEST(CommandHelp, HiddenEntryAndTextWhateverTheMode) {
  // Hidden means left out of the listings only; help for the name still works.
  const cliResult page = runCLI({"help", "page"});
  EXPECT_EQ(page.code, 0);
  EXPECT_TRUE(page.out.starts_with("Usage:\n  " + entryNamed("page").usage + "\n")) << page.out;
  EXPECT_NE(page.out.find("# same as: scrape --browser never"), std::string::npos);

  // With a topic, help stays text even under --json; the flag changes the output only when no
  // topic is given.
  const cliResult serp = runCLI({"help", "serp", "--json"});
  EXPECT_EQ(serp.code, 0);
  EXPECT_TRUE(serp.out.starts_with("Usage:\n")) << serp.out;
}

TEST(CommandHelp, UnknownTopic) {
  // These runs set no output variable and pass no --json, and the failure still arrives as JSON on
  // stdout.
  const cliResult json = runCLI({"help", "no\tsuch"});
  EXPECT_EQ(json.code, 2);
  // The local variable json does not get in the way of the namespace: a name before :: is looked
  // up only among namespaces, types and templates.
  json::Value doc = parseDoc(json.out);
  const json::Value* err = doc.get("error");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->get("type")->text(), "usage_error");
  // After parsing, the message still holds a backslash and a t, so the name was quoted and escaped
  // for the message itself, before the JSON writer escaped it again.
  EXPECT_EQ(err->get("message")->text(), "unknown command \"no\\tsuch\"");
  EXPECT_EQ(err->get("hint")->text(), "usage: " + std::string(rootUsage));

  // In text mode the same kind of failure leaves stdout empty and puts the error and its hint on
  // stderr. The message names all the words of the topic.
  const cliResult text = runCLI({"help", "runs", "nosuch"}, {{"TESSOLVANE_OUTPUT", "text"}});
  EXPECT_EQ(text.code, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: unknown command \"runs nosuch\"\nhint: usage: " +
                          std::string(rootUsage) + "\n");
}

TEST(CommandHelp, WantsJSONHelp) {
  // The flag needs two dashes and its exact name, a value must read as true, other flags may come
  // before it, and a "--" ends the search.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"--json"}, true},
      {{"--json=true"}, true},
      {{"--json=1"}, true},
      {{"--json=false"}, false},
      {{"--json=maybe"}, false},
      {{"-json"}, false},
      {{"--jsonx"}, false},
      {{"--quiet", "--json"}, true},
      {{"--", "--json"}, false},
  };
  for (const auto& [words, want] : cases) {
    // The last word labels a failure; the empty case needs the guard because back() on an empty
    // vector is undefined.
    EXPECT_EQ(wantsJSONHelp(words), want) << (words.empty() ? "" : words.back());
  }
}

// ---- version -----------------------------------------------------------------------------------

TEST(Version, Text) {
  // The flag and the environment variable are two ways to ask for text and must print the same
  // line.
  const cliResult r = runCLI({"version", "--json=false"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "tessolvane 2026.12.03 (" + std::string(buildOS) + "/" + std::string(buildArch) +
                       ")\n");
  EXPECT_EQ(runCLI({"version"}, {{"TESSOLVANE_OUTPUT", "text"}}).out, r.out);
}

TEST(Version, JSON) {
  const cliResult r = runCLI({"version", "--json"});
  EXPECT_EQ(r.code, 0);
  json::Value doc = parseDoc(r.out);
  // The order of the keys is part of the check, and it is alphabetical here.
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"arch", "compiler", "ok", "os", "version"}));
  EXPECT_TRUE(doc.get("ok")->boolean());
  EXPECT_EQ(doc.get("version")->text(), "2026.12.03");
  EXPECT_EQ(doc.get("os")->text(), buildOS);
  EXPECT_EQ(doc.get("arch")->text(), buildArch);
  EXPECT_FALSE(doc.get("compiler")->text().empty());
  // --version is passed without --json and still gives the same JSON, because these runs produce
  // JSON unless text is asked for.
  EXPECT_EQ(runCLI({"--version"}).out, r.out);
}

// Usage errors exit with 2 and, in text mode, write only to stderr; the hint quotes the usage of
// the command that refused, not that of the whole program.
TEST(Version, RefusesArguments) {
  const cliResult r = runCLI({"version", "extra"}, {{"TESSOLVANE_OUTPUT", "text"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: version takes no arguments\nhint: usage: tessolvane version (see `tessolvane "
            "version --help`)\n");
}

// ---- reference ---------------------------------------------------------------------------------

TEST(Reference, SameDocumentEveryWay) {
  // The document is JSON in whatever mode is asked for: neither --json=false nor the text setting
  // changes a byte of it. The help command differs, since "help --json=false" falls back to the
  // root help.
  const cliResult ref = runCLI({"reference"});
  EXPECT_EQ(ref.code, 0);
  EXPECT_EQ(ref.err, "");
  EXPECT_EQ(runCLI({"help", "--json"}).out, ref.out);
  EXPECT_EQ(runCLI({"reference", "--json=false"}).out, ref.out);
  EXPECT_EQ(runCLI({"reference"}, {{"TESSOLVANE_OUTPUT", "text"}}).out, ref.out);
  EXPECT_EQ(runCLI({"help", "--json=false"}).out, runCLI({}).out);

  // Refused arguments give the usual error document instead of the reference, with exit code 2.
  const cliResult bad = runCLI({"reference", "extra"});
  EXPECT_EQ(bad.code, 2);
  json::Value doc = parseDoc(bad.out);
  EXPECT_EQ(doc.get("error")->get("message")->text(), "reference takes no arguments");
}

// Walks through the reference document from the top-level keys down to single records. Sizes are
// asserted before fixed positions are read, so a shorter list ends the test instead of reading
// past its end.
TEST(Reference, Document) {
  json::Value doc = parseDoc(runCLI({"reference"}).out);
  EXPECT_EQ(keysOf(doc),
            (std::vector<std::string>{"binary_names", "commands", "default_base_url", "environment",
                                      "exit_codes", "global_flags", "install_paths", "name", "ok",
                                      "schema", "usage", "version"}));
  EXPECT_EQ(stringsOf(doc.get("binary_names")),
            (std::vector<std::string>{"tessolvane", "tessolvane.exe"}));
  EXPECT_EQ(doc.get("default_base_url")->text(), "https://tessolvane.com");
  EXPECT_EQ(doc.get("name")->text(), "tessolvane");
  EXPECT_TRUE(doc.get("ok")->boolean());
  EXPECT_EQ(doc.get("schema")->text(), "1");
  EXPECT_EQ(doc.get("usage")->text(), rootUsage);
  EXPECT_EQ(doc.get("version")->text(), "2026.12.03");

  // A reference into doc, as are the pointers collected in byName, so doc must stay alive and
  // unchanged to the end of the test.
  const json::Value& commands = *doc.get("commands");
  // The 66 entries less the 2 hidden ones. Groups are listed here, unlike in the root help, which
  // is why this is 64 and not 60.
  ASSERT_EQ(commands.size(), 64u);
  std::vector<std::string> want;
  for (const command& c : commandTable()) {
    if (!c.hidden) want.push_back(c.name);
  }
  // Looking up a name that is not in the map would insert a null pointer, so the lookups below may
  // use only names the document lists.
  std::map<std::string, const json::Value*> byName;
  std::vector<std::string> got;
  for (const json::Value& c : commands.items()) {
    got.push_back(c.get("name")->text());
    byName[c.get("name")->text()] = &c;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(byName.count("page"), 0u);
  EXPECT_EQ(byName.count("extract"), 0u);

  // Members in record order; optional members only where they apply.
  EXPECT_EQ(keysOf(*byName["login"]),
            (std::vector<std::string>{"name", "summary", "usage", "help", "flags", "examples"}));
  // A group carries an extra "group" member, and "examples" is left out when there are none, as
  // for etsy.
  EXPECT_EQ(keysOf(*byName["etsy"]),
            (std::vector<std::string>{"name", "summary", "usage", "group", "help", "flags"}));
  EXPECT_TRUE(byName["etsy"]->get("group")->boolean());
  // "mcp_tools" appears only for a command that names tools, and comes before the help text.
  EXPECT_EQ(keysOf(*byName["runs list"]),
            (std::vector<std::string>{"name", "summary", "usage", "mcp_tools", "help", "flags"}));
  EXPECT_EQ(stringsOf(byName["gap"]->get("mcp_tools")),
            (std::vector<std::string>{"domain_overview", "competitor_gap_extractor"}));
  EXPECT_EQ(stringsOf(byName["credits"]->get("mcp_tools")),
            std::vector<std::string>{"credit_history"});
  EXPECT_EQ(stringsOf(byName["project audit"]->get("mcp_tools")),
            std::vector<std::string>{"project_site_audit_schedule"});
  // A command without flags still has the member, as an empty list, unlike "examples", which
  // disappears.
  EXPECT_EQ(json::write(*byName["version"]->get("flags")), "[]");
  EXPECT_EQ(stringsOf(byName["version"]->get("examples")),
            (std::vector<std::string>{"tessolvane version", "tessolvane --version --json"}));
  EXPECT_EQ(byName["call"]->get("examples")->size(), 7u);
  EXPECT_EQ(byName["setup"]->get("examples")->size(), 2u);

  // Flags keep a fixed order, so limit is the second of the three. Its default of 10 is given
  // here, though the help text does not show it, and its type is string although it takes a
  // number.
  const json::Value& runsFlags = *byName["runs list"]->get("flags");
  ASSERT_EQ(runsFlags.size(), 3u);
  EXPECT_EQ(json::write(runsFlags.items()[1]),
            R"({"name":"limit","type":"string","arg":"N","default":"10",)"
            R"("description":"runs to return, 1-50"})");
  // The yes flag comes last. Its record has a "short" member, and being a bool it has neither
  // "arg" nor "default".
  const json::Value& uninstallFlags = *byName["uninstall"]->get("flags");
  EXPECT_EQ(
      json::write(uninstallFlags.items().back()),
      R"({"name":"yes","short":"y","type":"bool","description":"do not ask for confirmation"})");
  EXPECT_EQ(byName["login"]->get("flags")->items()[0].get("type")->text(), "optional_string");

  // The positions matter as much as the values: a global flag inserted early in the list shifts
  // the indexes read below.
  const json::Value& globals = *doc.get("global_flags");
  ASSERT_EQ(globals.size(), 16u);
  EXPECT_EQ(globals.items()[0].get("name")->text(), "json");
  EXPECT_EQ(globals.items()[0].get("type")->text(), "bool");
  EXPECT_EQ(globals.items()[2].get("default")->text(), "https://tessolvane.com");
  EXPECT_EQ(globals.items()[4].get("type")->text(), "inline_string");
  EXPECT_EQ(globals.items()[13].get("short")->text(), "q");

  // The raw strings use the delimiter j because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string too soon.
  const json::Value& environment = *doc.get("environment");
  // Two more than the five variables the root help prints, with CLAUDE_CONFIG_DIR as the last.
  ASSERT_EQ(environment.size(), 7u);
  EXPECT_EQ(json::write(environment.items()[1]),
            R"j({"name":"TESSOLVANE_BASE_URL",)j"
            R"j("description":"base URL (default https://tessolvane.com)"})j");
  EXPECT_EQ(environment.items()[6].get("name")->text(), "CLAUDE_CONFIG_DIR");

  // The codes run from 0 to 4 in order, so the record at index 3 is the one for exit code 3.
  const json::Value& exits = *doc.get("exit_codes");
  ASSERT_EQ(exits.size(), 5u);
  EXPECT_EQ(json::write(exits.items()[3]),
            R"j({"code":3,"name":"auth","description":"authentication required, rejected or )j"
            R"j(expired (run: tessolvane login)"})j");

  // A path may hold a placeholder in angle brackets, such as <PATH>, in place of a real folder.
  const json::Value& paths = *doc.get("install_paths");
  ASSERT_EQ(paths.size(), 7u);
  EXPECT_EQ(keysOf(paths.items()[0]), (std::vector<std::string>{"command", "path", "note"}));
  EXPECT_EQ(paths.items()[3].get("path")->text(), "<PATH>/tessolvane-cli/SKILL.md");
  EXPECT_EQ(paths.items()[0].get("note")->text(),
            "mode 0600; %APPDATA%\\tessolvane\\credentials.json on Windows; directory override "
            "TESSOLVANE_CONFIG_DIR");
}

}  // namespace
}  // namespace tessolvane
