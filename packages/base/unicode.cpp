// The Unicode rules of the program's texts.

#include "packages/base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/unicode_tables.hpp"

namespace base {

namespace {

// Also what decodeCodePoint returns for an invalid byte. A genuine U+FFFD takes three bytes, so a
// length of 1 tells the two apart.
constexpr char32_t kReplacement = 0xFFFD;

// The run of the table that holds c, or nullptr.
template <typename R>
const R* findRange(std::span<const R> table, char32_t c) {
  // Finds the first run starting after c; the run before it is the only candidate. This needs a
  // table sorted by lo with runs that do not overlap.
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t v, const R& r) { return v < r.lo; });
  if (it == table.begin()) return nullptr;
  --it;
  return c <= it->hi ? &*it : nullptr;
}

// Simple case mapping (UnicodeData.txt's simple upper- and lower-case fields).
char32_t mapCase(char32_t c, bool upper) {
  if (c < 0x80) {
    if (upper && c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (!upper && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    return c;
  }
  const CaseRange* r = findRange(caseRanges(), c);
  if (r == nullptr) return c;
  if (r->upper == kAlternating) {
    // Upper-case letters at even offsets from lo, their lower-case ones at odd offsets.
    return r->lo + (((c - r->lo) & ~char32_t{1}) | (upper ? 0 : 1));
  }
  // upper and lower are signed distances, hence the signed addition.
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + (upper ? r->upper : r->lower));
}

std::string mapString(std::string_view s, bool upper) {
  std::string out;
  // Only a first guess: a mapped letter may need more or fewer bytes than the original.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t c = decodeCodePoint(s, i, &len);
    if (c == kReplacement && len == 1) {
      out += s[i];  // an invalid byte stays as it is
    } else {
      appendUTF8(out, mapCase(c, upper));
    }
    i += len;
  }
  return out;
}

// One representative of the simple case-folding class of c. The dotted and dotless i of Turkish
// have no simple folding and stay alone.
char32_t foldKey(char32_t c) {
  if (c == 0x130 || c == 0x131) return c;
  // Going through upper case first gives lower-case letters that share a capital the same key;
  // lower-casing alone would keep them apart.
  return mapCase(mapCase(c, true), false);
}

}  // namespace

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // Only the ends are looked at, so trimming a large text costs nothing.
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    const char32_t c = decodeCodePoint(s, begin, &len);
    if (!isSpace(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes to the likely start of the last character,
    // without passing begin.
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t len = 0;
    const char32_t c = decodeCodePoint(s, start, &len);
    // The decoded character must end exactly at end. In "a" followed by a stray 0x80, the step
    // back reaches "a", whose length 1 falls short of end, so the stray byte is kept.
    if (start + len != end || !isSpace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool isBlank(std::string_view s) {
  return trimSpace(s).empty();
}

// Empty parts keep their separators: "a", "" and "b" joined with "," give "a,,b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// A run of white space counts as one separator and the ends yield nothing, so " a  b " gives "a"
// and "b".
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t c = decodeCodePoint(s, i, &len);
    if (isSpace(c)) {
      if (inField) out.emplace_back(s.substr(start, i - start));
      inField = false;
    } else if (!inField) {
      inField = true;
      start = i;
    }
    i += len;
  }
  if (inField) out.emplace_back(s.substr(start));
  return out;
}

std::string toLower(std::string_view s) {
  return mapString(s, false);
}
std::string toUpper(std::string_view s) {
  return mapString(s, true);
}

bool equalFold(std::string_view a, std::string_view b) {
  // Two positions are needed because the two cases of a letter may differ in byte length.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 0, lb = 0;
    char32_t ca = decodeCodePoint(a, i, &la);
    char32_t cb = decodeCodePoint(b, j, &lb);
    bool badA = ca == kReplacement && la == 1;
    bool badB = cb == kReplacement && lb == 1;
    if (badA || badB) {
      // Invalid bytes match only the same byte.
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (ca != cb && foldKey(ca) != foldKey(cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  // Both texts must be used up, or a prefix would count as equal.
  return i == a.size() && j == b.size();
}

// Sets *len, if given, to the bytes consumed: 0 at the end of s, 1 for an invalid byte, otherwise
// the character's length. Loops over a text rely on it being at least 1 before the end in order to
// finish.
char32_t decodeCodePoint(std::string_view s, size_t i, size_t* len) {
  size_t dummy = 0;
  size_t& n = len ? *len : dummy;
  if (i >= s.size()) {
    n = 0;
    return kReplacement;
  }
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  n = 1;
  if (b0 < 0x80) return b0;
  size_t need = 0;
  // The range allowed for the second byte. Narrowing it below refuses overlong forms after E0 and
  // F0, surrogates after ED, and values above 0x10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  // A character cut off by the end of s is invalid, and n is still 1, so a caller moves on by a
  // single byte.
  if (i + need >= s.size()) return kReplacement;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return kReplacement;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  n = need + 1;
  return c;
}

void appendUTF8(std::string& out, char32_t c) {
  // Values that UTF-8 cannot encode are written as U+FFFD, so the appended bytes are always valid.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // 0xE9 becomes C3 A9: the top bits give 3 and the low six 0x29.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return findRange(printRanges(), c) != nullptr;
}

bool validUTF8(std::string_view s) {
  return invalidUTF8At(s) == std::string_view::npos;
}

size_t invalidUTF8At(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (decodeCodePoint(s, i, &len) == kReplacement && len == 1) return i;
    i += len;
  }
  return std::string_view::npos;
}

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  // An invalid byte counts as one code point, as the decoder consumes it alone.
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = 0;
    decodeCodePoint(s, i, &len);
    i += len;
  }
  return n;
}

std::string padRight(std::string_view s, size_t n) {
  std::string out(s);
  // Width is counted in code points, not bytes or screen columns. A text already n or longer is
  // returned uncut.
  size_t count = codePointCount(s);
  if (count < n) out.append(n - count, ' ');
  return out;
}

std::string padLeft(std::string_view s, size_t n) {
  size_t count = codePointCount(s);
  std::string out;
  if (count < n) out.append(n - count, ' ');
  out.append(s);
  return out;
}

std::string_view firstCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t len = 0;
    decodeCodePoint(s, i, &len);
    i += len;
  }
  return s.substr(0, i);
}

std::string_view firstBytes(std::string_view s, size_t n) {
  // Also keeps s[n] below within the text. The loop then backs off to the start of a character, so
  // a two-byte letter cut at n = 1 gives an empty view.
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace base
