// Codex: its own `codex mcp` commands when its program is there, else a block appended to
// config.toml.
#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"

#include <optional>
#include <utility>

#include "cmd/tessolvane/agents/agent_file.hpp"
#include "cmd/tessolvane/agents/codex_toml.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/quote.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

namespace {

// The match rule on a URL and an optional key reference.
bool entryMatches(std::string_view url, std::string_view bearer, std::string_view wantURL,
                  const mcpOptions& opts) {
  // The URL is compared first, then the key reference in both directions: with the key option
  // `bearer` must be exactly apiKeyVariable, without it there must be none. A bearer of "OTHER"
  // therefore fails either way, and an empty one counts as no reference.
  if (!sameMCPURL(url, wantURL)) return false;
  return opts.apiKeyEnv ? bearer == apiKeyVariable : bearer.empty();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string codexConfigPath(const env& e, const std::string& home) {
  return pathJoin(e.goos, {codexHome(e, home), "config.toml"});
}

// Three outcomes are possible: err set, exists true, or neither, which means Codex has no such
// server. Callers must test err before exists, since exists also stays false on a failure.
codexEntry codexExisting(const base::Context& ctx, const env& e, const std::string& codexPath) {
  codexEntry entry;
  externalRun run =
      runExternal(ctx, e, false, codexPath, {"mcp", "get", std::string(mcpServerName), "--json"});
  if (run.err) {
    // A failed run is the normal answer for an unknown server, and only this phrase in the output
    // tells it from a real failure. If the wording no longer matched, a first-time setup would
    // stop with an error.
    if (!contains(run.result.output, "No MCP server named")) entry.err = run.err;
    return entry;
  }
  auto fail = [&](const std::string& why) {
    entry.err = base::newError(
        fmt::format("could not read `codex mcp get {} --json` output: {}", mcpServerName, why));
    return entry;
  };
  // Codex may warn on standard error (about its home folder, say); the answer is standard
  // output alone.
  auto doc = json::parse(run.standardOutput);
  if (!doc.ok()) return fail(doc.error().message());
  json::Reader root(*doc);
  const json::Value* transport = root.object("transport");
  if (!root.ok()) return fail(root.firstError());
  if (transport != nullptr) {
    json::Reader r(*transport);
    std::string bearer;
    bool hasBearer = false;
    // An absent or null variable leaves bearerVar unset, while an empty string is kept as an empty
    // value. The test is made on the raw member because `bearer` is empty in both cases.
    if (const json::Value* b = transport->get("bearer_token_env_var"); b && !b->isNull()) {
      hasBearer = true;
    }
    r.str("type", entry.type).str("url", entry.url).str("bearer_token_env_var", bearer);
    if (!r.ok()) return fail(r.firstError());
    if (hasBearer) entry.bearerVar = bearer;
  }
  // Set even when transport is absent. The entry then has an empty url, and the match rule decides
  // what to make of it.
  entry.exists = true;
  return entry;
}

bool codexMatches(const codexEntry& entry, std::string_view wantURL, const mcpOptions& opts) {
  return entryMatches(entry.url, entry.bearerVar.value_or(""), wantURL, opts);
}

bool codexEntryMatches(const codexTomlEntry& entry, std::string_view wantURL,
                       const mcpOptions& opts) {
  // The url is dereferenced below, so its presence has to be settled first. An entry that holds
  // more than a URL and a key reference is never taken for the requested one.
  if (!entry.exists || !entry.plain || !entry.url || entry.bearerOther) return false;
  return entryMatches(*entry.url, entry.bearer.value_or(""), wantURL, opts);
}

std::string codexBlock(std::string_view content, std::string_view url, bool apiKeyEnv) {
  std::string block;
  // Ends an unfinished last line first, then adds one empty line. Content "a = 1" gets two line
  // feeds before the comment, "a = 1\n" gets one, and empty content gets none.
  if (!content.empty() && content.back() != '\n') block += '\n';
  if (!content.empty()) block += '\n';
  block += codexBlockComment;
  block += "\n[mcp_servers.tessolvane]\n";
  block += "url = " + json::quote(url, true) + "\n";
  if (apiKeyEnv) block += "bearer_token_env_var = " + json::quote(apiKeyVariable) + "\n";
  block += "tool_timeout_sec = 120\n";
  return block;
}

fileOutcome appendCodexConfig(const base::Context& ctx, const std::string& path,
                              const std::string& url, const mcpOptions& opts) {
  fileOutcome r;
  // Made again to the file as it is now when another program (Codex itself, say) wrote it
  // meanwhile: the outcome is that of the last round.
  auto append =
      [&](const std::optional<std::string>& read) -> base::Result<std::optional<std::string>> {
    // A missing file is treated as an empty one, so the block becomes its whole content.
    const std::string content = read.value_or("");
    // Read as TOML, so every spelling of the entry counts, and a file Codex could not read is
    // never touched.
    auto entry = readCodexToml(content);
    if (!entry.ok()) {
      return base::newError(fmt::format(
          "{} is not valid TOML: {}; left it unchanged (fix it, or add the entry from `tessolvane "
          "mcp-config codex` by hand)",
          path, entry.error().message()));
    }
    // opts.force is not looked at here: an entry found in the file is kept whatever the options
    // say. Replacing one is left to setupCodexMCP, which removes it through Codex before calling
    // this.
    if (entry->exists) {
      if (codexEntryMatches(*entry, url, opts)) {
        r.status = "unchanged";
        r.message = "already registered in " + path;
      } else {
        r.status = "exists";
        r.message = fmt::format(
            "{} already defines an mcp_servers.{} entry that is not the requested one (or could "
            "not be verified); kept it. Edit or remove it (codex mcp remove {}), then re-run.",
            path, mcpServerName, mcpServerName);
      }
      // An empty optional goes with "unchanged" and "exists", where there is nothing to write;
      // only "added" returns new text.
      return std::optional<std::string>();
    }
    // TOML does not let a later table header extend an inline table, so appending the block would
    // make the file invalid.
    if (entry->serversClosed) {
      return base::newError(
          fmt::format("{} defines mcp_servers inline; add the tessolvane entry by hand (see "
                      "`tessolvane mcp-config codex`)",
                      path));
    }
    std::string updated = content + codexBlock(content, url, opts.apiKeyEnv);
    // What is written must read back as exactly the entry asked for.
    auto written = readCodexToml(updated);
    // The URL is compared exactly, not with sameMCPURL, because this checks the quoting and not
    // whether two addresses are equivalent.
    if (!written.ok() || !written->url || *written->url != url) {
      return base::newError(fmt::format(
          "{}: appending [mcp_servers.tessolvane] would not give a valid entry{}; left the file "
          "unchanged (add the entry from `tessolvane mcp-config codex` by hand)",
          path, written.ok() ? "" : " (" + written.error().message() + ")"));
    }
    r.status = "added";
    r.message = "appended [mcp_servers.tessolvane] to " + path;
    return std::optional<std::string>(std::move(updated));
  };
  r.err = editAgentFile(ctx, path, 0600, append);
  // The callback sets status before the write takes place, so a write that fails afterwards would
  // otherwise still be reported as "added".
  if (r.err) {
    r.status.clear();
    r.message.clear();
  }
  return r;
}

// Tries Codex's own commands first and falls through to config.toml in two cases: no codex program
// on PATH, or a sign-in setup that is not interactive. An answer from Codex that cannot be read
// ends the run before anything is changed.
mcpTarget setupCodexMCP(const base::Context& ctx, const env& e, const std::string& home,
                        const std::string& url, const mcpOptions& opts) {
  mcpTarget t;
  t.auth = authName(opts.apiKeyEnv);
  t.path = codexConfigPath(e, home);
  t.nextStep = opts.apiKeyEnv ? "export TESSOLVANE_API_KEY in the shell that starts Codex"
                              : "codex mcp login tessolvane";
  const std::string name(mcpServerName);

  const std::optional<std::string> codex = lookPath(e, "codex");
  if (codex) {
    const codexEntry existing = codexExisting(ctx, e, *codex);
    if (existing.err) {
      t.status = "failed";
      t.message = existing.err.message();
      return t;
    }
    if (existing.exists) {
      if (codexMatches(existing, url, opts)) {
        t.status = "unchanged";
        t.method = "codex mcp add";
        t.message = "already registered";
        return t;
      }
      if (!opts.force) {
        // An empty variable name is described as sign-in, in line with the match rule, which
        // treats it as no key reference.
        const std::string has = existing.bearerVar && !existing.bearerVar->empty()
                                    ? "API key from $" + *existing.bearerVar
                                    : "OAuth sign-in";
        const std::string want =
            opts.apiKeyEnv ? "API key from $TESSOLVANE_API_KEY" : "OAuth sign-in";
        t.status = "exists";
        t.method = "codex mcp add";
        t.nextStep.clear();
        t.message = fmt::format(
            "Codex already has a {} MCP server ({}, {}); it was left as it is, not the "
            "requested {}. Re-run with --force to replace it.",
            base::quote(name), existing.url, has, want);
        return t;
      }
    }

    // Adding without a key can start Codex's sign-in, which needs a user present. Hence a
    // non-interactive run without the key option skips this and edits the file instead.
    if (opts.apiKeyEnv || opts.interactive) {
      std::vector<std::string> args{"mcp", "add", name, "--url", url};
      if (opts.apiKeyEnv) {
        args.emplace_back("--bearer-token-env-var");
        args.emplace_back(apiKeyVariable);
      }
      externalRun run = runExternal(ctx, e, !opts.apiKeyEnv, *codex, args);
      t.method = "codex mcp add";
      t.command = run.result;
      if (!run.err) {
        t.status = "added";
        // The sign-in has already happened as part of the add, so telling the user to run `codex
        // mcp login` would be pointless.
        if (!opts.apiKeyEnv && contains(run.result.output, "Successfully logged in")) {
          t.nextStep.clear();
        }
        return t;
      }
      // A failed add may still have registered the server before its sign-in broke off. Codex is
      // asked again, and a matching entry counts as added with a warning instead of a failure.
      const codexEntry after = codexExisting(ctx, e, *codex);
      if (!after.err && after.exists && codexMatches(after, url, opts)) {
        t.status = "added";
        t.warning = "registered, but Codex's sign-in did not finish (" + run.err.message() + ")";
      } else {
        t.status = "failed";
        t.message = run.err.message();
      }
      return t;
    }

    // Only a --force run with a differing entry gets here. The entry must go first, because
    // appendCodexConfig would find it in the file and keep it.
    if (existing.exists) {
      externalRun removed = runExternal(ctx, e, false, *codex, {"mcp", "remove", name});
      if (removed.err) {
        t.status = "failed";
        t.message = removed.err.message();
        return t;
      }
    }
  }

  t.method = "config.toml";
  fileOutcome written = appendCodexConfig(ctx, t.path, url, opts);
  if (written.err) {
    t.status = "failed";
    t.message = written.err.message();
    return t;
  }
  t.status = written.status;
  t.message = written.message;
  if (t.status == "exists") {
    t.nextStep.clear();
    return t;
  }
  // Covers both "added" and "unchanged". The text was parsed here, but only Codex can confirm that
  // it takes the entry from this file; without the program the file's own result stands.
  if (codex) {
    const codexEntry check = codexExisting(ctx, e, *codex);
    if (check.err || !check.exists || !codexMatches(check, url, opts)) {
      t.status = "failed";
      t.message = fmt::format("wrote {} but `codex mcp get {}` does not show the expected entry",
                              t.path, name);
      if (check.err) t.message += ": " + check.err.message();
    }
  }
  return t;
}

}  // namespace tessolvane
