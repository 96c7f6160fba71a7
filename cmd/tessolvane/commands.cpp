#include "cmd/tessolvane/commands.hpp"

#include <fmt/core.h>

#include <map>
#include <utility>

#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/reference.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "cmd/tessolvane/research_commands.hpp"
#include "cmd/tessolvane/run_functions.hpp"

namespace tessolvane {

namespace {

command groupEntry(std::string name, std::string summary, std::string usage, std::string help) {
  command c =
      entry(std::move(name), std::move(summary), std::move(usage), std::move(help), {}, nullptr);
  c.group = true;
  return c;
}

command initEntry() {
  return entry(
      "init", "Sign in and set up Tessolvane for your coding agents",
      "tessolvane init [--agent codex|claude-code|cursor|agents|all] [--api-key[=KEY]] "
      "[--no-login] [--mcp] [-y]",
      "One command to get started: signs in when no working credential is found, then installs\n"
      "the Tessolvane skill for every coding agent found (Codex, Claude Code, Cursor and others\n"
      "that read ~/.agents/skills). With --mcp it also registers the MCP server (see\n"
      "tessolvane setup mcp --help).\n"
      "\n"
      "Sign-in: an existing credential (TESSOLVANE_API_KEY, a saved API key or a browser\n"
      "sign-in) is checked with the server first, which is free. Without one, init opens the\n"
      "browser sign-in, or saves an API key with --api-key as tessolvane login --api-key does.\n"
      "With -y, or when stdin is not a terminal, it never prompts or waits for a browser: it\n"
      "reports that you are not signed in and still installs the skills.\n"
      "\n"
      "Agents are detected by their configuration folders (~/.codex or $CODEX_HOME, ~/.claude\n"
      "or $CLAUDE_CONFIG_DIR, ~/.cursor, ~/.agents). Running it again is safe: current files\n"
      "are left untouched and hand-edited files are kept unless --force.",
      {
          valueFlag("agent", "LIST",
                    "codex, claude-code, cursor, agents (comma-separated) or all (default: "
                    "detected)"),
          valueFlag("api-key", "KEY",
                    "sign in by saving an API key (prompts when no value, except with -y; also "
                    "reads $TESSOLVANE_API_KEY or stdin)",
                    "", flagKind::optionalString),
          boolFlag("no-login", "do not sign in; only set up the agents"),
          boolFlag("mcp", "also register the MCP server with Codex, Claude Code and Cursor"),
          boolFlag("api-key-env",
                   "with --mcp: agents send $TESSOLVANE_API_KEY instead of OAuth (automatic when "
                   "it is set)"),
          boolFlag("force", "replace skill files and MCP entries that were changed by hand"),
          boolFlag("yes", "non-interactive: never prompt or open a browser", "y"),
      },
      runInit);
}

command loginEntry() {
  return entry(
      "login", "Sign in with your browser, or save an API key (--api-key)",
      "tessolvane login [--api-key[=KEY]] [--no-browser] [--port N]",
      "Sign in to Tessolvane. Without flags your browser opens at Tessolvane to approve access\n"
      "(OAuth 2.1 with PKCE). The CLI listens on a loopback callback\n"
      "(http://127.0.0.1:<port>/callback) and stores refreshable tokens for the workspace you\n"
      "choose. On SSH or headless machines it prints the URL and waits: paste the final\n"
      "redirect address back, or forward the port with ssh -L.\n"
      "\n"
      "With --api-key the key is read from --api-key=<key>, then $TESSOLVANE_API_KEY, then a\n"
      "no-echo prompt (or the first line of stdin when piped), and is checked with the server\n"
      "before it is saved.\n"
      "\n"
      "Credentials are stored with 0600 permissions in credentials.json in the configuration\n"
      "directory (~/.config/tessolvane; %APPDATA%\\tessolvane on Windows; override it with\n"
      "TESSOLVANE_CONFIG_DIR).\n"
      "\n"
      "Nothing needs to be saved when TESSOLVANE_API_KEY is set: every command uses it.",
      {
          valueFlag("api-key", "KEY",
                    "save an API key instead of browser sign-in (prompts when no value)", "",
                    flagKind::optionalString),
          boolFlag("no-browser", "print the sign-in URL without opening a browser"),
          valueFlag("port", "N", "fixed loopback callback port (default: random free port)"),
      },
      runLogin);
}

command logoutEntry() {
  return entry(
      "logout", "Remove saved credentials and revoke the browser sign-in", "tessolvane logout",
      fmt::format("Delete the saved credentials. A browser (OAuth) sign-in is also revoked on "
                  "the server.\n"
                  "API keys stay valid; manage them at {}.",
                  planPage()),
      {}, runLogout);
}

command whoamiEntry() {
  return entry(
      "whoami", "Show the signed-in credential, server and available tools", "tessolvane whoami",
      "Verify the current credential with the server and show how you are signed in and\n"
      "which tools it can use. Exits 3 when no valid credential is available.\n"
      "\n"
      "Plan, credits and today's live Google pages come from the account this connection is\n"
      "signed in to, browser sign-ins included; in --json output they are null only when the\n"
      "account cannot be read.",
      {}, runWhoami);
}

command doctorEntry() {
  return entry("doctor", "Check the credential, account, tools and markets in one call",
               "tessolvane doctor",
               "Diagnose the local setup: server reachability, available tools, token expiry\n"
               "(OAuth tokens refresh automatically), plan and credit balance, and market\n"
               "reachability. Every check is reported; exits non-zero only when the credential\n"
               "itself does not authenticate. Free.",
               {}, runDoctor);
}

command toolsEntry() {
  flagSpec diagnostics =
      boolFlag("diagnostics", "include server version and catalogue fingerprint (list only; free)");
  diagnostics.def = "false";
  return entry(
      "tools", "List the tools available to your credential",
      "tessolvane tools [<tool>] [--diagnostics]",
      "List the MCP tools your plan includes, with a one-line description each.\n"
      "Name a tool to see its full description and arguments.\n"
      "With --json the output includes each tool's JSON input schema.\n"
      "Listing tools never spends credits.\n"
      "With the list, --diagnostics reports the server version and the catalogue fingerprint, "
      "when supplied, to help compare a client's cached tool list.",
      {diagnostics}, runTools);
}

command callEntry() {
  return entry(
      "call", "Call any tool with key=value arguments",
      "tessolvane call <tool> [key=value ...] [--input file.json|-]",
      "Call any Tessolvane MCP tool by name. Values are read as JSON when they are valid JSON,\n"
      "else as plain text. Where the tool's schema expects a string the literal text stays;\n"
      "where it expects an array a single value is wrapped and repeated keys are collected.\n"
      "\n"
      "--input reads a JSON object of arguments from a file, or from stdin with \"-\";\n"
      "key=value pairs override its fields. The JSON result reports the confirmed credit_cost.\n"
      "\n"
      "Short answers: --concise, --verbosity concise or verbosity=concise ask for the tool's own\n"
      "summary, --verbosity full for the whole answer. The whole answer behind a summary is\n"
      "read again with scraper_run_get and view=full.\n"
      "\n"
      "Long calls and retries: paid calls carry an idempotency key (--idempotency-key, or one\n"
      "generated per invocation), so the same key and arguments never charge twice. The\n"
      "generated key is not repeated in the JSON \"arguments\". After a lost connection or a\n"
      "server REQUEST_TIMEOUT the call is retried once, after 2s or the server's\n"
      "retry_after_seconds (at most 30s); --no-retry turns this off, and a --timeout expiry is\n"
      "never retried. Long calls are accepted as saved runs and the CLI prints progress lines\n"
      "while it waits; --no-wait prints the run_id at once, and --wait-timeout (default 15m)\n"
      "bounds the wait, then exits 1 with type still_running and code RUN_STILL_RUNNING (resume\n"
      "with tessolvane call scraper_run_get run_id=<id>). At a terminal rate limits are waited\n"
      "out (--wait-rate-limit, by default at most 60s of waiting); --no-wait-rate-limit, or\n"
      "TESSOLVANE_WAIT_RATE_LIMIT=off, turns that off.",
      {valueFlag("input", "FILE", "JSON object of arguments from FILE, or \"-\" for stdin")},
      runCall);
}

std::vector<command> runsEntries() {
  std::vector<command> v;
  v.push_back(groupEntry(
      "runs", "Manage saved runs (list recent runs, show one, delete a finished run)",
      "tessolvane runs list --tool <tool> | tessolvane runs view <run_id> | tessolvane runs "
      "delete <run_id>",
      "Saved run commands.\n"
      "\n"
      "Subcommands:\n"
      "  list      list recent saved runs for one tool (scraper_run_list)\n"
      "  view      show one saved run's answer as text (scraper_run_get)\n"
      "  delete    permanently delete one finished saved run (scraper_run_delete)\n"
      "\n"
      "To cancel a run use: tessolvane call scraper_run_cancel run_id=<id>."));
  v.push_back(entry(
      "runs list", "List recent saved runs for one tool (scraper_run_list)",
      "tessolvane runs list --tool <tool> [--limit 1-50] [--project PROJECT_ID]",
      "List the retained saved runs of one tool, newest first, with their state and what each\n"
      "cost. Name the tool by its command (serp, suggest, index-check, crawl, metadata, scrape,\n"
      "search, volatility, gap, ai-overview, aeo-readiness, brief, clusters, fetch, probe) or\n"
      "by its MCP tool name.\n"
      "Read one with: tessolvane runs view <run_id>. Free.",
      {
          valueFlag("tool", "TOOL", "required: run tool name, e.g. crawl, search, ai-visibility"),
          valueFlag("limit", "N", "runs to return, 1-50", "10"),
          valueFlag("project", "PROJECT_ID", "only runs linked to this project"),
      },
      runRunsList));
  v.push_back(entry(
      "runs view",
      "Show one saved run's answer as text, like a call the CLI waited for "
      "(scraper_run_get)",
      "tessolvane runs view <run_id> [--verbosity full] [--json]",
      "Read one retained saved run (runs are kept 30 days; reading is free). As text it shows\n"
      "the run's concise answer, the same form shown after waiting for a run; --verbosity full\n"
      "asks for the whole answer and --json prints the whole result. A run that is still going\n"
      "is reported with its state.",
      {}, runRunsView));
  v.push_back(entry(
      "runs delete", "Permanently delete a finished saved run (scraper_run_delete)",
      "tessolvane runs delete <run_id>",
      "Delete one finished saved run from the workspace: on success its inputs, results and\n"
      "receipt leave the run file at once instead of waiting for the 30-day retention limit.\n"
      "\n"
      "  - Only finished runs can be deleted; an active run is refused. Cancel it with\n"
      "    tessolvane call scraper_run_cancel run_id=<id>, wait until it has finished, then\n"
      "    delete it.\n"
      "  - A finished run whose charge is not yet confirmed is kept until it is.\n"
      "  - A legacy synchronous result may be refused while old raw retry receipts drain;\n"
      "    retry later. Newer results can be deleted at once.\n"
      "  - Deleting cannot be undone, never refunds or re-charges anything and costs no\n"
      "    credits.\n"
      "  - A matching retry while the 24-hour receipt remains reports the deleted result as\n"
      "    unavailable without executing or charging again; after the receipt expires the same\n"
      "    key can start and charge a new call.\n"
      "  - Deleting needs a recent sign-in when browser sign-in is used.",
      {}, runRunsDelete));
  return v;
}

command mcpConfigEntry() {
  return entry("mcp-config",
               "Print MCP setup for Claude, Claude Code, Cursor, VS Code, Codex, ChatGPT",
               "tessolvane mcp-config [claude|claude-code|cursor|vscode|codex|chatgpt]",
               "Print a ready-to-paste configuration (or command) that connects an AI client to\n"
               "Tessolvane's remote MCP server at <base-url>/mcp. Without a client name, prints "
               "all.\n"
               "API keys are shown as environment-variable references or placeholders, never as\n"
               "real values; clients that support it sign in with OAuth instead.",
               {}, runMCPConfig);
}

std::vector<command> setupEntries() {
  std::vector<command> v;
  v.push_back(groupEntry(
      "setup", "Set up coding agents: install the skill or register the MCP server",
      "tessolvane setup <skills|mcp> [--agent codex|claude-code|cursor|agents|all]",
      "Set up Tessolvane for the coding agents on this machine.\n"
      "\n"
      "Subcommands:\n"
      "  skills    install the Tessolvane skill for Codex, Claude Code, Cursor and "
      "~/.agents/skills\n"
      "  mcp       register the Tessolvane MCP server with Codex, Claude Code or Cursor\n"
      "\n"
      "tessolvane init signs in and runs setup skills (and setup mcp with --mcp) in one step."));
  v.push_back(entry(
      "setup skills", "Install the Tessolvane skill for Codex, Claude Code and Cursor",
      "tessolvane setup skills [--agent codex|claude-code|cursor|agents|all] [--dir PATH] "
      "[--force]",
      "Install the Tessolvane skill, a SKILL.md that teaches a coding agent to use this CLI:\n"
      "its commands, --json output, credits, timeouts, exit codes and sign-in.\n"
      "\n"
      "Where each agent loads user skills from:\n"
      "  codex, cursor, agents  ~/.agents/skills/tessolvane-cli/SKILL.md (one shared copy)\n"
      "  claude-code            ~/.claude/skills/tessolvane-cli/SKILL.md, or\n"
      "                         $CLAUDE_CONFIG_DIR/skills when set\n"
      "\n"
      "Without --agent every agent whose configuration folder exists gets the skill; when none\n"
      "is found it goes to ~/.agents/skills. --dir installs into PATH/tessolvane-cli/SKILL.md\n"
      "instead, for example a project's .agents/skills or .claude/skills.\n"
      "\n"
      "Running it again is safe: current files are left alone, older copies written by this\n"
      "command are updated, and files edited by hand are kept unless --force. Restart a\n"
      "running agent to load a new skill.",
      {
          valueFlag("agent", "LIST",
                    "codex, claude-code, cursor, agents (comma-separated) or all (default: "
                    "detected)"),
          valueFlag("dir", "PATH", "install into this skills directory instead of the agents' own"),
          boolFlag("force", "replace a skill file that was edited by hand"),
      },
      runSetupSkills));
  v.push_back(entry(
      "setup mcp", "Register the Tessolvane MCP server with Codex, Claude Code or Cursor",
      "tessolvane setup mcp [--agent codex|claude-code|cursor|all] [--api-key-env] [--force]",
      "Register Tessolvane's remote MCP server (<base-url>/mcp) with your coding agents, so\n"
      "Tessolvane's tools appear in them natively. Without --agent every agent whose\n"
      "configuration folder exists is set up.\n"
      "\n"
      "  codex        runs codex mcp add tessolvane --url <base-url>/mcp; in a terminal it then\n"
      "               signs in with OAuth in the browser, otherwise it only adds the entry (sign\n"
      "               in later with codex mcp login tessolvane). Without the codex command the\n"
      "               entry is appended to $CODEX_HOME/config.toml (default "
      "~/.codex/config.toml).\n"
      "  claude-code  runs claude mcp add --transport http --scope user tessolvane\n"
      "               <base-url>/mcp; then run /mcp in Claude Code and choose Authenticate.\n"
      "  cursor       merges the server into ~/.cursor/mcp.json, keeping the other servers, and\n"
      "               authenticates with $TESSOLVANE_API_KEY (browser sign-in is not available\n"
      "               there).\n"
      "\n"
      "--api-key-env makes Codex and Claude Code send $TESSOLVANE_API_KEY instead of signing in\n"
      "with OAuth (headless machines, CI); only a reference to the variable is written, never\n"
      "the key. An existing entry that differs is kept unless --force.",
      {
          valueFlag("agent", "LIST",
                    "codex, claude-code, cursor (comma-separated) or all (default: detected)"),
          boolFlag("api-key-env", "authenticate with $TESSOLVANE_API_KEY instead of OAuth"),
          boolFlag("force", "replace an existing, different tessolvane entry"),
      },
      runSetupMCP));
  return v;
}

command uninstallEntry() {
  return entry(
      "uninstall", "Remove the skill files, MCP entries and this binary that tessolvane installed",
      "tessolvane uninstall [--mcp] [--purge] [--keep-binary] [--dry-run] [-y]",
      "Undo what the installer, tessolvane init and tessolvane setup put on this machine. It\n"
      "shows what it will remove and asks first (-y skips the question; without a terminal it\n"
      "refuses unless -y is given; --dry-run only shows the plan).\n"
      "\n"
      "Removed:\n"
      "  - the tessolvane-cli skill file for every agent (Codex, Cursor and others in\n"
      "    ~/.agents/skills, Claude Code in ~/.claude/skills); files you edited are kept unless\n"
      "    --force\n"
      "  - the running tessolvane program (an npm installation is left to\n"
      "    npm uninstall -g @tessolvane/cli; on Windows, delete the file after the command\n"
      "    exits)\n"
      "  - with --mcp, the tessolvane MCP server entry in Codex, Claude Code and Cursor, only\n"
      "    when it points at this server\n"
      "\n"
      "Never touched unless --purge: the saved credentials (a browser sign-in is revoked on the\n"
      "server; an API key stays valid until you revoke it in the dashboard).\n"
      "\n"
      "Never touched: TESSOLVANE_API_KEY in your environment and project-level skill copies\n"
      "(for example .agents/skills in a repository). On Windows the installer adds its install\n"
      "folder to PATH; remove that entry by hand.",
      {
          boolFlag("mcp",
                   "also remove the Tessolvane MCP server from Codex, Claude Code and Cursor"),
          boolFlag("purge", "also sign out and delete saved credentials (like tessolvane logout)"),
          boolFlag("keep-binary", "leave the tessolvane program in place"),
          boolFlag("force", "also remove skill files that were edited by hand"),
          boolFlag("dry-run", "show what would be removed and change nothing"),
          boolFlag("yes", "do not ask for confirmation", "y"),
      },
      runUninstall);
}

// The names of the commands that take tool arguments besides the etsy and project subcommands.
bool takesToolArgs(const command& c) {
  if (c.group) return false;
  if (c.name.starts_with("etsy ") || c.name.starts_with("project ")) return true;
  static const char* const names[] = {"aeo",         "gap",         "brief",      "topics",
                                      "credits",     "clusters",    "volatility", "ai-overview",
                                      "index-check", "link-sources"};
  for (const char* n : names) {
    if (c.name == n) return true;
  }
  return false;
}

std::vector<std::string> commandExamples(std::string_view name);

commandList buildTable() {
  commandList t;
  t.reserve(66);
  t.push_back(initEntry());
  t.push_back(loginEntry());
  t.push_back(logoutEntry());
  t.push_back(whoamiEntry());
  t.push_back(researchEntry("markets"));
  t.push_back(researchEntry("engines"));
  t.push_back(doctorEntry());
  t.push_back(researchEntry("credits"));
  t.push_back(toolsEntry());
  t.push_back(callEntry());
  for (const char* name :
       {"serp",  "suggest",     "crawl",         "search",      "scrape",
        "page",  "fetch",       "probe",         "metadata",    "extract",
        "brief", "topics",      "clusters",      "index-check", "volatility",
        "gap",   "ai-overview", "aeo-readiness", "aeo",         "link-sources"}) {
    t.push_back(researchEntry(name));
  }
  t.push_back(backlinksCommand());
  t.push_back(domainCommand());
  t.push_back(keywordsCommand());
  t.push_back(researchEntry("etsy"));
  for (const char* name : {"keyword", "listing", "shop", "products", "browse", "market", "saved",
                           "usage", "track", "untrack", "tracked", "ranks"}) {
    t.push_back(etsySubcommand(name));
  }
  for (command& c : runsEntries()) t.push_back(std::move(c));
  t.push_back(mcpConfigEntry());
  for (command& c : setupEntries()) t.push_back(std::move(c));
  t.push_back(uninstallEntry());
  t.push_back(referenceCommand());
  t.push_back(versionCommand());
  for (command& c : projectCommands()) t.push_back(std::move(c));
  for (command& c : t) {
    if (takesToolArgs(c)) c.toolArgs = true;
    c.examples = commandExamples(c.name);
  }
  return t;
}

using exampleMap = std::map<std::string, std::vector<std::string>, std::less<>>;

exampleMap buildExamples() {
  return {
      {"login",
       {"tessolvane login                          # browser sign-in",
        "tessolvane login --no-browser --port 8765 # headless; then: ssh -L "
        "8765:127.0.0.1:8765 <host>",
        "tessolvane login --api-key                # prompt for a key (no echo)",
        "printf '%s\\n' \"$KEY\" | tessolvane login --api-key --json   # non-interactive"}},
      {"logout", {"tessolvane logout", "tessolvane logout --json"}},
      {"whoami", {"tessolvane whoami", "tessolvane whoami --json | jq '.tools'"}},
      {"credits",
       {"tessolvane credits days=7                  # the last 7 days",
        "tessolvane credits days=30 limit=5000 --json | jq '.data.entries'"}},
      {"tools",
       {"tessolvane tools", "tessolvane tools google_serp_scrape       # arguments of one tool",
        "tessolvane tools --json | jq -r '.tools[].name'"}},
      {"call",
       {"tessolvane call google_serp_scrape keyword=\"running shoes\" country=GB depth=20",
        "tessolvane call google_index_check urls=https://example.com/a "
        "urls=https://example.com/b",
        "tessolvane call competitor_gap_extractor target_domain=example.com "
        "competitor_domains='[\"rival.example\"]' keywords='[\"shoes\",\"boots\"]'",
        "echo '{\"keyword\":\"running shoes\",\"country\":\"GB\"}' | tessolvane call "
        "google_serp_scrape --input - --json",
        "tessolvane call google_index_check urls=https://example.com/a --no-wait --json   # "
        "returns a run_id at once",
        "tessolvane call scraper_run_get run_id=<id> --json",
        "tessolvane call google_index_check urls=https://example.com/a --wait-rate-limit=30s "
        "--wait-timeout 30m"}},
      {"serp",
       {"tessolvane serp \"best running shoes\" --country GB",
        "tessolvane serp \"hotels in paris\" --country FR --language en --depth 30 --json | jq "
        "'.data.items[] | {position, url}'"}},
      {"suggest",
       {"tessolvane suggest \"running shoes\" --country GB",
        "tessolvane suggest \"crm\" --json | jq -r '.data.suggestions[].keyword'"}},
      {"crawl",
       {"tessolvane crawl https://example.com --max-pages 20",
        "tessolvane crawl example.com --json | jq '.data.issues_summary'"}},
      {"search",
       {"tessolvane search \"best running shoes\" --country GB --limit 5",
        "tessolvane search \"best running shoes\" --country US --content full --json | jq "
        "'.data.results[0].markdown'"}},
      {"scrape",
       {"tessolvane scrape https://example.com/docs",
        "tessolvane scrape example.com/docs --browser never --json | jq '.data.markdown'   # 1 "
        "credit, no browser",
        "tessolvane scrape https://app.example.com --browser always --html --json"}},
      {"page", {"tessolvane page https://example.com/docs   # same as: scrape --browser never"}},
      {"metadata",
       {"tessolvane metadata https://example.com/pricing",
        "tessolvane metadata example.com --json | jq '.data.headings.h1'"}},
      {"extract", {"tessolvane extract https://example.com/pricing   # same as: metadata"}},
      {"brief", {"tessolvane brief \"running shoes\" country=GB"}},
      {"index-check",
       {"tessolvane index-check https://example.com/a https://example.com/b country=GB"}},
      {"volatility", {"tessolvane volatility \"running shoes\" \"trail shoes\" country=GB"}},
      {"gap",
       {"tessolvane gap example.com rival.example --country GB",
        "tessolvane gap example.com competitor_domains=rival.example keywords=\"running shoes\" "
        "keywords=\"trail shoes\" country=US"}},
      {"ai-overview",
       {"tessolvane ai-overview \"Acme\" query=\"best crm for startups\" competitors=HubSpot "
        "country=US"}},
      {"aeo",
       {"tessolvane aeo \"Acme\" engine=chatgpt_consumer query=\"best crm for startups\" "
        "competitors=HubSpot country=US"}},
      {"aeo-readiness", {"tessolvane aeo-readiness https://example.com/"}},
      {"mcp-config",
       {"tessolvane mcp-config", "tessolvane mcp-config claude-code",
        "tessolvane mcp-config cursor --json",
        "tessolvane setup mcp --agent codex   # register it instead of printing"}},
      {"init",
       {"tessolvane init                          # sign in if needed, install the skill for "
        "detected agents",
        "tessolvane init --mcp                    # also register the MCP server",
        "TESSOLVANE_API_KEY=... tessolvane init -y --json   # non-interactive (CI, containers, "
        "agents)",
        "tessolvane init --no-login --agent codex"}},
      {"setup", {"tessolvane setup skills", "tessolvane setup mcp --agent codex"}},
      {"setup skills",
       {"tessolvane setup skills                  # every detected agent",
        "tessolvane setup skills --agent codex,claude-code",
        "tessolvane setup skills --dir .agents/skills   # this project only",
        "tessolvane setup skills --agent all --force --json"}},
      {"setup mcp",
       {"tessolvane setup mcp --agent codex",
        "tessolvane setup mcp --agent claude-code --api-key-env",
        "tessolvane setup mcp --agent all --json"}},
      {"uninstall",
       {"tessolvane uninstall --dry-run          # show what would be removed",
        "tessolvane uninstall                    # ask, then remove skills and the binary",
        "tessolvane uninstall --mcp -y           # also remove the MCP entries, no question",
        "tessolvane uninstall --purge -y         # also sign out and delete saved credentials"}},
      {"reference", {"tessolvane reference | jq '.commands[].name'"}},
      {"version", {"tessolvane version", "tessolvane --version --json"}},
  };
}

std::vector<std::string> commandExamples(std::string_view name) {
  static const exampleMap examples = buildExamples();
  auto it = examples.find(name);
  return it == examples.end() ? std::vector<std::string>() : it->second;
}

}  // namespace

const commandList& commandTable() {
  static const commandList table = buildTable();
  return table;
}

}  // namespace tessolvane
