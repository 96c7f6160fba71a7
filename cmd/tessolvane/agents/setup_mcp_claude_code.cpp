// `setup mcp`: one tessolvane entry per coding agent, through the agent's own command-line tool
// where that is possible and sensible, otherwise in its configuration file.
#include "cmd/tessolvane/agents/setup_mcp.hpp"

#include <utility>

#include "cmd/tessolvane/agents/codex_toml.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

namespace {

constexpr std::string_view codexBlockComment = "# Added by `tessolvane setup mcp`";

std::string trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The match rule on a URL and an optional key reference.
bool entryMatches(std::string_view url, std::string_view bearer, std::string_view wantURL,
                  const mcpOptions& opts) {
  if (!sameMCPURL(url, wantURL)) return false;
  return opts.apiKeyEnv ? bearer == apiKeyVariable : bearer.empty();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string authName(bool apiKeyEnv) {
  return apiKeyEnv ? "api_key_env" : "oauth";
}

// Reads a file; a missing one is empty.
base::Result<std::string> readOptional(const std::string& path) {
  auto content = sys::readFile(path);
  if (content.ok()) return content;
  if (sys::isNotExist(content.error())) return std::string();
  return base::wrap(fmt::format("read {}", path), content.error());
}

}  // namespace

bool sameMCPURL(std::string_view a, std::string_view b) {
  return trimTrailingSlashes(a) == trimTrailingSlashes(b);
}

json::Value failureErrorJSON(const failure& f) {
  json::Value error = json::Value::object();
  error.set("type", f.Type);
  if (!f.Code.empty()) error.set("code", f.Code);
  error.set("message", f.Message);
  if (!f.Hint.empty()) error.set("hint", f.Hint);
  if (f.RetryAfter != 0) error.set("retry_after_seconds", static_cast<long long>(f.RetryAfter));
  if (!f.RunID.empty()) error.set("run_id", f.RunID);
  return error;
}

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

base::Result<std::string> mcpURL(const invocation& inv) {
  auto path = credentialsPath(*inv.env);
  if (!path.ok()) return path.error();
  std::optional<storedCredentials> saved;
  if (auto loaded = loadStored(*path); loaded.ok()) saved = std::move(*loaded);
  auto base = baseURL(inv, saved ? &*saved : nullptr);
  if (!base.ok()) return base.error();
  return *base + "/mcp";
}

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
      t = setupCursorMCP(e, home, url, opts);
    } else {
      t.status = "failed";
      t.message = fmt::format("{} has no MCP set-up", id);
    }
    t.agent = id;
    targets.push_back(std::move(t));
  }
  return targets;
}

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
    if (t.method == "claude mcp add") {
      where = t.method;
    } else if (!t.path.empty()) {
      where = displayPath(home, t.path, goos);
    }
    out.printf("  {} {} {}\n", base::padRight(agentLabel(t.agent), 12), base::padRight(t.status, 9),
               where);
    if (!t.message.empty() && t.status != "added") out.printf("               {}\n", t.message);
    if (!t.warning.empty()) out.printf("               warning: {}\n", t.warning);
    if (!t.nextStep.empty() && t.status != "failed") {
      out.printf("               next: {}\n", t.nextStep);
    }
  }
}

// ---- Codex -----------------------------------------------------------------------------------

std::string codexConfigPath(const env& e, const std::string& home) {
  return pathJoin(e.goos, {codexHome(e, home), "config.toml"});
}

