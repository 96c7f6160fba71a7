// The project group: one subcommand per project tool, each a shortcut to `call`.
#include "cmd/tessolvane/research/shortcuts/project.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"

namespace tessolvane {

namespace {

// Turns a table of project subcommands into command entries that each call one fixed tool.
// projectCommands puts the group entry first and then converts the rows in order. projectRun picks
// the handler for a row: with an argument name, the single positional word becomes that argument;
// without one, the words pass through as typed. A row may also carry a default key=value word,
// which is added just before the tool is called unless the user gave that key.
struct projectRow {
  std::string_view name;
  // Not unique: audit and weekly both call project_site_audit_schedule, and only the default
  // action=now of audit sets them apart.
  std::string_view tool;
  std::string_view arg;
  std::string_view defaults;  // one key=value word, or empty
  std::string_view summary;
  std::string_view usage;
  std::string_view help;
  std::string_view groupLine;  // its line in the group's help, tool included
};

// The order here is the order of both the command entries and the lines in the group's help. The
// size must match the number of rows: too large a size would leave blank rows that still become
// commands. The group's usage line repeats the names by hand.
constexpr std::array<projectRow, 8> projectRows{{
    {"list", "projects_list", "", "", "List the organization's projects",
     "tessolvane project list [limit=N]",
     R"(The organization's projects with their IDs and sites. Free.)",
     "the organization's projects (projects_list)"},
    {"report", "project_report", "project_id", "", "One report of every area of a project",
     "tessolvane project report <project_id> [period_days=7|30] [country=GB] [language=en]",
     R"(One report of every area of a project: site health from the newest audit, rankings, Search
Console, Google organic and backlinks already stored, AI visibility and open alerts. It is
built only from data Tessolvane holds: it buys and charges nothing. Free.)",
     "one report of every area of a project (project_report)"},
    {"ranks", "project_rank_report", "project_id", "", "The positions of a project's keywords",
     "tessolvane project ranks <project_id> [rank_status=ranked] [period_days=7|30|90] [tag=TAG]",
     R"(Each saved keyword's newest Google position for the project's site and its move, and the
rank tracker's tracked keywords with their overview. Free.)",
     "the positions of a project's saved and tracked keywords (project_rank_report)"},
    {"ai", "project_ai_visibility_report", "project_id", "", "AI visibility of a project's site",
     "tessolvane project ai <project_id> [period_days=7|30] [engine=ENGINE]",
     R"(The saved AI answers that name or link the project's site, with its AI visibility score. Free.)",
     "AI visibility of the project's site (project_ai_visibility_report)"},
    {"audit", "project_site_audit_schedule", "project_id", "action=now",
     "Start one site audit of a project now",
     "tessolvane project audit <project_id> [max_pages=100] [seed_url=https://...] "
     "[check_external_links=true]",
     R"(Start one site audit of the project's site now, from its home page unless seed_url is
given. The audit is saved to the project: tessolvane project audits lists it and the project
report reads it. Cost: 1 credit per page audited, up to max_pages (default 100); a start
that is refused (for example for want of credits) costs nothing.)",
     "start one site audit of the project now (project_site_audit_schedule action=now)"},
    {"audits", "project_site_audits_list", "project_id", "", "List a project's site audits",
     "tessolvane project audits <project_id> [limit=N]",
     R"(The project's site audits, newest first, with their health and status. Free.)",
     "the project's site audits (project_site_audits_list)"},
    {"findings", "project_site_audit_findings_list", "project_id", "", "One audit's findings",
     "tessolvane project findings <project_id> audit_id=<id> [severity=error] [category=NAME]",
     R"(The findings of one of the project's site audits; audit_id is from tessolvane project audits. Free.)",
     "one audit's findings (project_site_audit_findings_list)"},
    {"weekly", "project_site_audit_schedule", "project_id", "",
     "Read, turn on or turn off weekly site audits",
     "tessolvane project weekly <project_id> [action=get|on|off] [max_pages=100] "
     "[seed_url=https://...]",
     R"(Weekly site audits of the project: action=get (the default) reads the schedule, action=on
turns weekly audits on or changes them, action=off turns them off. Turning them on spends
nothing at once; each weekly run costs 1 credit per page audited, up to max_pages.)",
     "read, turn on or turn off weekly site audits (project_site_audit_schedule)"},
}};

