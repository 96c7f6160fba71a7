#include "cmd/tessolvane/call/arguments.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

namespace {

const json::ParseOptions exactMaps{.objectsAsMaps = true};

// 1 to 128 characters: a letter or underscore, then letters, digits, '_', '.' or '-'.
const RE2& argumentNamePattern() {
  static const RE2 pattern("^[A-Za-z_][A-Za-z0-9_.-]{0,127}$");
  return pattern;
}

// The property list of an input schema, read strictly: any member of the wrong shape makes the
// whole schema unusable for coercion.
using propertyMap = std::map<std::string, schemaProperty, std::less<>>;

bool readProperty(const json::Value& v, schemaProperty& out) {
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  if (const json::Value* type = v.get("type")) out.type = json::write(*type);
  if (const json::Value* items = v.get("items"); items != nullptr && !items->isNull()) {
    auto inner = std::make_shared<schemaProperty>();
    if (!readProperty(*items, *inner)) return false;
    out.items = std::move(inner);
  }
  return true;
}

bool readProperties(std::string_view schema, propertyMap& out) {
  if (schema.empty()) return false;
  auto parsed = json::parse(schema);
  if (!parsed.ok()) return false;
  const json::Value& doc = *parsed;
  if (doc.isNull()) return true;
  if (!doc.isObject()) return false;
  const json::Value* props = doc.get("properties");
  if (props == nullptr || props->isNull()) return true;
  if (!props->isObject()) return false;
  for (const json::Member& m : props->members()) {
    schemaProperty p;
    if (!readProperty(m.second, p)) return false;
    out[m.first] = std::move(p);
  }
  return true;
}

// The bytes of a FILE, or of standard input for "-" (either refused past the cap). The error
// text is the cause only; the caller names the flag.
base::Result<std::string> readSource(const base::Context& ctx, std::string_view value,
                                     std::istream* in) {
  if (value == "-") {
    std::string data;
    char buf[64 * 1024];
    while (data.size() <= stdinInputCap) {
      const size_t want = std::min(sizeof buf, stdinInputCap + 1 - data.size());
      auto n = readInput(ctx, in, buf, want);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      data.append(buf, *n);
    }
    if (data.size() > stdinInputCap) {
      return base::newError(fmt::format(
          "standard input holds more than {} bytes (8 MiB), the most that \"-\" reads; pass a file "
          "instead",
          stdinInputCap));
    }
    return data;
  }
  // A named file may be one that never ends (a FIFO without a writer, /dev/stdin at a terminal
  // or on a pipe that stays open): it is read as "-" is, every wait ending with the run. At most
  // one byte past the cap is read, so a huge file or a device without end is refused without
  // being held.
  const std::string path(value);
  auto data = sys::readNamedInput(ctx, path, stdinInputCap);
  if (!data.ok()) return data.error();
  if (data->size() > stdinInputCap) {
    return base::newError(fmt::format("{} holds more than {} bytes (8 MiB), the most that is read",
                                      path, stdinInputCap));
  }
  return data;
}

// A read that an interrupt ended is the interrupt, not a usage failure of the flag.
base::Error readFailure(const base::Context& ctx, std::string_view flag, const base::Error& err) {
  if (base::Error ended = ctx.err()) return ended;
  return usageError("read {}: {}", flag, err.message()).err();
}

}  // namespace

json::Value parseValue(std::string_view text) {
  std::string_view trimmed = base::trimSpace(text);
  if (!trimmed.empty()) {
    auto parsed = json::parse(trimmed, exactMaps);
    if (parsed.ok()) return std::move(parsed).value();
  }
  return json::Value(std::string(text));
}

bool keyValueArgument(std::string_view word) {
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

base::Result<keyValues> parseKeyValues(const std::vector<std::string>& words) {
  keyValues result;
  std::vector<std::string> order;
  for (const std::string& word : words) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) {
      return usageError(
                 "argument {} is not key=value (quote values with spaces: keyword=\"running "
                 "shoes\")",
                 base::quote(word))
          .err();
    }
    std::string name = word.substr(0, eq);
    if (!RE2::FullMatch(name, argumentNamePattern())) {
      return usageError("invalid argument name {}", base::quote(name)).err();
    }
    auto& texts = result.raw[name];
    if (texts.empty()) order.push_back(name);
    texts.push_back(word.substr(eq + 1));
  }
  for (const std::string& name : order) {
    const std::vector<std::string>& texts = result.raw.find(name)->second;
    if (texts.size() == 1) {
      result.args.set(name, parseValue(texts[0]));
      continue;
    }
    json::Value list = json::Value::array();
    for (const std::string& t : texts) list.push(parseValue(t));
    result.args.set(name, std::move(list));
  }
  return result;
}

std::vector<std::string> schemaProperty::types() const {
  if (type.empty()) return {};
  auto parsed = json::parse(type);
  if (!parsed.ok()) return {};
  if (parsed->isString()) return {parsed->text()};
  if (!parsed->isArray()) return {};
  std::vector<std::string> names;
  for (const json::Value& item : parsed->items()) {
    if (item.isNull()) {
      names.emplace_back();
    } else if (item.isString()) {
      names.push_back(item.text());
    } else {
      return {};
    }
  }
  return names;
}

