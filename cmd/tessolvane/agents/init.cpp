// `init`: the one command to get started. Every step runs whatever the step before it gave; the
// first failure, in a fixed order, decides the exit code.
#include "cmd/tessolvane/agents/init.hpp"

#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

#include "cmd/tessolvane/agents/agents.hpp"
#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "cmd/tessolvane/agents/setup_skills.hpp"
#include "cmd/tessolvane/auth/cli_tools.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/auth/login.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// Shared by the `try` field of the JSON document and the closing text, so both suggest the same
// command.
constexpr std::string_view tryCommand =
    "tessolvane serp \"best running shoes\" --country GB --json";

// A stream that accepts everything and keeps nothing (the progress of `--json --quiet`).
class discardBuf : public std::streambuf {
 protected:
  // Returning `not_eof(c)` reports success for any character. Returning end-of-file would set the
  // stream's bad bit, although nothing here needs to be written.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  // Claims the full count as written, since a smaller number would mark the stream as failed.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Pairs what is reported with what counts as an error. `fail` is set for the status `failed` and
// stays empty for `skipped` and `not_signed_in`; runInit turns the latter into a failure itself,
// after the skill and MCP errors.
struct signInOutcome {
  initAuth auth;
  std::optional<failure> fail;
};

// Builds the `failed` outcome. The message is copied into `auth` before `f` is moved into `fail`,
// so the auth report and the command's error carry the same text.
signInOutcome failedWith(failure f, std::string method = "", std::string source = "") {
  signInOutcome o;
  o.auth.status = "failed";
  o.auth.method = std::move(method);
  o.auth.source = std::move(source);
  o.auth.message = f.Message;
  o.fail = std::move(f);
  return o;
}

// The key may arrive as the command's own flag or as the global one. This asks whether the flag
// was given, not whether it has a value: a bare `--api-key` counts too.
bool apiKeyFlagGiven(const invocation& inv) {
  return inv.has("api-key") || inv.globals.apiKeySet;
}

// Whether a key is at hand without prompting.
bool apiKeyGiven(const invocation& inv) {
  // Each source is trimmed first, so a value of nothing but spaces counts as no key.
  if (!base::trimSpace(inv.flag("api-key")).empty()) return true;
  if (inv.globals.apiKeySet && !base::trimSpace(inv.globals.apiKey).empty()) return true;
  return !base::trimSpace(inv.env->var("TESSOLVANE_API_KEY")).empty();
}

// Tries the existing credential first and signs in when there is none or the server refuses it.
// Nothing is thrown or returned as an error: each way out is a signInOutcome, so runInit can go on
// to the skills. `progress` receives the output of a new sign-in.
signInOutcome initSignIn(const base::Context& ctx, invocation& inv, bool interactive,
                         std::ostream* progress) {
  const env& e = *inv.env;
  // An explicit `--api-key` skips the check below, so the given key is saved even when a working
  // credential exists.
  const bool withKey = apiKeyFlagGiven(inv);

  // A working credential costs nothing to check.
  if (!withKey) {
    auto s = resolveSession(ctx, inv);
    if (!s.ok()) {
      failure f = classify(s.error());
      // Exit code 3 is the one notSignedIn uses for missing authentication, and here it falls
      // through to a new sign-in. Any other failure ends the step, because it does not show that a
      // credential is missing.
      if (f.Exit != 3) return failedWith(std::move(f));
    } else {
      auto client = mcpClient(inv, *s);
      // Listing the tools doubles as the credential check and supplies the count for the report.
      auto tools = listCLITools(ctx, *client);
      if (tools.ok()) {
        signInOutcome o;
        o.auth.status = "signed_in";
        o.auth.method = s->method;
        o.auth.source = s->source;
        // An empty list still counts as signed in: the value is then a set 0, which is reported,
        // unlike an unset count.
        o.auth.toolsAvailable = static_cast<int64_t>(tools->size());
        return o;
      }
      failure f = classify(tools.error());
      if (f.Exit != 3) return failedWith(std::move(f));
      // A refused key from the environment or the command line is not replaced by signing in.
      if (s->source == "env" || s->source == "flag") {
        return failedWith(std::move(f), "api_key", s->source);
      }
    }
  }

  // Tested after the credential check, so `--no-login` still reports a working credential, and a
  // refused environment key still fails. It comes before the `--api-key` branch, so with both
  // flags no key is saved.
  if (inv.boolFlag("no-login")) {
    signInOutcome o;
    o.auth.status = "skipped";
    o.auth.message = "--no-login: not signed in";
    return o;
  }

  auto path = credentialsPath(e);
  if (!path.ok()) return failedWith(classify(path.error()));
  auto base = baseURL(inv, nullptr);
  if (!base.ok()) return failedWith(classify(base.error()));

  // A copy, so that redirecting the sign-in's output to `progress` leaves `inv.out` intact for the
  // final report. Without this, the sign-in's own report would mix with the JSON document on
  // standard output.
  invocation signIn = inv;
  signIn.out.out = progress;
  base::Error err;
  if (withKey) {
    err = loginWithAPIKey(ctx, signIn, *base, *path);
  } else if (!interactive) {
    // No `fail` is set here, which lets a skill or MCP error take precedence in runInit.
    signInOutcome o;
    o.auth.status = "not_signed_in";
    o.auth.message =
        "no Tessolvane credential; not starting a browser sign-in without a terminal (-y or "
        "non-interactive)";
    return o;
  } else {
    std::optional<storedCredentials> saved;
    // A load error is ignored on purpose of the fallback: `saved` stays empty, the login gets a
    // null pointer, and an unreadable file does not block a new sign-in.
    if (auto loaded = loadStored(ctx, *path); loaded.ok()) saved = std::move(*loaded);
    err = loginWithBrowser(ctx, signIn, *base, *path, saved ? &*saved : nullptr);
  }
  if (err) return failedWith(classify(err));

  signInOutcome o;
  o.auth.status = "logged_in";
  o.auth.source = "saved";
  o.auth.method = "oauth";
  // Reads the saved file back to learn which method was stored. If it cannot be read or names no
  // method, `oauth` stands.
  if (auto loaded = loadStored(ctx, *path);
      loaded.ok() && *loaded && !(*loaded)->AuthType.empty()) {
    o.auth.method = (*loaded)->AuthType;
  }
  return o;
}

// Chosen in runInit after the skill error has been ruled out, which is what makes "the skills were
// installed" true in the message.
failure notSignedIn() {
  failure f;
  f.Exit = 3;
  f.Type = "auth_required";
  f.Code = "UNAUTHORIZED";
  f.Message = "not signed in to Tessolvane (the skills were installed)";
  f.Hint =
      "Run `tessolvane login` in a terminal, or set TESSOLVANE_API_KEY, then re-run "
      "`tessolvane init`.";
  return f;
}

}  // namespace

