// The quoted form of a text: escapes for what is not printable, invalid bytes shown as \xNN.

#include "packages/base/quote.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "packages/base/unicode.hpp"

namespace base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHexLower[] = "0123456789abcdef";

// Writes the highest digit first and keeps leading zeros: for 0x1b and two digits the shifts are 4
// and 0, giving "1b".
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexLower[(v >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t c = decodeCodePoint(s, i, &len);
    // The length tells a bad byte from a real U+FFFD, which takes three bytes in UTF-8 and goes on
    // to the switch as a character.
    if (len == 1 && c == kReplacement) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrint(c)) {
          // Copies the source bytes as they are, so nothing has to be encoded again.
          out.append(s.substr(i, len));
        } else if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          appendHex(out, c, 2);
        } else if (c < 0x10000) {
          out += "\\u";
          appendHex(out, c, 4);
        } else {
          out += "\\U";
          appendHex(out, c, 8);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace base