codexEntry codexExisting(const base::Context& ctx, const env& e, const std::string& codexPath) {
  codexEntry entry;
  externalRun run =
      runExternal(ctx, e, false, codexPath, {"mcp", "get", std::string(mcpServerName), "--json"});
  if (run.err) {
    if (!contains(run.result.output, "No MCP server named")) entry.err = run.err;
    return entry;
  }
  auto fail = [&](const std::string& why) {
    entry.err = base::newError(
        fmt::format("could not read `codex mcp get {} --json` output: {}", mcpServerName, why));
    return entry;
  };
  auto doc = json::parse(run.result.output);
  if (!doc.ok()) return fail(doc.error().message());
  json::Reader root(*doc);
  const json::Value* transport = root.object("transport");
  if (!root.ok()) return fail(root.firstError());
  if (transport != nullptr) {
    json::Reader r(*transport);
    std::string bearer;
    bool hasBearer = false;
    if (const json::Value* b = transport->get("bearer_token_env_var"); b && !b->isNull()) {
      hasBearer = true;
    }
    r.str("type", entry.type).str("url", entry.url).str("bearer_token_env_var", bearer);
    if (!r.ok()) return fail(r.firstError());
    if (hasBearer) entry.bearerVar = bearer;
  }
  entry.exists = true;
  return entry;
}

bool codexMatches(const codexEntry& entry, std::string_view wantURL, const mcpOptions& opts) {
  return entryMatches(entry.url, entry.bearerVar.value_or(""), wantURL, opts);
}

bool codexEntryMatches(const codexTomlEntry& entry, std::string_view wantURL,
                       const mcpOptions& opts) {
  if (!entry.exists || !entry.plain || !entry.url || entry.bearerOther) return false;
  return entryMatches(*entry.url, entry.bearer.value_or(""), wantURL, opts);
}

bool codexFileEntryMatches(std::string_view content, std::string_view wantURL,
                           const mcpOptions& opts) {
  auto entry = readCodexToml(content);
  return entry.ok() && codexEntryMatches(*entry, wantURL, opts);
}

std::string codexBlock(std::string_view content, std::string_view url, bool apiKeyEnv) {
  std::string block;
  if (!content.empty() && content.back() != '\n') block += '\n';
  if (!content.empty()) block += '\n';
  block += codexBlockComment;
  block += "\n[mcp_servers.tessolvane]\n";
  block += "url = " + json::quote(url, true) + "\n";
  if (apiKeyEnv) block += "bearer_token_env_var = " + json::quote(apiKeyVariable) + "\n";
  block += "tool_timeout_sec = 120\n";
  return block;
}

fileOutcome appendCodexConfig(const std::string& path, const std::string& url,
                              const mcpOptions& opts) {
  fileOutcome r;
  auto content = readOptional(path);
  if (!content.ok()) {
    r.err = content.error();
    return r;
  }
  // Read as TOML, so every spelling of the entry counts, and a file Codex could not read is
  // never touched.
  auto entry = readCodexToml(*content);
  if (!entry.ok()) {
    r.err = base::newError(fmt::format(
        "{} is not valid TOML: {}; left it unchanged (fix it, or add the entry from `tessolvane "
        "mcp-config codex` by hand)",
        path, entry.error().message()));
    return r;
  }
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
    return r;
  }
  if (entry->serversClosed) {
    r.err = base::newError(
        fmt::format("{} defines mcp_servers inline; add the tessolvane entry by hand (see "
                    "`tessolvane mcp-config codex`)",
                    path));
    return r;
  }
  const std::string updated = *content + codexBlock(*content, url, opts.apiKeyEnv);
  // What is written must read back as exactly the entry asked for.
  auto written = readCodexToml(updated);
  if (!written.ok() || !written->url || *written->url != url) {
    r.err = base::newError(fmt::format(
        "{}: appending [mcp_servers.tessolvane] would not give a valid entry{}; left the file "
        "unchanged (add the entry from `tessolvane mcp-config codex` by hand)",
        path, written.ok() ? "" : " (" + written.error().message() + ")"));
    return r;
  }
  if (base::Error err = sys::writeFileAtomic(path, updated, 0600)) {
    r.err = base::wrap(fmt::format("write {}", path), err);
    return r;
  }
  r.status = "added";
  r.message = "appended [mcp_servers.tessolvane] to " + path;
  return r;
}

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
        if (!opts.apiKeyEnv && contains(run.result.output, "Successfully logged in")) {
          t.nextStep.clear();
        }
        return t;
      }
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
  fileOutcome written = appendCodexConfig(t.path, url, opts);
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

