// The Unicode rules of the program's texts: UTF-8 decoding, white space, case, printable code
// points, and widths and cuts that count code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool isSpace(char32_t c);
// Trims Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);
// Empty or only Unicode white space.
bool isBlank(std::string_view s);
// The texts with the separator between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Splits on runs of Unicode white space.
std::vector<std::string> fields(std::string_view s);
// Simple Unicode case mapping (the program's own tables, the same on every system); invalid bytes
// are kept.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Case-insensitive equality under simple case folding. An invalid byte matches only itself.
bool equalFold(std::string_view a, std::string_view b);

// Letters, marks, numbers, punctuation, symbols and the ASCII space. A quoted text escapes the
// rest: controls, format characters, other separators, private use, surrogates and unassigned code
// points.
bool isPrint(char32_t c);

// Whether every byte belongs to a well-formed sequence: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool validUTF8(std::string_view s);
// The offset of the first byte that does not belong to a well-formed sequence, or npos.
size_t invalidUTF8At(std::string_view s);
// Code points; an invalid byte counts as one.
size_t codePointCount(std::string_view s);
// Pads with blanks on the right to n code points (never cuts).
std::string padRight(std::string_view s, size_t n);
// Pads with blanks on the left to n code points (never cuts).
std::string padLeft(std::string_view s, size_t n);
// The first n code points (the whole text when shorter); never splits a UTF-8 sequence.
std::string_view firstCodePoints(std::string_view s, size_t n);
// The longest prefix of at most n bytes that does not end inside a UTF-8 sequence: the cut backs
// up over continuation bytes (the whole text when it is not longer than n).
std::string_view firstBytes(std::string_view s, size_t n);

// Decodes one code point at s[i]; on invalid input returns U+FFFD with length 1.
char32_t decodeCodePoint(std::string_view s, size_t i, size_t* len);
// Appends c as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void appendUTF8(std::string& out, char32_t c);

}  // namespace base
