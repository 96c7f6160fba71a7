// `mcp-config`: ready-to-paste configurations that connect AI clients to the MCP server.
#include "cmd/tessolvane/agents/mcp_config.hpp"

#include <optional>
#include <string>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// The Claude web app's domain: part of the claude record's name and an alias of it.
constexpr std::string_view claudeWebDomain = "claude.ai";

// Both usage errors quote this list, and its order is that of the records built by
// mcpClientConfigs. It is a separate literal, so a client added or renamed there has to be changed
// here as well.
constexpr std::string_view clientIDs = "claude, claude-code, cursor, vscode, codex, chatgpt";

// One client's setup. The snippet is the text to paste; config is filled only for the clients
// whose snippet is JSON, and holds the same value that snippet was written from. An empty file
// means the setup names no file to edit.
struct clientConfig {
  std::string id, name, format, file, instructions, snippet;
  std::optional<json::Value> config;
};

// Fields appear in the order they are set, id and name first, which the tests rely on. An absent
// file or config is left out altogether rather than written as empty or null, so a reader can test
// for the key.
json::Value clientConfigJSON(const clientConfig& c) {
  json::Value v = json::Value::object();
  v.set("id", c.id);
  v.set("name", c.name);
  v.set("format", c.format);
  if (!c.file.empty()) v.set("file", c.file);
  v.set("instructions", c.instructions);
  v.set("snippet", c.snippet);
  if (c.config) v.set("config", *c.config);
  return v;
}

// A JSON snippet: indented by two blanks, keys in name order, < > & escaped, no final line feed.
std::string jsonSnippet(const json::Value& v) {
  return json::write(v, json::WriteOptions{"  ", true});
}

// The reference is a placeholder that the client resolves by itself, such as
// ${env:TESSOLVANE_API_KEY}. Pass only such references: whatever is given here is printed to the
// terminal as it stands.
json::Value apiKeyHeaders(std::string_view reference) {
  json::Value headers = json::Value::map();
  headers.set("X-API-Key", std::string(reference));
  return headers;
}

// Builds every record afresh around a complete URL, which must already end in /mcp. The order of
// the push_back calls is the order of both listings, and the tests address some records by
// position.
std::vector<clientConfig> mcpClientConfigs(const std::string& url) {
  std::vector<clientConfig> v;
  v.push_back({"claude", fmt::format("Claude ({} and Claude Desktop)", claudeWebDomain), "url", "",
               "Open Customize > Connectors, choose Add custom connector, paste this URL, then "
               "sign in to Tessolvane and choose a workspace when prompted.",
               url, std::nullopt});

  // Only the first line of this snippet is a live command. The API key variant follows as #
  // comment lines, so the user has to uncomment it on purpose.
  v.push_back({"claude-code", "Claude Code", "shell", "",
               "Run this in a terminal, then inside Claude Code run /mcp, select tessolvane and "
               "choose Authenticate.",
               "claude mcp add --transport http --scope user tessolvane " + url +
                   "\n\n# Headless or CI (API key from the environment instead of browser "
                   "sign-in):\n# (single quotes: Claude Code expands ${TESSOLVANE_API_KEY} when it "
                   "connects, so the key is never written to its config)\n# claude mcp add "
                   "--transport http --scope user tessolvane " +
                   url + " --header 'X-API-Key: ${TESSOLVANE_API_KEY}'",
               std::nullopt});

  // The document is built from the inside out: server, then the map of servers, then the root. The
  // root itself is not moved, because it is needed twice, once to write the snippet and once as
  // config.
  json::Value cursorServer = json::Value::map();
  cursorServer.set("headers", apiKeyHeaders("${env:TESSOLVANE_API_KEY}"));
  cursorServer.set("url", url);
  json::Value cursorServers = json::Value::map();
  cursorServers.set("tessolvane", std::move(cursorServer));
  json::Value cursor = json::Value::map();
  cursor.set("mcpServers", std::move(cursorServers));
  v.push_back({"cursor", "Cursor", "json", "~/.cursor/mcp.json",
               "Add this entry to ~/.cursor/mcp.json and export TESSOLVANE_API_KEY in your shell. "
               "Cursor uses the API key; browser sign-in is not available there.",
               jsonSnippet(cursor), cursor});

  // The id of this prompt must equal the name inside ${input:tessolvane-api-key} below. If the two
  // drift apart, the header refers to an input that is not defined.
  json::Value input = json::Value::map();
  input.set("description", "Tessolvane API key");
  input.set("id", "tessolvane-api-key");
  input.set("password", true);
  input.set("type", "promptString");
  json::Value codeServer = json::Value::map();
  codeServer.set("headers", apiKeyHeaders("${input:tessolvane-api-key}"));
  codeServer.set("type", "http");
  codeServer.set("url", url);
  json::Value codeServers = json::Value::map();
  codeServers.set("tessolvane", std::move(codeServer));
  json::Value vscode = json::Value::map();
  vscode.set("inputs", json::Value::array({std::move(input)}));
  vscode.set("servers", std::move(codeServers));
  v.push_back({"vscode", "VS Code", "json", ".vscode/mcp.json",
               "Save as .vscode/mcp.json in your workspace (or add to your user MCP "
               "configuration). VS Code prompts for the API key once and stores it securely. Omit "
               "\"headers\" and \"inputs\" to use browser sign-in instead.",
               jsonSnippet(vscode), vscode});

  // This snippet is TOML put together as plain text, so the HTML escaping of jsonSnippet does not
  // apply and an & in the URL stays an &. It names a file but has no config value.
  v.push_back({"codex", "OpenAI Codex CLI", "toml", "~/.codex/config.toml",
               "Append to ~/.codex/config.toml and export TESSOLVANE_API_KEY in the shell that "
               "starts Codex.",
               "[mcp_servers.tessolvane]\nurl = \"" + url +
                   "\"\nbearer_token_env_var = \"TESSOLVANE_API_KEY\"\ntool_timeout_sec = 120",
               std::nullopt});

  v.push_back({"chatgpt", "ChatGPT", "url", "",
               "Open Plugins, choose +, then Add custom MCP server with this URL and OAuth "
               "authentication, then sign in to Tessolvane. Review the tools ChatGPT discovers "
               "before using them.",
               url, std::nullopt});
  return v;
}