// ---- Claude Code -----------------------------------------------------------------------------

std::string claudeUserConfig(const env& e, const std::string& home) {
  const std::string dir(base::trimSpace(e.var("CLAUDE_CONFIG_DIR")));
  return pathJoin(e.goos, {dir.empty() ? home : dir, ".claude.json"});
}

std::optional<claudeEntry> claudeExisting(const std::string& path) {
  auto content = sys::readFile(path);
  if (!content.ok()) return std::nullopt;
  auto doc = json::parse(*content);
  if (!doc.ok() || !doc->isObject()) return std::nullopt;
  const json::Value* servers = doc->get("mcpServers");
  if (servers == nullptr || !servers->isObject()) return std::nullopt;
  const json::Value* entry = servers->get(mcpServerName);
  if (entry == nullptr || entry->isNull()) return std::nullopt;
  if (!entry->isObject()) return std::nullopt;
  claudeEntry found;
  json::Reader r(*entry);
  r.str("url", found.url);
  const json::Value* headers = r.object("headers");
  if (!r.ok()) return std::nullopt;
  if (headers != nullptr) {
    for (const json::Member& m : headers->members()) {
      if (m.second.isNull()) continue;
      if (!m.second.isString()) return std::nullopt;
      found.headers[m.first] = m.second.text();
    }
  }
  return found;
}

bool claudeHeadersMatch(const std::map<std::string, std::string>& headers, bool apiKeyEnv) {
  if (!apiKeyEnv) return headers.empty();
  if (headers.size() != 1) return false;
  const auto& [name, value] = *headers.begin();
  return base::equalFold(name, "X-API-Key") && base::trimSpace(value) == "${TESSOLVANE_API_KEY}";
}

mcpTarget setupClaudeMCP(const base::Context& ctx, const env& e, const std::string& home,
                         const std::string& url, const mcpOptions& opts) {
  mcpTarget t;
  t.method = "claude mcp add";
  t.auth = authName(opts.apiKeyEnv);
  t.nextStep = opts.apiKeyEnv
                   ? "export TESSOLVANE_API_KEY in the shell that starts Claude Code"
                   : "in Claude Code, run /mcp, select tessolvane and choose Authenticate";
  const std::string name(mcpServerName);

  const std::optional<std::string> claude = lookPath(e, "claude");
  if (!claude) {
    t.status = "skipped";
    t.message = "the claude command was not found on PATH";
    t.nextStep = "claude mcp add --transport http --scope user tessolvane " + url;
    return t;
  }
  t.path = claudeUserConfig(e, home);
  if (std::optional<claudeEntry> existing = claudeExisting(t.path)) {
    if (sameMCPURL(existing->url, url) && claudeHeadersMatch(existing->headers, opts.apiKeyEnv)) {
      t.status = "unchanged";
      t.message = "already registered (user scope)";
      return t;
    }
    if (!opts.force) {
      t.status = "exists";
      t.nextStep.clear();
      t.message = fmt::format(
          "Claude Code already has a user-scope {} MCP server ({}); kept it. Re-run with --force "
          "to replace it.",
          base::quote(name), existing->url);
      return t;
    }
    externalRun removed =
        runExternal(ctx, e, false, *claude, {"mcp", "remove", "--scope", "user", name});
    if (removed.err) {
      t.status = "failed";
      t.message = removed.err.message();
      return t;
    }
  }

  std::vector<std::string> args{"mcp", "add", "--transport", "http", "--scope", "user", name, url};
  if (opts.apiKeyEnv) {
    args.emplace_back("--header");
    args.emplace_back("X-API-Key: ${TESSOLVANE_API_KEY}");
  }
  externalRun run = runExternal(ctx, e, false, *claude, args);
  t.command = run.result;
  if (run.err) {
    t.status = "failed";
    t.message = run.err.message();
  } else {
    t.status = "added";
  }
  return t;
}