// Wraps the handler so that defaults are filled in at run time, when the user's words are known.
// "project audit P1 max_pages=50" gains action=now and reaches the tool as project_id=P1
// max_pages=50 action=now.
runFunc projectRun(std::string tool, std::string argName, std::vector<std::string> defaults) {
  // Without an argument name, as for list, there is no positional word to require. The other rows
  // need one project ID, and false refuses a second.
  runFunc run = argName.empty() ? passThrough(std::move(tool))
                                : shortcut(std::move(argName), false, std::move(tool));
  // Rows without defaults keep the plain handler, with no extra layer around it.
  if (defaults.empty()) return run;
  return [run = std::move(run), defaults = std::move(defaults)](const base::Context& ctx,
                                                                invocation& inv) {
    for (const std::string& def : defaults) {
      // Keeps the key with its equals sign: action=now gives "action=". The sign matters, since a
      // bare "action" would also match a different key that merely begins that way.
      const std::string prefix = def.substr(0, def.find('=') + 1);
      // Only the key is compared, and case counts. A typed action=off therefore suppresses the
      // default action=now and is what the tool receives.
      const bool given = std::any_of(inv.args.begin(), inv.args.end(),
                                     [&](const std::string& w) { return w.starts_with(prefix); });
      // Changes the invocation itself, so the handler called below sees the default like a typed
      // word. As a key=value word it does not count towards the single positional word.
      if (!given) inv.args.push_back(def);
    }
    return run(ctx, inv);
  };
}

// Builds the entry for the bare word project, a group without a run function. Unlike the etsy
// group, its lines come straight from the table, in table order.
command projectGroupEntry() {
  std::string help =
      R"(Project commands. The project ID is in tessolvane project list.

Subcommands:
)";
  for (const projectRow& row : projectRows) {
    // The name fills ten columns; the longest, findings, has eight letters. The tool is not added
    // here because groupLine already ends with it.
    help += fmt::format(R"(  {:<10}{}
)",
                        row.name, row.groupLine);
  }
  help +=
      R"(
A crawl (tessolvane crawl) is not a project audit: it is not saved to a project and does
not show in its report. Use tessolvane project audit for that.)";
  return command{
      .name = "project",
      .summary = "A project's report, rankings and site audits (project_* tools)",
      .usage = "tessolvane project list|report|ranks|ai|audit|audits|findings|weekly ...",
      .help = std::move(help),
      .group = true,
  };
}

command projectSubcommand(const projectRow& row) {
  std::vector<std::string> defaults;
  // An empty cell must give an empty list, not a list with one empty word. With an empty word the
  // prefix would be empty too, and a command typed without words would be sent a blank argument.
  if (!row.defaults.empty()) defaults.emplace_back(row.defaults);
  return command{
      .name = fmt::format("project {}", row.name),
      .summary = fmt::format("{} ({})", row.summary, row.tool),
      .usage = std::string(row.usage),
      .help = std::string(row.help),
      .toolArgs = true,
      .run = projectRun(std::string(row.tool), std::string(row.arg), std::move(defaults)),
  };
}

}  // namespace

// The row's name is joined to the group's, so these entries are called "project list", "project
// report" and so on, after the group entry itself.
std::vector<command> projectCommands() {
  std::vector<command> out;
  out.reserve(projectRows.size() + 1);
  out.push_back(projectGroupEntry());
  for (const projectRow& row : projectRows) out.push_back(projectSubcommand(row));
  return out;
}

}  // namespace tessolvane
