// What the parts of the JSON module share without exporting it: character classes, the bytes a
// string literal holds as they are, the names of the kinds and the check of a whole text.
#pragma once

#include <cstddef>
#include <string_view>

#include "packages/base/error.hpp"
#include "packages/json/json.hpp"

namespace json {

inline constexpr char kHex[] = "0123456789abcdef";

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a string literal can hold as they are: printable ASCII other than " and \.
// With HTML escaping, < > & are excluded as well.
struct PlainTable {
  bool plain[256] = {};
  bool plainHTML[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = plainHTML[c] = c != '"' && c != '\\';
    plainHTML[static_cast<int>('<')] = plainHTML[static_cast<int>('>')] =
        plainHTML[static_cast<int>('&')] = false;
  }
};
inline constexpr PlainTable kPlain;

// The kind's name in the reader's and the parser's messages ("string", "raw JSON").
const char* kindName(Kind k);

// Checks that the whole text is one JSON value (white space around it allowed).
base::Error check(std::string_view text, int maxDepth);

}  // namespace json