// ---- Cursor ----------------------------------------------------------------------------------

std::string cursorConfigPath(const env& e, const std::string& home) {
  return pathJoin(e.goos, {home, ".cursor", "mcp.json"});
}

namespace {

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

}  // namespace

base::Result<orderedObject> orderedObject::parse(std::string_view text) {
  orderedObject obj;
  size_t pos = skipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') {
    // A document that is not even valid JSON reports its syntax error.
    if (auto v = json::parse(text); !v.ok()) return v.error();
    return base::newError("not a JSON object");
  }
  ++pos;
  // One JSON value at pos: its raw text and the offset after it.
  auto readValue = [&](size_t at) -> base::Result<std::pair<std::string, size_t>> {
    auto first = json::parseFirst(text.substr(at));
    if (!first.ok()) return first.error();
    const size_t start = skipSpace(text, at);
    const size_t end = at + first->consumed;
    return std::make_pair(std::string(text.substr(start, end - start)), end);
  };
  pos = skipSpace(text, pos);
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      pos = skipSpace(text, pos);
      if (pos >= text.size() || text[pos] != '"') {
        return base::newError(fmt::format(
            "invalid character {} looking for beginning of object "
            "key string",
            pos < text.size() ? base::quote(text.substr(pos, 1)) : std::string("at end of input")));
      }
      auto key = readValue(pos);
      if (!key.ok()) return key.error();
      auto keyValue = json::parse(key->first);
      if (!keyValue.ok()) return keyValue.error();
      pos = skipSpace(text, key->second);
      if (pos >= text.size() || text[pos] != ':') {
        return base::newError("invalid character after object key");
      }
      auto value = readValue(pos + 1);
      if (!value.ok()) return value.error();
      obj.set(keyValue->text(), value->first);
      pos = skipSpace(text, value->second);
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == '}') {
        ++pos;
        break;
      }
      return base::newError("invalid character after object key:value pair");
    }
  }
  if (skipSpace(text, pos) != text.size()) {
    return base::newError("unexpected data after the JSON object");
  }
  return obj;
}

const std::string* orderedObject::get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void orderedObject::set(const std::string& key, std::string raw) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    keys_.push_back(key);
    values_.emplace(key, std::move(raw));
  } else {
    it->second = std::move(raw);
  }
}

void orderedObject::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  std::erase(keys_, key);
}

std::string orderedObject::marshal() const {
  std::string out = "{";
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out += ',';
    out += json::quote(keys_[i]);
    out += ':';
    out += values_.find(keys_[i])->second;
  }
  out += '}';
  return out;
}

std::string cursorEntry(std::string_view url) {
  return "{\"url\":" + json::quote(url, true) +
         ",\"headers\":{\"X-API-Key\":\"${env:TESSOLVANE_API_KEY}\"}}";
}

