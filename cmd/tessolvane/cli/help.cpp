/*
 * Writes the help pages from the command table, so a new entry shows up without changes here.
 * runHelp chooses between the root page, one command's page and a usage failure, and returns the
 * exit code. Both pages list flags through formatFlags. wantsJSONHelp stands apart and just
 * answers whether the words ask for JSON.
 */
#include "cmd/tessolvane/cli/help.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <ostream>
#include <string_view>

#include "cmd/tessolvane/cli/dispatch.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/reference.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane {

namespace {

constexpr std::string_view rootHeader =
    "tessolvane - Tessolvane SEO, SERP and scraping tools on the command line";

// Closes the page of a single command. The root page spells out the same codes in its own longer
// list, so a changed code has to be edited in both places.
constexpr std::string_view exitCodesLine =
    "Exit codes: 0 ok, 1 tool/API error (or incomplete/still-running saved run), 2 usage, 3 auth "
    "required/expired, 4 insufficient credits.";

// These notes describe behaviour implemented elsewhere, such as the terminal check in resolveJSON
// and the failure document of output::fail, and must change together with it.
constexpr std::string_view agentNotes =
    "For AI agents:\n"
    "  - Authenticate with TESSOLVANE_API_KEY where nothing is interactive (no login step\n"
    "    needed).\n"
    "  - Output is JSON automatically when stdout is not a terminal. Every JSON document has\n"
    "    \"ok\"; failures carry \"error\" (type, code, message, hint) and \"exit_code\".\n"
    "  - Discover a tool's arguments without spending credits: tessolvane tools <tool> --json.\n"
    "  - Paid calls report \"credit_cost\" (null when the server did not confirm a cost).\n"
    "  - Rate-limit failures carry error.retry_after_seconds; piped and agent runs do not wait\n"
    "    unless --wait-rate-limit is given.\n"
    "  - Long calls are accepted as saved runs that the CLI polls. --no-wait gives the accepted\n"
    "    document at once; resume with tessolvane call scraper_run_get run_id=<id>. Exit 1 with\n"
    "    the code RUN_STILL_RUNNING means the run is still going.\n"
    "  - The CLI sends an idempotency key (cli-...) on paid tools and retries once after a lost\n"
    "    connection. That key lasts one invocation, so a safe repeat after --timeout needs\n"
    "    idempotency_key=<key> on the first call.\n"
    "  - tessolvane setup skills installs a SKILL.md that teaches coding agents to use this\n"
    "    CLI.\n";

constexpr std::string_view getStarted =
    "Get started:\n"
    "  tessolvane init              # sign in, then teach Codex, Claude Code and Cursor to use "
    "Tessolvane\n"
    "  tessolvane init --mcp        # ... and register the MCP server with them too\n";

constexpr std::string_view rootExamples =
    "Examples:\n"
    "  tessolvane login\n"
    "  tessolvane serp \"best running shoes\" --country GB --depth 20\n"
    "  tessolvane call google_index_check urls=https://example.com/a urls=https://example.com/b\n"
    "  TESSOLVANE_API_KEY=... tessolvane tools --json\n"
    "  tessolvane mcp-config claude-code\n";

}  // namespace

void printRootHelp(std::ostream& out, const commandList& table) {
  // The width is counted in code points, not bytes, so names with multi-byte letters still line
  // up.
  size_t width = 0;
  for (const command& c : table) {
    if (!c.hidden) width = std::max(width, base::codePointCount(c.name));
  }
  out << rootHeader << "\n\nUsage:\n  " << rootUsage << "\n\nCommands:\n";
  for (const command& c : table) {
    // A group has no line of its own because its subcommands are entries too. With serp, runs and
    // "runs list" in the table, two lines are printed, and serp is padded to nine characters.
    if (c.group || c.hidden) continue;
    out << "  " << base::padRight(c.name, width) << "  " << c.summary << "\n";
  }
  out << "\nGlobal flags (accepted before or after the command):\n" << formatFlags(globalFlags());
  out << "\nEnvironment:\n";
  // The program's own variables; the agents' folders are described by init and setup.
  for (const referenceEnv& row : referenceEnvironment()) {
    if (!row.name.starts_with("TESSOLVANE_")) continue;
    // Names under 24 bytes are padded to 24, so TESSOLVANE_API_KEY, with 18, gets six spaces.
    // Longer names get two spaces, which keeps them apart from the description.
    std::string name = row.name.size() < 24 ? base::padRight(row.name, 24) : row.name + "  ";
    out << "  " << name << row.description << "\n";
  }
  out << "\nExit codes:\n"
      << "  0 success   1 tool or API error (also an incomplete or still-running saved run)   2 "
         "usage or invalid arguments\n"
      << "  3 authentication required, rejected or expired (run: tessolvane login)   4 "
         "insufficient credits\n";
  out << "\n" << agentNotes;
  out << "\n" << getStarted;
  out << "\n" << rootExamples;
  out << "\nRun 'tessolvane <command> --help' for details on a command.\n";
}

void printCommandHelp(std::ostream& out, const command& cmd) {
  // The help text is stored without its final line end, so one is added here.
  out << "Usage:\n  " << cmd.usage << "\n\n" << cmd.help << "\n";
  if (!cmd.flags.empty()) out << "\nFlags:\n" << formatFlags(cmd.flags);
  // A group's page leaves out the global flags and the exit codes.
  if (!cmd.group) out << "\nGlobal flags:\n" << formatFlags(globalFlags());
  if (!cmd.examples.empty()) {
    out << "\nExamples:\n";
    for (const std::string& line : cmd.examples) out << "  " << line << "\n";
  }
  if (!cmd.group) out << "\n" << exitCodesLine << "\n";
}

// The words are looked up as a whole. With no words the root page is printed, and both kinds of
// page return 0.
int runHelp(const base::Context&, const env& e, const commandList& table,
            const std::vector<std::string>& words) {
  if (words.empty()) {
    printRootHelp(*e.out, table);
    return 0;
  }
  if (const command* c = lookupCommand(table, words)) {
    printCommandHelp(*e.out, *c);
    return 0;
  }
  // All the words are joined into one name, so `help runs lst` reports "runs lst" and not just the
  // part that failed to match.
  std::string joined;
  for (const std::string& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return reportUsage(e, {}, rootUsage, usageError("unknown command {}", base::quote(joined)).err());
}

// The loop only finds out whether --json stands before "--". Its value is left to lenientGlobals,
// so --json=false gives false and an unreadable value does not stop the help.
bool wantsJSONHelp(const std::vector<std::string>& rest) {
  for (const std::string& w : rest) {
    if (w == "--") break;
    if (w == "--json" || w.starts_with("--json=")) return lenientGlobals(rest).json;
  }
  return false;
}

}  // namespace tessolvane
