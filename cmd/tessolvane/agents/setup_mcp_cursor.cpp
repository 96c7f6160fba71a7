// Cursor: the tessolvane entry merged into mcp.json, other servers and the key order kept.
#include "cmd/tessolvane/agents/setup_mcp_cursor.hpp"

#include <optional>
#include <utility>

#include "cmd/tessolvane/agents/agent_file.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

std::string cursorConfigPath(const env& e, const std::string& home) {
  return pathJoin(e.goos, {home, ".cursor", "mcp.json"});
}

namespace {

// Skips just the four characters JSON allows as white space; std::isspace would also accept form
// feeds and vertical tabs. At the end of the text it returns text.size(), so callers check the
// bound before reading.
size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

}  // namespace

// Walks only the outer object and leaves each value to json::parseFirst, storing the source text
// and not the parsed value. A number written 1.0 thus stays 1.0 when the file is written back.
base::Result<orderedObject> orderedObject::parse(std::string_view text) {
  if (const size_t bad = base::invalidUTF8At(text); bad != std::string_view::npos) {
    return base::newError(fmt::format("invalid UTF-8 at byte offset {}", bad));
  }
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
    // `consumed` counts from `at`, blanks included, so the end is taken from `at` and the start
    // from the first character after the blanks. In {"a": 12} the value is read at 5, three
    // characters are consumed, and the raw text is 6 up to 8, "12".
    const size_t start = skipSpace(text, at);
    const size_t end = at + first->consumed;
    return std::make_pair(std::string(text.substr(start, end - start)), end);
  };
  pos = skipSpace(text, pos);
  // The empty object is handled before the loop because the loop demands a key each time round.
  // That is also what refuses a trailing comma, as in {"a":1,}.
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
      obj.setSpelled(keyValue->text(), key->first, std::move(value->first));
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

// The pointer leads into the stored member: set on the same key changes the text behind it, and
// remove makes it invalid.
const std::string* orderedObject::get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second.raw;
}

void orderedObject::set(const std::string& key, std::string raw) {
  setSpelled(key, json::quote(key), std::move(raw));
}

// keys_ and values_ must hold the same keys, one giving the order and the other the content. Each
// change has to touch both, since marshal looks up every key without checking the result.
void orderedObject::setSpelled(const std::string& key, std::string spelling, std::string raw) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    keys_.push_back(key);
    values_.emplace(key, member{std::move(spelling), std::move(raw)});
  } else {
    it->second.raw = std::move(raw);
  }
}

void orderedObject::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  std::erase(keys_, key);
}

// Follows keys_, not the sorted map, so {"b":1,"a":2} comes out with b still first.
std::string orderedObject::marshal() const {
  std::string out = "{";
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out += ',';
    const member& m = values_.find(keys_[i])->second;
    out += m.spelling;
    out += ':';
    out += m.raw;
  }
  out += '}';
  return out;
}

base::Result<std::string> cursorConfigBytes(const orderedObject& root,
                                            base::TextEncoding encoding) {
  auto indented = json::indent(root.marshal(), "  ");
  if (!indented.ok()) return indented.error();
  return base::encodeMarkedText(*indented + "\n", encoding);
}

std::string cursorEntry(std::string_view url) {
  // Cursor's reference has the form ${env:NAME}, unlike the ${NAME} used for Claude Code. It is
  // written as literal text, so the key itself does not end up in the file.
  return "{\"url\":" + json::quote(url, true) +
         ",\"headers\":{\"X-API-Key\":\"${env:TESSOLVANE_API_KEY}\"}}";
}

fileOutcome mergeCursorConfig(const base::Context& ctx, const std::string& path,
                              const std::string& url, bool force) {
  fileOutcome r;
  // Made again to the file as it is now when another program (Cursor itself, say) wrote it
  // meanwhile: the outcome is that of the last round.
  auto merge =
      [&](const std::optional<std::string>& content) -> base::Result<std::optional<std::string>> {
    auto text = base::decodeMarkedText(content.value_or(""));
    orderedObject root;
    // A failed decode enters this branch too, so it is reported in the same message as broken
    // JSON. Past this block `text` is known to hold a value, which the use of its encoding below
    // relies on. A missing or blank file leaves `root` empty.
    if (!text.ok() || !base::trimSpace(text->text).empty()) {
      auto parsed =
          text.ok() ? orderedObject::parse(text->text) : base::Result<orderedObject>(text.error());
      if (!parsed.ok()) {
        return base::newError(fmt::format(
            "{} is not plain JSON ({}); add the entry from `tessolvane mcp-config cursor` by hand",
            path, parsed.error().message()));
      }
      root = std::move(*parsed);
    }
    orderedObject servers;
    // A null mcpServers is treated as absent and replaced, while any other value that is not an
    // object is refused so that it is not overwritten.
    if (const std::string* raw = root.get("mcpServers"); raw && base::trimSpace(*raw) != "null") {
      auto parsed = orderedObject::parse(*raw);
      if (!parsed.ok()) {
        return base::newError(fmt::format("{}: mcpServers is not a JSON object", path));
      }
      servers = std::move(*parsed);
    }

    const std::string entry = cursorEntry(url);
    const std::string name(mcpServerName);
    if (const std::string* existing = servers.get(name)) {
      // Comparing objects as maps ignores key order, so an entry with headers before url is still
      // "unchanged". Everything else must be equal: an extra member or a trailing slash on the URL
      // makes it a different entry.
      const json::ParseOptions unordered{.objectsAsMaps = true};
      auto have = json::parse(*existing, unordered);
      auto want = json::parse(entry, unordered);
      if (have.ok() && want.ok() && *have == *want) {
        r.status = "unchanged";
        r.message = "already registered in " + path;
        return std::optional<std::string>();
      }
      if (!force) {
        r.status = "exists";
        r.message =
            fmt::format("{} already has a {} server; kept it. Re-run with --force to replace it.",
                        path, base::quote(name));
        return std::optional<std::string>();
      }
    }

    // The inner object is rebuilt first and then stored as raw text in the outer one. Both calls
    // keep the place of a key that was already there.
    servers.set(name, entry);
    root.set("mcpServers", servers.marshal());
    auto bytes = cursorConfigBytes(root, text->encoding);
    if (!bytes.ok()) return base::wrap(fmt::format("write {}", path), bytes.error());
    r.status = "added";
    r.message = "added tessolvane to " + path;
    return std::optional<std::string>(std::move(*bytes));
  };
  r.err = editAgentFile(ctx, path, 0600, merge);
  // As the callback sets its outcome before the file is written, a failed write must clear it.
  if (r.err) {
    r.status.clear();
    r.message.clear();
  }
  return r;
}

// The written entry uses the key variable whatever opts.apiKeyEnv says, which is why auth is
// fixed; the option only affects the message at the end.
mcpTarget setupCursorMCP(const base::Context& ctx, const env& e, const std::string& home,
                         const std::string& url, const mcpOptions& opts) {
  mcpTarget t;
  t.path = cursorConfigPath(e, home);
  t.method = "mcp.json";
  t.auth = "api_key_env";
  t.nextStep = "export TESSOLVANE_API_KEY where Cursor starts, then restart Cursor";
  fileOutcome merged = mergeCursorConfig(ctx, t.path, url, opts.force);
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
  // Reached for "added" and "unchanged" alike, so a user who did not ask for the key variable is
  // told about it on repeat runs too.
  if (!opts.apiKeyEnv) {
    t.message = std::string(base::trimSpace(
        t.message +
        " Cursor uses TESSOLVANE_API_KEY (browser sign-in is not available for Cursor)."));
  }
  return t;
}

}  // namespace tessolvane