// In the full listing heading, instructions and snippet all go to standard output. For a single
// client the instructions go through info, which writes to standard error and is silenced by
// --quiet, so standard output holds the snippet alone and can be redirected into a file.
void printClientConfig(const output& out, const clientConfig& c, bool all) {
  if (all) {
    out.printf("== {} (tessolvane mcp-config {}) ==\n", c.name, c.id);
    out.printf("{}\n", c.instructions);
    out.printf("{}\n", c.snippet);
    return;
  }
  out.info("# {}\n", c.instructions);
  out.printf("{}\n", c.snippet);
}

// Expects a word that is already trimmed and in lower case. A word that is no alias comes back
// unchanged, whether it is a real id or unknown; the lookup in runMCPConfig decides which.
std::string clientAlias(std::string name) {
  if (name == "code" || name == "vs-code") return "vscode";
  if (name == "openai" || name == "openai-codex") return "codex";
  if (name == "claude-ai" || name == "claude-desktop" || name == claudeWebDomain) return "claude";
  return name;
}

// The number of words is checked first, then the base URL is settled, and only then is the client
// name looked up. With both a bad base URL and an unknown client, the URL error is therefore the
// one reported.
base::Error runMCPConfig(const base::Context& ctx, invocation& inv) {
  if (inv.args.size() >= 2) {
    return usageError("mcp-config takes at most one client name: {}", clientIDs).err();
  }
  auto path = credentialsPath(*inv.env);
  if (!path.ok()) return path.error();
  // A record that cannot be loaded is not an error here: saved stays empty, baseURL receives a
  // null pointer and falls back on its other sources.
  std::optional<storedCredentials> saved;
  if (auto loaded = loadStored(ctx, *path); loaded.ok()) saved = std::move(*loaded);
  auto base = baseURL(inv, saved ? &*saved : nullptr);
  if (!base.ok()) return base.error();
  const std::string url = *base + "/mcp";

  const std::vector<clientConfig> configs = mcpClientConfigs(url);
  if (inv.args.empty()) {
    if (inv.out.json) {
      json::Value clients = json::Value::array();
      for (const clientConfig& c : configs) clients.push(clientConfigJSON(c));
      json::Value doc = json::Value::map();
      doc.set("clients", std::move(clients));
      doc.set("mcp_url", url);
      doc.set("ok", true);
      return inv.out.emit(doc);
    }
    inv.out.printf("Tessolvane MCP server: {}\n", url);
    for (const clientConfig& c : configs) {
      inv.out.printf("\n");
      printClientConfig(inv.out, c, true);
    }
    return {};
  }

  // The word is kept as typed for the error message, while the lookup uses a normalized copy: "
  // Cursor " becomes "cursor", and "VS-Code" becomes "vs-code" and then "vscode".
  const std::string& word = inv.args.front();
  const std::string id = clientAlias(base::toLower(base::trimSpace(word)));
  for (const clientConfig& c : configs) {
    if (c.id != id) continue;
    if (inv.out.json) {
      json::Value doc = json::Value::map();
      doc.set("client", clientConfigJSON(c));
      doc.set("mcp_url", url);
      doc.set("ok", true);
      return inv.out.emit(doc);
    }
    printClientConfig(inv.out, c, false);
    return {};
  }
  // Reached only when no record has the id. The message quotes the user's own spelling, so Vim is
  // reported as "Vim" and not as "vim".
  return usageError("unknown client {}; choose one of: {}", base::quote(word), clientIDs).err();
}

}  // namespace

command mcpConfigCommand() {
  return command{
      .name = "mcp-config",
      .summary = "Print MCP setup for Claude, Claude Code, Cursor, VS Code, Codex, ChatGPT",
      .usage = "tessolvane mcp-config [claude|claude-code|cursor|vscode|codex|chatgpt]",
      .help = R"(Print a ready-to-paste configuration (or command) that connects an AI client to
Tessolvane's remote MCP server at <base-url>/mcp. Without a client name, prints all.
API keys are shown as environment-variable references or placeholders, never as
real values; clients that support it sign in with OAuth instead.)",
      .examples{
          R"(tessolvane mcp-config)",
          R"(tessolvane mcp-config claude-code)",
          R"(tessolvane mcp-config cursor --json)",
          R"(tessolvane setup mcp --agent codex   # register it instead of printing)",
      },
      .run = runMCPConfig,
  };
}

}  // namespace tessolvane
