// `setup mcp` for Cursor: an entry merged into ~/.cursor/mcp.json with its key order kept.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "packages/base/marked_text.hpp"

namespace tessolvane {

std::string cursorConfigPath(const env& e, const std::string& home);

// A JSON object held as its keys in first-seen order and each key's value as raw JSON text.
class orderedObject {
 public:
  // A repeated key keeps its first place and its last value. Text that is not valid UTF-8 is
  // refused, as it is not JSON: read leniently, its invalid bytes would be written back as
  // U+FFFD, changing what the user wrote.
  static base::Result<orderedObject> parse(std::string_view text);
  const std::string* get(std::string_view key) const;
  // A new key is appended; an existing one keeps its place.
  void set(const std::string& key, std::string raw);
  void remove(std::string_view key);
  const std::vector<std::string>& keys() const { return keys_; }
  // Compact: no white space between members, each value exactly as held, and each key as it was
  // spelled in the parsed text (escapes and all), a new one as a JSON string.
  std::string marshal() const;

 private:
  // A key seen for the first time keeps `spelling`; one seen before keeps its own.
  void setSpelled(const std::string& key, std::string spelling, std::string raw);

  struct member {
    std::string spelling;  // the key as a JSON string, as the text wrote it
    std::string raw;
  };
  std::vector<std::string> keys_;
  std::map<std::string, member, std::less<>> values_;
};

// Cursor's mcp.json as it is written back: `root` indented by two blanks with a final line feed,
// in the encoding the file was read in. Editors on Windows may have put a byte-order mark in
// front or written UTF-16; the file keeps them.
base::Result<std::string> cursorConfigBytes(const orderedObject& root, base::TextEncoding encoding);

// The entry written for Cursor, compact.
std::string cursorEntry(std::string_view url);
fileOutcome mergeCursorConfig(const base::Context& ctx, const std::string& path,
                              const std::string& url, bool force);
mcpTarget setupCursorMCP(const base::Context& ctx, const env& e, const std::string& home,
                         const std::string& url, const mcpOptions& opts);

}  // namespace tessolvane