// Empty strings are left out of the object. The tool count is tested for presence, not for value,
// so 0 appears as `"tools_available":0` while an unset count gives no field.
json::Value initAuthJSON(const initAuth& a) {
  json::Value v = json::Value::object();
  v.set("status", a.status);
  if (!a.method.empty()) v.set("method", a.method);
  if (!a.source.empty()) v.set("source", a.source);
  if (a.toolsAvailable) v.set("tools_available", static_cast<long long>(*a.toolsAvailable));
  if (!a.message.empty()) v.set("message", a.message);
  return v;
}

// Turns the status into one line of text. A status not matched by the branches falls to the last
// line and reads as a failure with its message.
std::string describeAuth(const initAuth& a) {
  if (a.status == "logged_in") return "Signed in.";
  if (a.status == "signed_in") {
    std::string from = "saved sign-in";
    // The source is tested before the method, because a key from the environment also has the
    // method `api_key`. With source `env` and 12 tools the result is "Signed in
    // (TESSOLVANE_API_KEY, 12 tools available)."
    if (a.source == "env") {
      from = "TESSOLVANE_API_KEY";
    } else if (a.source == "flag") {
      from = "--api-key";
    } else if (a.method == "api_key") {
      from = "saved API key";
    }
    std::string count;
    if (a.toolsAvailable) count = fmt::format(", {} tools available", *a.toolsAvailable);
    return fmt::format("Signed in ({}{}).", from, count);
  }
  if (a.status == "not_signed_in") {
    return "Not signed in: run `tessolvane login` in a terminal, or export TESSOLVANE_API_KEY.";
  }
  if (a.status == "skipped") return "Sign-in skipped (--no-login).";
  return "Sign-in failed: " + a.message;
}

