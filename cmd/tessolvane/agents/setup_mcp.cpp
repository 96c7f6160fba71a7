// `setup mcp`: one tessolvane entry per coding agent, through the agent's own command-line tool
// where that is possible and sensible, otherwise in its configuration file.
#include "cmd/tessolvane/agents/setup_mcp.hpp"

#include <utility>

#include "cmd/tessolvane/agents/setup_mcp_claude_code.hpp"
#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/agents/setup_mcp_cursor.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

std::string authName(bool apiKeyEnv) {
  return apiKeyEnv ? "api_key_env" : "oauth";
}

// Only a missing file counts as empty. Any other failure, such as a denied read, is returned, so
// that a caller does not take an unreadable configuration for an empty one. From the result alone
// a missing file and an empty one look the same.
base::Result<std::string> readOptional(const base::Context& ctx, const std::string& path) {
  auto content = sys::readFile(ctx, path);
  if (content.ok()) return content;
  if (sys::isNotExist(content.error())) return std::string();
  return fileError("read", path, content.error());
}

namespace {

// An interrupt that stopped a read or a write, in the program's own word for it, as the failure
// of the command says it too; it still is the cancellation it wraps.
class stoppedError : public base::ErrorValue {
 public:
  stoppedError(std::string text, base::Error cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  // Exposes the cause, so a check for errCanceled still succeeds although the text has been
  // replaced.
  base::Error unwrap() const override { return cause_; }

 private:
  std::string text_;
  base::Error cause_;
};

}  // namespace

// The order of the checks matters. A file in use is returned untouched, because a prefix would
// repeat the path; a cancellation gets a fixed text such as "read /x/config.toml: canceled";
// everything else is wrapped with the operation and the path in front.
base::Error fileError(std::string_view op, const std::string& path, base::Error err) {
  if (err.as<sys::InUseError>()) return err;
  if (err.is(base::errCanceled())) {
    return base::make<stoppedError>(fmt::format("{} {}: canceled", op, path), std::move(err));
  }
  return base::wrap(fmt::format("{} {}", op, path), err);
}

bool sameMCPURL(std::string_view a, std::string_view b) {
  return base::trimTrailingSlashes(a) == base::trimTrailingSlashes(b);
}

// agent and status are written even when empty; the other fields appear only when they hold
// something, so a reader must expect them to be absent.
json::Value mcpTargetJSON(const mcpTarget& t) {
  json::Value v = json::Value::object();
  v.set("agent", t.agent);
  v.set("status", t.status);
  if (!t.method.empty()) v.set("method", t.method);
  if (!t.auth.empty()) v.set("auth", t.auth);
  if (!t.path.empty()) v.set("path", t.path);
  if (t.command) v.set("command", externalResultJSON(*t.command));
  if (!t.message.empty()) v.set("message", t.message);
  if (!t.warning.empty()) v.set("warning", t.warning);
  if (!t.nextStep.empty()) v.set("next_step", t.nextStep);
  return v;
}

// Takes the same steps as runMCPConfig, so the address registered here is the one mcp-config
// prints. Change the two together.
base::Result<std::string> mcpURL(const base::Context& ctx, const invocation& inv) {
  auto path = credentialsPath(*inv.env);
  if (!path.ok()) return path.error();
  std::optional<storedCredentials> saved;
  // A record that fails to load is passed over, and the base URL then comes from the remaining
  // sources. Only a failure to find the record's path or to form the URL is returned.
  if (auto loaded = loadStored(ctx, *path); loaded.ok()) saved = std::move(*loaded);
  auto base = baseURL(inv, saved ? &*saved : nullptr);
  if (!base.ok()) return base.error();
  return *base + "/mcp";
}

// A failure for one agent becomes that agent's target and the loop goes on to the next. After an
// interrupt the result is shorter than the list of agents, so callers must not assume one target
// for each id and must check the context themselves.
std::vector<mcpTarget> setupMCP(const base::Context& ctx, const env& e, const std::string& home,
                                const std::vector<std::string>& agents, const std::string& url,
                                const mcpOptions& opts) {
  std::vector<mcpTarget> targets;
  for (const std::string& id : agents) {
    // An interrupt stops the set-up: no later agent is touched.
    if (ctx.err()) break;
    mcpTarget t;
    if (id == agentCodex) {
      t = setupCodexMCP(ctx, e, home, url, opts);
    } else if (id == agentClaudeCode) {
      t = setupClaudeMCP(ctx, e, home, url, opts);
    } else if (id == agentCursor) {
      t = setupCursorMCP(ctx, e, home, url, opts);
    } else {
      // An id without a branch above is reported as failed instead of being dropped silently.
      t.status = "failed";
      t.message = fmt::format("{} has no MCP set-up", id);
    }
    // Set after the branches, because each set-up function's result replaces the whole target.
    t.agent = id;
    targets.push_back(std::move(t));
  }
  return targets;
}

// Only the status "failed" counts; "exists" and "skipped" do not make the command fail. With codex
// and cursor failed, the message ends in "codex, cursor". An empty list gives no failure, even if
// an interrupt is what left it empty.
std::optional<failure> mcpFailure(const std::vector<mcpTarget>& targets) {
  std::string failed;
  for (const mcpTarget& t : targets) {
    if (t.status != "failed") continue;
    if (!failed.empty()) failed += ", ";
    failed += t.agent;
  }
  if (failed.empty()) return std::nullopt;
  failure f;
  f.Exit = 1;
  f.Type = "setup_failed";
  f.Code = "MCP_SETUP_FAILED";
  f.Message = "could not register Tessolvane with " + failed;
  f.Hint =
      "See each target's message; `tessolvane mcp-config <client>` prints a configuration to add "
      "by hand.";
  return f;
}

void printMCPTargets(const output& out, const std::string& home, const std::string& url,
                     const std::vector<mcpTarget>& targets, std::string_view goos) {
  out.printf("Tessolvane MCP server: {}\n", url);
  for (const mcpTarget& t : targets) {
    std::string where;
    // An entry added through this command shows the command in the last column, even when the
    // target also has a path.
    if (t.method == "claude mcp add") {
      where = t.method;
    } else if (!t.path.empty()) {
      where = displayPath(home, t.path, goos);
    }
    // Two blanks, a label padded to 12 and one more blank make 15 columns, which is the indent of
    // the lines below, so they line up under the status. Change the widths and the indents
    // together.
    out.printf("  {} {} {}\n", base::padRight(agentLabel(t.agent), 12), base::padRight(t.status, 9),
               where);
    // A message on an added entry is left out of the text report but remains in the JSON one. In
    // the same way, the next step is hidden for a failed target, whose message matters more.
    if (!t.message.empty() && t.status != "added") out.printf("               {}\n", t.message);
    if (!t.warning.empty()) out.printf("               warning: {}\n", t.warning);
    if (!t.nextStep.empty() && t.status != "failed") {
      out.printf("               next: {}\n", t.nextStep);
    }
  }
}

// ---- the command -----------------------------------------------------------------------------

namespace {

// Arguments, home folder, agents and URL are all settled before setupMCP runs, so a mistake in any
// of them ends the command before an agent's configuration is touched.
base::Error runSetupMCP(const base::Context& ctx, invocation& inv) {
  const env& e = *inv.env;
  if (!inv.args.empty()) {
    return usageError("setup mcp takes no arguments; choose agents with --agent").err();
  }
  auto home = homeDir(e);
  if (!home.ok()) return home.error();
  auto agents = parseAgents(inv.flag("agent"), mcpAgents());
  if (!agents.ok()) return agents.error();

  // True when --agent named nothing. It is also reported in the JSON document, where it tells a
  // found list from a chosen one.
  const bool detected = agents->empty();
  std::vector<std::string> ids = *agents;
  if (detected) {
    ids = detectAgents(e, *home, mcpAgents());
    if (ids.empty()) {
      // Starts from a usage failure and replaces only its code and hint, so the exit status stays
      // that of a usage error.
      failure f = usageError(
          "no Codex, Claude Code or Cursor configuration was found (looked for ~/.codex, "
          "~/.claude and ~/.cursor)");
      f.Code = "NO_AGENT_FOUND";
      f.Hint =
          "Name the agent explicitly, e.g. `tessolvane setup mcp --agent codex`, or print a "
          "configuration with `tessolvane mcp-config`.";
      return f.err();
    }
  }

  auto url = mcpURL(ctx, inv);
  if (!url.ok()) return url.error();

  mcpOptions opts;
  opts.apiKeyEnv = inv.boolFlag("api-key-env");
  opts.force = inv.boolFlag("force");
  opts.interactive = e.stdinTTY;
  const std::vector<mcpTarget> targets = setupMCP(ctx, e, *home, ids, *url, opts);
  std::optional<failure> failed = mcpFailure(targets);
  // An interrupt overrides the result of the targets. If codex was added and the interrupt came
  // before cursor, no target has failed, and without this check the partial set-up would be
  // reported as a success.
  if (base::Error ended = ctx.err()) failed = classify(ended);

  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("detected", detected);
    doc.set("mcp_url", *url);
    doc.set("ok", !failed);
    json::Value list = json::Value::array();
    for (const mcpTarget& t : targets) list.push(mcpTargetJSON(t));
    doc.set("targets", std::move(list));
    // The targets are reported on failure too, with ok set to false, so a script can see which
    // agents were done.
    return inv.out.emitReport(doc, failed);
  }
  // The report is printed before the failure is returned, because the failure's hint sends the
  // user to the messages in it.
  printMCPTargets(inv.out, *home, *url, targets, e.goos);
  if (failed) return failed->err();
  return {};
}

}  // namespace