bool schemaProperty::only(std::string_view name) const {
  std::vector<std::string> names = types();
  return names.size() == 1 && names[0] == name;
}

void coerceToSchema(json::Value& args, const rawTexts& raw, std::string_view schema) {
  propertyMap props;
  if (!args.isObject() || !readProperties(schema, props) || props.empty()) return;
  for (const auto& [name, texts] : raw) {
    auto prop = props.find(name);
    json::Value* value = args.get(name);
    if (prop == props.end() || value == nullptr || texts.empty()) continue;
    const schemaProperty& p = prop->second;
    if (p.only("string")) {
      if (texts.size() == 1 && !value->isString()) *value = json::Value(texts[0]);
      continue;
    }
    if (!p.only("array")) continue;
    const bool repeated = texts.size() > 1;
    std::vector<json::Value> elements;
    // Whether element i stands for raw text i (or the one wrapped value for the only text).
    bool ownTexts = false;
    if (value->isArray() &&
        (repeated || base::trimSpace(texts[0]).substr(0, 1) == std::string_view("["))) {
      elements = value->items();
      ownTexts = repeated;
    } else {
      elements.push_back(std::move(*value));
      ownTexts = !repeated;
    }
    // A single word holding a whole list keeps its decoded elements: none of them was typed on
    // its own.
    if (ownTexts && p.items && p.items->only("string")) {
      for (size_t i = 0; i < elements.size() && i < texts.size(); ++i) {
        if (!elements[i].isString()) elements[i] = json::Value(texts[i]);
      }
    }
    *value = json::Value::array(std::move(elements));
  }
}

argumentCheck unknownArguments(const json::Value& args, std::string_view schema) {
  argumentCheck check;
  if (schema.empty()) return check;
  auto parsed = json::parse(schema);
  if (!parsed.ok() || !parsed->isObject()) return check;
  const json::Value* props = parsed->get("properties");
  if (props == nullptr || !props->isObject() || props->size() == 0) return check;
  // Other names are open when "additionalProperties" is true or a schema of its own (such as
  // {}, which takes any value); false or no member at all closes the schema.
  if (const json::Value* extra = parsed->get("additionalProperties");
      extra != nullptr && ((extra->isBool() && extra->boolean()) || extra->isObject())) {
    return check;
  }
  for (const json::Member& m : props->members()) check.accepted.push_back(m.first);
  if (args.isObject()) {
    for (const json::Member& m : args.members()) {
      if (!props->has(m.first)) check.unknown.push_back(m.first);
    }
  }
  std::sort(check.accepted.begin(), check.accepted.end());
  check.accepted.erase(std::unique(check.accepted.begin(), check.accepted.end()),
                       check.accepted.end());
  std::sort(check.unknown.begin(), check.unknown.end());
  return check;
}

std::vector<std::string> quoteAll(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& n : names) quoted.push_back(base::quote(n));
  return quoted;
}

failure unknownArgumentError(std::string_view tool, const std::vector<std::string>& unknown,
                             const std::vector<std::string>& accepted) {
  failure f;
  f.Exit = 2;
  f.Type = "invalid_arguments";
  f.Code = "UNKNOWN_ARGUMENT";
  f.Message = fmt::format("{} does not accept the {} {}", tool,
                          unknown.size() == 1 ? "argument" : "arguments",
                          fmt::join(quoteAll(unknown), ", "));
  f.Hint = fmt::format("Accepted arguments: {}. Details: tessolvane tools {}",
                       fmt::join(accepted, ", "), tool);
  return f;
}

base::Result<json::Value> readInputObject(const base::Context& ctx, std::string_view value,
                                          std::istream* in) {
  auto data = readSource(ctx, value, in);
  if (!data.ok()) return readFailure(ctx, "--input", data.error());
  // Windows tools write a byte-order mark, and PowerShell 5.1's `>` writes UTF-16: the JSON is
  // the text behind the mark.
  auto text = base::decodeMarkedText(*data);
  if (!text.ok()) {
    return readFailure(ctx, "--input",
                       base::wrap(value == "-" ? "standard input" : value, text.error()));
  }
  auto first = json::parseFirst(text->text, exactMaps);
  if (!first.ok() || !first->value.isObject()) {
    return usageError("--input must contain a JSON object of tool arguments").err();
  }
  if (first->trailing) return usageError("--input must contain exactly one JSON object").err();
  return std::move(first->value);
}

base::Result<std::string> readDraftFile(const base::Context& ctx, std::string_view value,
                                        std::istream* in) {
  auto data = readSource(ctx, value, in);
  if (!data.ok()) return readFailure(ctx, "--draft", data.error());
  if (base::trimSpace(*data).empty()) {
    return usageError("--draft {} is empty: give the file with your draft's text", value).err();
  }
  return std::move(data).value();
}

std::string withScheme(std::string_view url) {
  std::string_view trimmed = base::trimSpace(url);
  if (!trimmed.empty() && trimmed.find("://") == std::string_view::npos) {
    return "https://" + std::string(trimmed);
  }
  return std::string(trimmed);
}

}  // namespace tessolvane