namespace {

// The closing report: the JSON document, or the failure or what to try next in text.
base::Error reportInit(const output& out, const signInOutcome& signIn, const skillInstall& skills,
                       const std::optional<std::vector<mcpTarget>>& mcp,
                       const std::optional<failure>& failed) {
  if (out.json) {
    json::Value doc = json::Value::map();
    doc.set("auth", initAuthJSON(signIn.auth));
    // The `mcp` field is absent when registration was not asked for or no agent was there to
    // register, so an absent field differs from a list of failed targets.
    if (mcp) {
      json::Value list = json::Value::array();
      for (const mcpTarget& t : *mcp) list.push(mcpTargetJSON(t));
      doc.set("mcp", std::move(list));
    }
    doc.set("ok", !failed);
    json::Value targets = json::Value::array();
    for (const skillTarget& t : skills.targets) targets.push(skillTargetJSON(t));
    doc.set("skills", std::move(targets));
    doc.set("try", std::string(tryCommand));
    // The document is built in full even on failure, so a caller still sees which skills and MCP
    // entries were handled next to the error.
    return out.emitReport(doc, failed);
  }

  // In text mode a failure replaces the "Try it" lines; the progress lines have been printed by
  // then.
  if (failed) return failed->err();
  out.printf("\nTry it:\n  {}\n", tryCommand);
  // Reached in text mode for `skipped`, since `failed` and `not_signed_in` have both become a
  // failure by this point.
  if (signIn.auth.status != "signed_in" && signIn.auth.status != "logged_in") {
    out.printf("  (sign in first: tessolvane login, or export TESSOLVANE_API_KEY)\n");
  }
  out.printf(
      "Restart any agent that is already running, then ask it for \"the top Google results for "
      "best running shoes in the UK\".\n");
  return {};
}

// Checks the arguments first, so a usage error leaves the disk and the server untouched. Then come
// sign-in, skills and MCP, with their results kept aside until one failure is picked for
// reportInit.
base::Error runInit(const base::Context& ctx, invocation& inv) {
  const env& e = *inv.env;
  if (!inv.args.empty()) {
    return usageError("init takes no arguments; choose agents with --agent").err();
  }
  auto home = homeDir(e);
  if (!home.ok()) return home.error();
  auto named = parseAgents(inv.flag("agent"), skillAgents());
  if (!named.ok()) return named.error();
  const bool yes = inv.boolFlag("yes");
  // With a terminal and `-y` there is nowhere to take the key from: prompting is ruled out. When
  // stdin is not a terminal the check does not apply, since the key can then be piped in.
  if (apiKeyFlagGiven(inv) && e.stdinTTY && yes && !apiKeyGiven(inv)) {
    return usageError(
               "init -y --api-key needs the key without prompting: pass --api-key=KEY or set {}",
               apiKeyVariable)
        .err();
  }
  // Both conditions are needed: a terminal to ask on, and no `-y`. The value governs the browser
  // sign-in and is passed on to setupMCP.
  const bool interactive = e.stdinTTY && !yes;

  // The progress: standard output in text mode; standard error in JSON mode, or nowhere under
  // --quiet.
  discardBuf discard;
  std::ostream nowhere(&discard);
  std::ostream* progress = inv.out.out;
  if (inv.out.json) progress = inv.out.quiet ? &nowhere : inv.out.err;
  output progressOut = inv.out;
  progressOut.out = progress;
  progressOut.quiet = true;  // the closing notes of the reports are left out

  const signInOutcome signIn = initSignIn(ctx, inv, interactive, progress);
  progressOut.printf("{}\n", describeAuth(signIn.auth));

  // Agents named with `--agent` win over detection. When neither gives any, the shared folder is
  // used, so at least one skill target exists even in an empty home.
  std::vector<std::string> skillIDs = *named;
  if (skillIDs.empty()) skillIDs = detectAgents(e, *home, skillAgents());
  if (skillIDs.empty()) skillIDs.emplace_back(agentOthers);
  const skillInstall skills = installSkills(ctx, e, *home, skillIDs, "", inv.boolFlag("force"));
  // On an error the list is skipped in text mode, as the error is reported at the end; the JSON
  // document still lists the targets.
  if (!skills.err) printSkillTargets(progressOut, *home, skills.targets, e.goos);

  std::optional<std::vector<mcpTarget>> mcp;
  if (inv.boolFlag("mcp")) {
    std::vector<std::string> mcpIDs;
    if (!named->empty()) {
      for (const std::string& id : skillIDs) {
        // The shared folder is a place for skills, not an agent with an MCP configuration. With
        // `--agent codex,agents` just `codex` remains.
        if (id != agentOthers) mcpIDs.push_back(id);
      }
    } else {
      // Detects again instead of reusing `skillIDs`, which may hold the shared-folder fallback and
      // follows the skill agents rather than the MCP ones.
      mcpIDs = detectAgents(e, *home, mcpAgents());
    }
    auto url = mcpURL(ctx, inv);
    if (!url.ok()) return url.error();
    if (!mcpIDs.empty()) {
      mcpOptions opts;
      opts.force = inv.boolFlag("force");
      // A key from the environment switches to the variable reference without the flag. A refused
      // key does so too, because its failed outcome keeps the source `env`.
      opts.apiKeyEnv = inv.boolFlag("api-key-env") || signIn.auth.source == "env";
      opts.interactive = interactive;
      mcp = setupMCP(ctx, e, *home, mcpIDs, *url, opts);
      printMCPTargets(progressOut, *home, *url, *mcp, e.goos);
    } else {
      progressOut.printf(
          "MCP: no Codex, Claude Code or Cursor configuration found; skipped (see `tessolvane "
          "setup mcp --help`).\n");
    }
  }

  // The order here sets the exit code: sign-in failure, skill error, MCP failure, then not signed
  // in. For example, a broken MCP file without a credential ends with 1, not 3.
  std::optional<failure> failed = signIn.fail;
  if (!failed && skills.err) failed = classify(skills.err);
  if (!failed && mcp) failed = mcpFailure(*mcp);
  if (!failed && signIn.auth.status == "not_signed_in") failed = notSignedIn();
  // An interrupt ends the command as canceled, whatever else went wrong on the way.
  if (base::Error ended = ctx.err()) failed = classify(ended);

  return reportInit(inv.out, signIn, skills, mcp, failed);
}

}  // namespace