fileOutcome mergeCursorConfig(const std::string& path, const std::string& url, bool force) {
  fileOutcome r;
  auto content = readOptional(path);
  if (!content.ok()) {
    r.err = content.error();
    return r;
  }
  orderedObject root;
  if (!base::trimSpace(*content).empty()) {
    auto parsed = orderedObject::parse(*content);
    if (!parsed.ok()) {
      r.err = base::newError(fmt::format(
          "{} is not plain JSON ({}); add the entry from `tessolvane mcp-config cursor` by hand",
          path, parsed.error().message()));
      return r;
    }
    root = std::move(*parsed);
  }
  orderedObject servers;
  if (const std::string* raw = root.get("mcpServers"); raw && base::trimSpace(*raw) != "null") {
    auto parsed = orderedObject::parse(*raw);
    if (!parsed.ok()) {
      r.err = base::newError(fmt::format("{}: mcpServers is not a JSON object", path));
      return r;
    }
    servers = std::move(*parsed);
  }

  const std::string entry = cursorEntry(url);
  const std::string name(mcpServerName);
  if (const std::string* existing = servers.get(name)) {
    const json::ParseOptions unordered{.objectsAsMaps = true};
    auto have = json::parse(*existing, unordered);
    auto want = json::parse(entry, unordered);
    if (have.ok() && want.ok() && *have == *want) {
      r.status = "unchanged";
      r.message = "already registered in " + path;
      return r;
    }
    if (!force) {
      r.status = "exists";
      r.message =
          fmt::format("{} already has a {} server; kept it. Re-run with --force to replace it.",
                      path, base::quote(name));
      return r;
    }
  }

  servers.set(name, entry);
  root.set("mcpServers", servers.marshal());
  auto indented = json::indent(root.marshal(), "  ");
  if (!indented.ok()) {
    r.err = base::wrap(fmt::format("write {}", path), indented.error());
    return r;
  }
  if (base::Error err = sys::writeFileAtomic(path, *indented + "\n", 0600)) {
    r.err = base::wrap(fmt::format("write {}", path), err);
    return r;
  }
  r.status = "added";
  r.message = "added tessolvane to " + path;
  return r;
}

mcpTarget setupCursorMCP(const env& e, const std::string& home, const std::string& url,
                         const mcpOptions& opts) {
  mcpTarget t;
  t.path = cursorConfigPath(e, home);
  t.method = "mcp.json";
  t.auth = "api_key_env";
  t.nextStep = "export TESSOLVANE_API_KEY where Cursor starts, then restart Cursor";
  fileOutcome merged = mergeCursorConfig(t.path, url, opts.force);
  if (merged.err) {
    t.status = "failed";
    t.message = merged.err.message();
    t.nextStep.clear();
    return t;
  }
  t.status = merged.status;
  t.message = merged.message;
  if (t.status == "exists") {
    t.nextStep.clear();
    return t;
  }
  if (!opts.apiKeyEnv) {
    t.message = std::string(base::trimSpace(
        t.message +
        " Cursor uses TESSOLVANE_API_KEY (browser sign-in is not available for Cursor)."));
  }
  return t;
}

// ---- the command -----------------------------------------------------------------------------

base::Error runSetupMCP(const base::Context& ctx, invocation& inv) {
  const env& e = *inv.env;
  if (!inv.args.empty()) {
    return usageError("setup mcp takes no arguments; choose agents with --agent").err();
  }
  auto home = homeDir(e);
  if (!home.ok()) return home.error();
  auto agents = parseAgents(inv.flag("agent"), mcpAgents());
  if (!agents.ok()) return agents.error();

  const bool detected = agents->empty();
  std::vector<std::string> ids = *agents;
  if (detected) {
    ids = detectAgents(e, *home, mcpAgents());
    if (ids.empty()) {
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

  auto url = mcpURL(inv);
  if (!url.ok()) return url.error();

  mcpOptions opts;
  opts.apiKeyEnv = inv.boolFlag("api-key-env");
  opts.force = inv.boolFlag("force");
  opts.interactive = e.stdinTTY;
  const std::vector<mcpTarget> targets = setupMCP(ctx, e, *home, ids, *url, opts);
  std::optional<failure> failed = mcpFailure(targets);
  if (base::Error ended = ctx.err()) failed = classify(ended);

  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("detected", detected);
    doc.set("mcp_url", *url);
    doc.set("ok", !failed);
    json::Value list = json::Value::array();
    for (const mcpTarget& t : targets) list.push(mcpTargetJSON(t));
    doc.set("targets", std::move(list));
    if (failed) {
      doc.set("error", failureErrorJSON(*failed));
      doc.set("exit_code", failed->Exit);
    }
    if (base::Error err = inv.out.emit(doc)) return err;
    if (failed) return base::make<silentExit>(failed->Exit);
    return {};
  }
  printMCPTargets(inv.out, *home, *url, targets, e.goos);
  if (failed) return failed->err();
  return {};
}

}  // namespace tessolvane
