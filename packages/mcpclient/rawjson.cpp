/*
 * Splits a JSON object or array into views of its members' raw bytes, without decoding the values.
 * Both scanners validate the whole text first, because the skip helpers check no syntax and just
 * return the index after a token. The views point into the caller's text, which must outlive them,
 * while object keys are decoded copies. membersOf then parses only the values asked for.
 */
#include "packages/mcpclient/rawjson.hpp"

#include "packages/json/json.hpp"

namespace mcpclient::rawjson {
namespace {

bool isWS(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipWS(std::string_view s, size_t i) {
  while (i < s.size() && isWS(s[i])) ++i;
  return i;
}

// The end of the string literal that starts at s[i] (a quote); the text is known to be valid.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Steps over the escaped byte, so an escaped quote does not end the literal.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value that starts at s[i]; the text is known to be valid.
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        // Brackets inside strings must not change the depth. The minus one makes up for the loop's
        // own increment.
        i = skipString(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // One counter serves both bracket kinds, since valid text nests them properly: {"a":[1]}
        // goes 1, 2, 1, 0.
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && !isWS(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

}  // namespace

const std::string_view* Object::find(std::string_view key) const {
  // Searches backwards so that the last of several duplicate keys wins.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isWS(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWS(s.back())) s.remove_suffix(1);
  return s;
}

bool isNull(std::string_view raw) {
  return trim(raw) == "null";
}

// The first byte of a valid document, after its leading white space.
static base::Result<char> validFirst(std::string_view text) {
  if (!json::valid(text)) return base::newError("invalid JSON");
  const size_t i = skipWS(text, 0);
  return text[i];
}

base::Result<Object> scanObject(std::string_view text) {
  // Validated without building a document, so a large answer is read only once here.
  auto first = validFirst(text);
  if (!first) return first.error();
  Object out;
  // In valid JSON only null starts with this letter.
  if (*first == 'n') {
    out.null = true;
    return out;
  }
  if (*first != '{') return base::newError("not a JSON object");
  size_t i = skipWS(text, 0) + 1;  // past "{"
  while (true) {
    i = skipWS(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    size_t keyEnd = skipString(text, i);
    auto key = json::parse(text.substr(i, keyEnd - i));
    if (!key || !key->isString()) return base::newError("bad object key");
    i = skipWS(text, keyEnd);
    if (i < text.size() && text[i] == ':') ++i;
    i = skipWS(text, i);
    size_t end = skipValue(text, i);
    // For {"a": [1, 2] } this stores a with the bytes [1, 2], inner space kept and outer space
    // dropped.
    out.members.emplace_back(key->text(), text.substr(i, end - i));
    i = end;
  }
  return out;
}

base::Result<std::vector<std::string_view>> scanArray(std::string_view text) {
  auto first = validFirst(text);
  if (!first) return first.error();
  std::vector<std::string_view> out;
  // Null gives the same empty list as [], so callers cannot tell them apart here, unlike with
  // Object::null.
  if (*first == 'n') return out;
  if (*first != '[') return base::newError("not a JSON array");
  size_t i = skipWS(text, 0) + 1;  // past "["
  while (true) {
    i = skipWS(text, i);
    if (i >= text.size() || text[i] == ']') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    size_t end = skipValue(text, i);
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

json::Value membersOf(const Object& obj, std::initializer_list<std::string_view> keys) {
  json::Value v = json::Value::object();
  for (std::string_view key : keys) {
    if (const std::string_view* raw = obj.find(key)) {
      if (auto member = json::parse(*raw)) v.set(std::string(key), std::move(*member));
    }
  }
  return v;
}

}  // namespace mcpclient::rawjson
