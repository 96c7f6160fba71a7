/*
 * Builds a JSON description of the command line and prints it for the reference command.
 * buildReference walks the command table, copies each visible command and its flags into plain row
 * structs, and lets their toJSON methods write them. It then adds the global flags and three fixed
 * tables: environment variables, exit codes and install paths. These tables are prose kept by
 * hand, so a change in behaviour elsewhere does not reach them by itself. runReference takes the
 * table from the invocation, which must have it set.
 */
#include "cmd/tessolvane/cli/reference.hpp"

#include <fmt/core.h>
#include <re2/re2.h>

#include <string_view>
#include <utility>

#include "cmd/tessolvane/cli/dispatch.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/version.hpp"

namespace tessolvane {

namespace {

// An empty list gives an empty array, so callers that want the key left out test for empty first.
json::Value stringList(const std::vector<std::string>& items) {
  json::Value a = json::Value::array();
  for (const std::string& s : items) a.push(s);
  return a;
}

}  // namespace

// The keys short, arg and default are left out when empty, so a reader cannot tell a flag whose
// default is the empty string from one that has no default.
json::Value referenceFlag::toJSON() const {
  json::Value o = json::Value::object();
  o.set("name", name);
  if (!shortName.empty()) o.set("short", shortName);
  o.set("type", type);
  if (!arg.empty()) o.set("arg", arg);
  if (!def.empty()) o.set("default", def);
  o.set("description", description);
  return o;
}

json::Value referenceEntry::toJSON() const {
  json::Value o = json::Value::object();
  o.set("name", name);
  o.set("summary", summary);
  o.set("usage", usage);
  if (group) o.set("group", true);
  if (!mcpTools.empty()) o.set("mcp_tools", stringList(mcpTools));
  o.set("help", help);
  // Unlike mcp_tools and examples, flags is written even when empty, so a reader can loop over it
  // without testing for the key.
  json::Value fs = json::Value::array();
  for (const referenceFlag& f : flags) fs.push(f.toJSON());
  o.set("flags", std::move(fs));
  if (!examples.empty()) o.set("examples", stringList(examples));
  return o;
}

referenceFlag toReferenceFlag(const flagSpec& f) {
  referenceFlag r;
  r.name = f.name;
  r.shortName = f.shortName;
  switch (f.kind) {
    case flagKind::string:
      r.type = "string";
      break;
    case flagKind::optionalString:
      r.type = "optional_string";
      break;
    case flagKind::inlineString:
      r.type = "inline_string";
      break;
    // A kind not listed above is reported as bool. A new kind that takes a value needs its own
    // case, or the document will describe it as a plain switch.
    default:
      r.type = "bool";
      break;
  }
  r.arg = f.arg;
  r.def = f.def;
  r.description = f.help;
  return r;
}

const std::vector<referenceEnv>& referenceEnvironment() {
  // Filled on the first call, because one row formats publicOrigin, and kept until the program
  // ends, so the returned reference stays valid. The rows reach the document in this order.
  static const std::vector<referenceEnv> rows = {
      {"TESSOLVANE_API_KEY",
       "API key; takes precedence over saved credentials (best for agents and CI)"},
      {"TESSOLVANE_BASE_URL", fmt::format("base URL (default {})", publicOrigin)},
      {"TESSOLVANE_OUTPUT", "json or text, when --json is not given"},
      {"TESSOLVANE_WAIT_RATE_LIMIT",
       "off, or a duration such as 30s: wait out RATE_LIMITED (default: on in a terminal, 60s "
       "max)"},
      {"TESSOLVANE_CONFIG_DIR",
       "credentials directory (default ~/.config/tessolvane, %APPDATA%\\tessolvane on Windows)"},
      {"CODEX_HOME", "Codex configuration directory used by init and setup (default ~/.codex)"},
      {"CLAUDE_CONFIG_DIR",
       "Claude Code configuration directory used by init and setup (default ~/.claude)"},
  };
  return rows;
}

const std::vector<referenceExit>& referenceExitCodes() {
  // These rows only describe the codes; the numbers a run really returns are set where its
  // failures are made, such as 3 for UNAUTHORIZED and 4 for INSUFFICIENT_CREDITS. Both places must
  // agree.
  static const std::vector<referenceExit> rows = {
      {0, "ok", "success"},
      {1, "error", "tool or API error (also an incomplete or still-running saved run)"},
      {2, "usage", "usage or invalid arguments"},
      {3, "auth", "authentication required, rejected or expired (run: tessolvane login)"},
      {4, "credits", "insufficient credits"},
  };
  return rows;
}

const std::vector<referencePath>& referenceInstallPaths() {
  // There is one row for each file, so the same command text occurs more than once and cannot
  // serve as a key.
  static const std::vector<referencePath> rows = {
      {"login", "~/.config/tessolvane/credentials.json",
       "mode 0600; %APPDATA%\\tessolvane\\credentials.json on Windows; directory override "
       "TESSOLVANE_CONFIG_DIR"},
      {"init, setup skills", "~/.agents/skills/tessolvane-cli/SKILL.md",
       "one shared copy for Codex, Cursor and other agents"},
      {"init, setup skills", "~/.claude/skills/tessolvane-cli/SKILL.md",
       "Claude Code; $CLAUDE_CONFIG_DIR/skills when set"},
      {"setup skills --dir PATH", "<PATH>/tessolvane-cli/SKILL.md",
       "for example a project's .agents/skills"},
      {"init --mcp, setup mcp", "~/.codex/config.toml",
       "Codex, when the codex command is missing; otherwise `codex mcp add`; $CODEX_HOME when "
       "set"},
      {"init --mcp, setup mcp", "~/.claude.json",
       "Claude Code, through `claude mcp add --scope user`"},
      {"init --mcp, setup mcp", "~/.cursor/mcp.json", "Cursor; other servers are kept"},
  };
  return rows;
}

std::vector<std::string> mcpToolsOf(const command& c) {
  if (c.group) return {};
  // The fixed names are tested before the summary is looked at, so the wording of these three
  // summaries has no effect on the result. gap is the one entry that yields two tools.
  if (c.name == "gap") return {"domain_overview", "competitor_gap_extractor"};
  if (c.name == "markets") return {"serp_markets"};
  if (c.name == "whoami") return {"account_info"};
  // Looks at parentheses that end the summary and takes their first word if it contains an
  // underscore or is backlinks, which has none and so is spelled out. A summary ending in
  // "(serp_markets, free)" gives serp_markets, while "(beta)" gives nothing. Text after the
  // closing parenthesis, even a full stop, prevents a match. Being static, the pattern is compiled
  // once and not for each command.
  static const RE2 toolInSummary(R"(\(([a-z][a-z0-9]*_[a-z0-9_]+|backlinks)\b[^)]*\)\s*$)");
  std::string tool;
  if (RE2::PartialMatch(c.summary, toolInSummary, &tool)) return {tool};
  return {};
}

json::Value buildReference(const commandList& table) {
  json::Value commands = json::Value::array();
  for (const command& c : table) {
    // Hidden commands are skipped entirely, so their flags and tools do not appear either.
    if (c.hidden) continue;
    referenceEntry r;
    r.name = c.name;
    r.summary = c.summary;
    r.usage = c.usage;
    r.group = c.group;
    r.mcpTools = mcpToolsOf(c);
    r.help = c.help;
    for (const flagSpec& f : c.flags) r.flags.push_back(toReferenceFlag(f));
    r.examples = c.examples;
    commands.push(r.toJSON());
  }
  json::Value globals = json::Value::array();
  for (const flagSpec& f : globalFlags()) globals.push(toReferenceFlag(f).toJSON());

  json::Value environment = json::Value::array();
  for (const referenceEnv& row : referenceEnvironment()) {
    json::Value o = json::Value::object();
    o.set("name", row.name);
    o.set("description", row.description);
    environment.push(std::move(o));
  }
  json::Value exitCodes = json::Value::array();
  for (const referenceExit& row : referenceExitCodes()) {
    json::Value o = json::Value::object();
    o.set("code", row.code);
    o.set("name", row.name);
    o.set("description", row.description);
    exitCodes.push(std::move(o));
  }
  json::Value paths = json::Value::array();
  for (const referencePath& row : referenceInstallPaths()) {
    json::Value o = json::Value::object();
    o.set("command", row.command);
    o.set("path", row.path);
    if (!row.note.empty()) o.set("note", row.note);
    paths.push(std::move(o));
  }

  json::Value doc = json::Value::map();
  doc.set("binary_names", stringList({"tessolvane", "tessolvane.exe"}));
  doc.set("commands", std::move(commands));
  doc.set("default_base_url", std::string(publicOrigin));
  doc.set("environment", std::move(environment));
  doc.set("exit_codes", std::move(exitCodes));
  doc.set("global_flags", std::move(globals));
  doc.set("install_paths", std::move(paths));
  doc.set("name", "tessolvane");
  // A failure document carries ok as false, so a reader can test this one key before looking at
  // the rest.
  doc.set("ok", true);
  doc.set("schema", 1);
  doc.set("usage", std::string(rootUsage));
  doc.set("version", std::string(cliVersion));
  return doc;
}

namespace {

base::Error runReference(const base::Context&, invocation& inv) {
  if (!inv.args.empty()) return usageError("reference takes no arguments").err();
  // The mode is changed on a copy, which leaves the invocation's own output alone; the copy still
  // writes to the same streams because it shares their pointers. Forcing JSON makes the command
  // print the same document on a terminal, with or without --json.
  output forced = inv.out;
  forced.json = true;
  return forced.emit(buildReference(*inv.table));
}

}  // namespace

command referenceCommand() {
  // Designated initializers must follow the order in which command declares its members. Line
  // breaks inside the raw help string are part of the text.
  return {
      .name = "reference",
      .summary = "Print every command, flag, variable and exit code as JSON",
      .usage = "tessolvane reference",
      .help =
          R"(Print a machine-readable description of this CLI (commands, flags with types and defaults,
environment variables, exit codes and where init and setup write files) as JSON. Also available
as tessolvane help --json. The website's command reference is generated from it.)",
      .examples{"tessolvane reference | jq '.commands[].name'"},
      .run = runReference,
  };
}

}  // namespace tessolvane
