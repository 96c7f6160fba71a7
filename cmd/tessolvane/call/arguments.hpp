// Tool arguments from the command line: key=value words, --input objects and --draft texts, the
// adjustment of parsed values to a tool's input schema, and the check of argument names.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

// What --input and --draft read at most, from standard input ("-") or from a file.
inline constexpr size_t stdinInputCap = 8 << 20;

// For each name given as a key=value word, its value texts exactly as typed, in word order.
using rawTexts = std::map<std::string, std::vector<std::string>, std::less<>>;

// One value text as a JSON value: a valid JSON document (after trimming) gives itself, numbers
// keeping their exact text and objects made as maps; anything else is the text as typed.
json::Value parseValue(std::string_view text);

// Whether a word is a key=value tool argument: it holds "=" and the part before the first "="
// is not empty and made only of a-z, 0-9 and "_". Every other word is a positional word.
bool keyValueArgument(std::string_view word);

struct keyValues {
  json::Value args = json::Value::map();  // name -> value
  rawTexts raw;
};
// The key=value words after the tool name. A name given several times becomes a list of its
// values. The first bad word is refused with a usage failure.
base::Result<keyValues> parseKeyValues(const std::vector<std::string>& words);

// One property of a tool's input schema as the coercion reads it.
struct schemaProperty {
  std::string type;  // the raw JSON of "type", empty when absent
  std::shared_ptr<schemaProperty> items;

  // The type names: one for a JSON string, the strings of a list, none otherwise.
  std::vector<std::string> types() const;
  // Whether the types are exactly the one name.
  bool only(std::string_view name) const;
};

// Adjusts the values given as key=value words to the input schema (raw JSON): a string property
// gets the literal text, an array property a list. Names not in `raw` are left alone.
void coerceToSchema(json::Value& args, const rawTexts& raw, std::string_view schema);

struct argumentCheck {
  std::vector<std::string> unknown;   // names the schema does not accept, sorted
  std::vector<std::string> accepted;  // the schema's property names, sorted
};
// Both lists are empty when the schema accepts any name.
argumentCheck unknownArguments(const json::Value& args, std::string_view schema);
failure unknownArgumentError(std::string_view tool, const std::vector<std::string>& unknown,
                             const std::vector<std::string>& accepted);
// Each name double-quoted with escapes.
std::vector<std::string> quoteAll(const std::vector<std::string>& names);

// The object of --input FILE or --input - (standard input); at most stdinInputCap bytes, counted
// as read. A byte-order mark is read past (UTF-8, or UTF-16 of either byte order, turned into
// UTF-8). The context's end ends a wait on standard input with the context's error.
base::Result<json::Value> readInputObject(const base::Context& ctx, std::string_view value,
                                          std::istream* in);
// The text of --draft FILE or --draft -; a blank text is refused.
base::Result<std::string> readDraftFile(const base::Context& ctx, std::string_view value,
                                        std::istream* in);

// A URL argument with "https://" put in front when it names no scheme (after trimming).
std::string withScheme(std::string_view url);

}  // namespace tessolvane