// The flag names declared here must match the ones runSetupMCP reads: agent, api-key-env and
// force.
command setupMCPCommand() {
  return command{
      .name = "setup mcp",
      .summary = "Register the Tessolvane MCP server with Codex, Claude Code or Cursor",
      .usage =
          "tessolvane setup mcp [--agent codex|claude-code|cursor|all] [--api-key-env] [--force]",
      .help =
          R"(Register Tessolvane's remote MCP server (<base-url>/mcp) with your coding agents, so
Tessolvane's tools appear in them natively. Without --agent every agent whose
configuration folder exists is set up.

  codex        runs codex mcp add tessolvane --url <base-url>/mcp; in a terminal it then
               signs in with OAuth in the browser, otherwise it only adds the entry (sign
               in later with codex mcp login tessolvane). Without the codex command the
               entry is appended to $CODEX_HOME/config.toml (default ~/.codex/config.toml).
  claude-code  runs claude mcp add --transport http --scope user tessolvane
               <base-url>/mcp; then run /mcp in Claude Code and choose Authenticate.
  cursor       merges the server into ~/.cursor/mcp.json, keeping the other servers, and
               authenticates with $TESSOLVANE_API_KEY (browser sign-in is not available
               there).

--api-key-env makes Codex and Claude Code send $TESSOLVANE_API_KEY instead of signing in
with OAuth (headless machines, CI); only a reference to the variable is written, never
the key. An existing entry that differs is kept unless --force.)",
      .flags{
          valueFlag("agent", "LIST",
                    "codex, claude-code, cursor (comma-separated) or all (default: detected)"),
          boolFlag("api-key-env", "authenticate with $TESSOLVANE_API_KEY instead of OAuth"),
          boolFlag("force", "replace an existing, different tessolvane entry"),
      },
      .examples{
          R"(tessolvane setup mcp --agent codex)",
          R"(tessolvane setup mcp --agent claude-code --api-key-env)",
          R"(tessolvane setup mcp --agent all --json)",
      },
      .run = runSetupMCP,
  };
}

}  // namespace tessolvane
