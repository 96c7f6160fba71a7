/*
 * Checks the research commands' entries as plain data: no command is run. Helpers look an entry up
 * by name, split a group's usage line into subcommand names and pull the tool name out of a
 * summary. The tests then hold names, usage, flags, help and summaries against each other, so a
 * text changed in one place shows up where another place no longer agrees. A failed lookup records
 * a failure and hands back an empty entry, so the checks after it may fail as well.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/research/backlinks/backlinks.hpp"
#include "cmd/tessolvane/research/domain/domain.hpp"
#include "cmd/tessolvane/research/keywords/keywords.hpp"
#include "cmd/tessolvane/research/shortcuts/project.hpp"

namespace tessolvane {
namespace {

// Names are looked up one at a time, so an entry added to the table is not covered until it is
// added here. The etsy subcommands are left out because allResearchEntries derives them from the
// group's usage line.
const std::vector<std::string_view> writtenNames = {
    "markets", "engines",     "credits",       "serp",     "suggest",      "crawl",
    "search",  "scrape",      "page",          "fetch",    "probe",        "metadata",
    "extract", "brief",       "topics",        "clusters", "index-check",  "volatility",
    "gap",     "ai-overview", "aeo-readiness", "aeo",      "link-sources", "etsy"};

// The table's entry of that name.
command researchEntry(std::string_view name) {
  for (const command& c : commandTable()) {
    if (c.name == name) return c;
  }
  // ADD_FAILURE fails the test and lets it go on. The ASSERT macros return without a value, so
  // they cannot be used in a function that returns a command.
  ADD_FAILURE() << "no entry named " << name;
  return {};
}

// Subcommands stand in the table under their full two-word name: "listing" is looked up as "etsy
// listing".
command etsySubcommand(std::string_view name) {
  return researchEntry("etsy " + std::string(name));
}

// The subcommand names a group's usage line offers ("tessolvane etsy a|b|c ...").
std::vector<std::string> offeredSubcommands(const command& group) {
  // For the group "etsy" the prefix is the 16 characters "tessolvane etsy ". The usage line must
  // be at least that long, since substr throws when it starts past the end.
  std::string prefix = "tessolvane " + group.name + " ";
  std::string rest = group.usage.substr(prefix.size());
  // Cuts "a|b|c ..." down to "a|b|c"; with no space left, find gives npos and the whole rest is
  // kept.
  rest = rest.substr(0, rest.find(' '));
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    size_t bar = rest.find('|', start);
    // On "a|b|c" this takes "a" (start 0, bar 1), "b" (start 2, bar 3) and then "c", where bar is
    // npos and the huge length runs to the end. The exit test comes after the push, or the last
    // name would be lost.
    names.push_back(rest.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return names;
}

// Gathers entries by two routes: lookups in the command table, and the functions that build the
// project, keywords, domain and backlinks entries directly.
std::vector<command> allResearchEntries() {
  std::vector<command> all;
  for (std::string_view name : writtenNames) all.push_back(researchEntry(name));
  for (const std::string& sub : offeredSubcommands(researchEntry("etsy"))) {
    all.push_back(etsySubcommand(sub));
  }
  for (command& c : projectCommands()) all.push_back(std::move(c));
  all.push_back(keywordsCommand());
  all.push_back(domainCommand());
  all.push_back(backlinksCommand());
  return all;
}

// The entries the command table marks as taking key=value tool arguments.
bool takesToolArgs(std::string_view name) {
  // The names are kept by hand and must follow the table. The prefixes end in a space, so "etsy
  // listing" matches while the group "etsy" does not.
  static const std::set<std::string_view> named = {
      "aeo",      "gap",        "brief",       "topics",      "credits",
      "clusters", "volatility", "ai-overview", "index-check", "link-sources"};
  return name.starts_with("etsy ") || name.starts_with("project ") || named.count(name) == 1;
}

// The tool a summary names in its last parentheses, as the reference reads it.
std::string summaryTool(const std::string& summary) {
  // A tool name needs an underscore, with "backlinks" as the one exception, so ordinary words in
  // closing parentheses are not taken for a tool. Other text may follow the name inside the
  // parentheses.
  static const RE2 pattern(R"(\(([a-z][a-z0-9]*_[a-z0-9_]+|backlinks)\b[^)]*\)\s*$)");
  std::string tool;
  // Without a match the string stays empty, which callers read as "names no tool".
  RE2::PartialMatch(summary, pattern, &tool);
  return tool;
}

TEST(ResearchCommands, EveryEntryIsComplete) {
  std::set<std::string> names;
  for (const command& c : allResearchEntries()) {
    SCOPED_TRACE(c.name);
    // insert reports false for a name already in the set, so an entry that arrives by two routes
    // fails here.
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate entry";
    EXPECT_FALSE(c.summary.empty());
    EXPECT_EQ(c.summary.find('\n'), std::string::npos);
    // Usage lines are shown after "Usage:" and must name the command as typed.
    EXPECT_EQ(
        c.usage.rfind("tessolvane " + c.name + " ", 0) == 0 || c.usage == "tessolvane " + c.name,
        true)
        << c.usage;
    EXPECT_FALSE(c.help.empty());
    // The help printer adds the line end itself.
    EXPECT_NE(c.help.back(), '\n');
    // A group must have an empty run function and a command must have one, so both mistakes fail
    // this single comparison.
    EXPECT_EQ(c.group, !c.run) << "a group has no run function; every command has one";
  }
}

TEST(ResearchCommands, FlagsAreWellFormed) {
  std::set<std::string> globals;
  for (const flagSpec& g : globalFlags()) globals.insert(g.name);
  for (const command& c : allResearchEntries()) {
    // The set starts afresh for each command: two commands may share a flag name, one command may
    // not use it twice.
    std::set<std::string> seen;
    for (const flagSpec& f : c.flags) {
      SCOPED_TRACE(c.name + " --" + f.name);
      EXPECT_FALSE(f.name.empty());
      EXPECT_TRUE(seen.insert(f.name).second) << "duplicate flag";
      EXPECT_EQ(globals.count(f.name), 0u) << "would shadow a global flag";
      EXPECT_TRUE(f.shortName.empty());
      EXPECT_FALSE(f.help.empty());
      // A boolean flag takes no value, so it has neither a value placeholder nor a default; other
      // kinds must name their value.
      if (f.kind == flagKind::boolean) {
        EXPECT_TRUE(f.arg.empty());
        EXPECT_TRUE(f.def.empty());
      } else {
        EXPECT_FALSE(f.arg.empty());
      }
      // On a command that takes tool arguments, a flag spelled like one would swallow the
      // "--name VALUE" words meant for the tool.
      if (takesToolArgs(c.name)) {
        EXPECT_FALSE(isToolArgName(f.name));
      }
    }
  }
}

TEST(ResearchCommands, HiddenAndGroupEntries) {
  EXPECT_TRUE(researchEntry("page").hidden);
  EXPECT_TRUE(researchEntry("extract").hidden);
  EXPECT_FALSE(researchEntry("metadata").hidden);
  EXPECT_TRUE(researchEntry("etsy").group);
  // The hidden alias keeps the flags and help of the command that replaced it.
  command metadata = researchEntry("metadata");
  command extract = researchEntry("extract");
  EXPECT_EQ(extract.help, metadata.help);
  // A fatal check, because the loop below indexes both flag lists with the same i.
  ASSERT_EQ(extract.flags.size(), metadata.flags.size());
  for (size_t i = 0; i < extract.flags.size(); ++i) {
    EXPECT_EQ(extract.flags[i].name, metadata.flags[i].name);
  }
}

TEST(ResearchCommands, EtsySubcommandsFollowTheirRules) {
  command group = researchEntry("etsy");
  std::vector<std::string> subs = offeredSubcommands(group);
  // Adding or removing an etsy subcommand means changing this count too.
  ASSERT_EQ(subs.size(), 12u);
  for (const std::string& sub : subs) {
    command c = etsySubcommand(sub);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, "etsy " + sub);
    std::string tool = summaryTool(c.summary);
    // Fatal, since the checks below search for the tool name and an empty one would make them
    // meaningless.
    ASSERT_FALSE(tool.empty()) << c.summary;
    // Stricter than summaryTool: nothing may stand between the tool name and the closing
    // parenthesis.
    EXPECT_TRUE(c.summary.ends_with(" (" + tool + ")"));
    EXPECT_TRUE(tool.starts_with("etsy_"));
    // The group's help lists the subcommand with the same tool.
    EXPECT_NE(group.help.find("  " + sub + " "), std::string::npos);
    EXPECT_NE(group.help.find("(" + tool + ")"), std::string::npos);
    // Every subcommand's help ends with the plan paragraph the group shows too.
    size_t plan = c.help.find("\n\nNeeds a workspace on the ");
    ASSERT_NE(plan, std::string::npos);
    // Adding 2 skips the two newlines, so the compared text starts at "Needs a workspace" and must
    // also close the group's help.
    EXPECT_TRUE(group.help.ends_with(c.help.substr(plan + 2)));
    EXPECT_TRUE(c.flags.empty());
  }
  EXPECT_NE(group.help.find("/etsy/pricing)."), std::string::npos);
  // No tool is named by the group's summary: the plan names stand in its parentheses.
  EXPECT_EQ(summaryTool(group.summary), "");
  EXPECT_EQ(etsySubcommand("listing").summary,
            "One Etsy listing: price, reviews, favourites, history, estimates (etsy_listing)");
  EXPECT_EQ(etsySubcommand("tracked").summary,
            "The keywords the workspace tracks, with their newest search read (etsy_tracking)");
}

TEST(ResearchCommands, ProjectCommandsComeGroupFirst) {
  std::vector<command> project = projectCommands();
  // One group and its eight subcommands; this count and the next make the index i + 1 below valid.
  ASSERT_EQ(project.size(), 9u);
  EXPECT_EQ(project[0].name, "project");
  EXPECT_TRUE(project[0].group);
  EXPECT_EQ(summaryTool(project[0].summary), "");
  std::vector<std::string> subs = offeredSubcommands(project[0]);
  ASSERT_EQ(subs.size(), 8u);
  for (size_t i = 0; i < subs.size(); ++i) {
    // Entry 0 is the group, so the first name in its usage line belongs to entry 1. The usage line
    // and the list must keep the same order.
    const command& c = project[i + 1];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, "project " + subs[i]);
    EXPECT_FALSE(c.group);
    std::string tool = summaryTool(c.summary);
    ASSERT_FALSE(tool.empty()) << c.summary;
    EXPECT_TRUE(c.summary.ends_with(" (" + tool + ")"));
    EXPECT_NE(project[0].help.find("  " + subs[i] + " "), std::string::npos);
  }
  // Entries 5 and 8 name the same tool, so a tool name does not identify one command.
  EXPECT_EQ(project[5].summary,
            "Start one site audit of a project now (project_site_audit_schedule)");
  EXPECT_EQ(project[8].summary,
            "Read, turn on or turn off weekly site audits (project_site_audit_schedule)");
}

TEST(ResearchCommands, SummariesNameTheirTool) {
  // The reference finds each command's tool in its summary; these have none of their own there.
  const std::set<std::string_view> without = {"markets", "engines", "page",
                                              "extract", "gap",     "etsy"};
  for (std::string_view name : writtenNames) {
    command c = researchEntry(name);
    SCOPED_TRACE(c.name);
    // Works in both directions: a listed name must have no tool in its summary, and an unlisted
    // one must have one.
    EXPECT_EQ(summaryTool(c.summary).empty(), without.count(name) == 1) << c.summary;
  }
  // The tool may be named differently from its command, as here.
  EXPECT_EQ(summaryTool(researchEntry("credits").summary), "credit_history");
  EXPECT_EQ(summaryTool(backlinksCommand().summary), "backlinks");
  EXPECT_EQ(summaryTool(keywordsCommand().summary), "keyword_research");
  EXPECT_EQ(summaryTool(domainCommand().summary), "domain_overview");
}

// Pins exact texts, positions and counts, so rewording, reordering or adding a flag in these
// entries means updating this test.
TEST(ResearchCommands, SpotTexts) {
  command serp = researchEntry("serp");
  EXPECT_EQ(serp.usage,
            "tessolvane serp \"<query>\" --country GB [--language en] [--depth N] "
            "[--freshness standard|fresh] [--stored-only]");
  EXPECT_TRUE(serp.help.starts_with(
      "Fetch Google organic results for one query. --country is required.\n"));
  // Index 7 is read below, so a shorter list has to stop the test here.
  ASSERT_GE(serp.flags.size(), 8u);
  EXPECT_EQ(serp.flags[2].name, "depth");
  EXPECT_EQ(serp.flags[2].def, "10");
  EXPECT_EQ(serp.flags[7].help,
            "city or region inside --country, as a Google canonical name "
            "(\"Manchester,Manchester,England,United Kingdom\")");

  // The help texts share a column as long as the flag and its placeholder are short enough;
  // "--exclude-paths PATH,PATH" fills it and still gets one space before its text.
  EXPECT_EQ(formatFlags(researchEntry("crawl").flags),
            "  --max-pages N            maximum pages to crawl, 1-100 (default 30)\n"
            "  --urls URL,URL           fetch exactly these URLs (on the host of <url>, at most "
            "100) instead of following links, for example the retry list of an earlier crawl\n"
            "  --exclude-paths PATH,PATH skip these path prefixes and descendants during a site "
            "crawl (for example /status,/admin; at most 25; cannot combine with --urls)\n"
            "  --project PROJECT_ID     keep the crawl with this project as a saved run (same "
            "price), so the project's crawl history finds it\n");

  EXPECT_EQ(researchEntry("markets").help,
            "List every supported search market with the two-letter country code the search\n"
            "tools take as --country and the language Google serves there. Free.");
  command brief = researchEntry("brief");
  ASSERT_EQ(brief.flags.size(), 2u);
  EXPECT_EQ(brief.flags[0].help, "JSON object of arguments from FILE, or \"-\" for stdin");
  EXPECT_EQ(keywordsCommand().flags.size(), 28u);
  EXPECT_EQ(domainCommand().flags.size(), 9u);
  EXPECT_EQ(backlinksCommand().flags.size(), 14u);
  EXPECT_EQ(backlinksCommand().flags[10].kind, flagKind::string);  // --subdomains takes BOOL
}

}  // namespace
}  // namespace tessolvane