// The flag names declared here are the strings that runInit and initSignIn look up, so a rename
// has to be made in both places.
command initCommand() {
  return command{
      .name = "init",
      .summary = "Sign in and set up Tessolvane for your coding agents",
      .usage =
          "tessolvane init [--agent codex|claude-code|cursor|agents|all] [--api-key[=KEY]] "
          "[--no-login] [--mcp] [-y]",
      .help =
          R"(One command to get started: signs in when no working credential is found, then installs
the Tessolvane skill for every coding agent found (Codex, Claude Code, Cursor and others
that read ~/.agents/skills). With --mcp it also registers the MCP server (see
tessolvane setup mcp --help).

Sign-in: an existing credential (TESSOLVANE_API_KEY, a saved API key or a browser
sign-in) is checked with the server first, which is free. Without one, init opens the
browser sign-in, or saves an API key with --api-key as tessolvane login --api-key does.
With -y, or when stdin is not a terminal, it never prompts or waits for a browser: it
reports that you are not signed in and still installs the skills.

Agents are detected by their configuration folders (~/.codex or $CODEX_HOME, ~/.claude
or $CLAUDE_CONFIG_DIR, ~/.cursor, ~/.agents). Running it again is safe: current files
are left untouched and hand-edited files are kept unless --force.)",
      .flags{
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
      .examples{
          R"(tessolvane init                          # sign in if needed, install the skill for detected agents)",
          R"(tessolvane init --mcp                    # also register the MCP server)",
          R"(TESSOLVANE_API_KEY=... tessolvane init -y --json   # non-interactive (CI, containers, agents))",
          R"(tessolvane init --no-login --agent codex)",
      },
      .run = runInit,
  };
}

}  // namespace tessolvane
