// Claude Code: its own `claude mcp` commands, user scope.
#include "cmd/tessolvane/agents/setup_mcp_claude_code.hpp"

#include <utility>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

// The variable is trimmed before the test, so a CLAUDE_CONFIG_DIR made of blanks counts as unset
// and `home` is used.
std::string claudeUserConfig(const env& e, const std::string& home) {
  const std::string dir(base::trimSpace(e.var("CLAUDE_CONFIG_DIR")));
  return pathJoin(e.goos, {dir.empty() ? home : dir, ".claude.json"});
}

// Reads the file itself instead of asking the claude command. A missing file, broken JSON and an
// entry of the wrong shape all give nullopt, so the caller cannot tell them apart: it goes
// straight to `claude mcp add`, and no remove is run even with --force.
std::optional<claudeEntry> claudeExisting(const base::Context& ctx, const std::string& path) {
  auto content = sys::readFile(ctx, path);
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
  // Checked after both reads, because the reader reports a url or headers member of the wrong type
  // here and not at the call.
  if (!r.ok()) return std::nullopt;
  if (headers != nullptr) {
    for (const json::Member& m : headers->members()) {
      // A null header counts as absent, while any other value that is not a string makes the whole
      // entry unusable.
      if (m.second.isNull()) continue;
      if (!m.second.isString()) return std::nullopt;
      found.headers[m.first] = m.second.text();
    }
  }
  return found;
}

// Without the key option no header at all is accepted; with it, exactly one. HTTP header names
// ignore letter case, so "x-api-key" fits. The value is compared as literal text: the reference
// stays unexpanded, and a key written out in full does not match.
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
    // The skipped result carries the command to run by hand in place of the usual next step.
    t.nextStep = "claude mcp add --transport http --scope user tessolvane " + url;
    return t;
  }
  t.path = claudeUserConfig(e, home);
  if (std::optional<claudeEntry> existing = claudeExisting(ctx, t.path)) {
    if (sameMCPURL(existing->url, url) && claudeHeadersMatch(existing->headers, opts.apiKeyEnv)) {
      t.status = "unchanged";
      t.message = "already registered (user scope)";
      return t;
    }
    // Both a different URL and different headers lead here. Without --force nothing has been run
    // yet, so the user's entry stays untouched.
    if (!opts.force) {
      t.status = "exists";
      t.nextStep.clear();
      t.message = fmt::format(
          "Claude Code already has a user-scope {} MCP server ({}); kept it. Re-run with --force "
          "to replace it.",
          base::quote(name), existing->url);
      return t;
    }
    // Reached only with --force and an entry that differs. A failed remove returns at once, so add
    // never runs while the old entry may still be there.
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
    // The reference is passed as plain text and the key's value is not read here. Keep it equal to
    // the text in claudeHeadersMatch, or a later run would not recognise its own entry.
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

}  // namespace tessolvane
