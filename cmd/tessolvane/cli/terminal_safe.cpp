/*
 * Two filters let ordinary text through unchanged and treat control characters in opposite ways:
 * terminalSafe drops them from text, while escapeJSONControls turns them into escapes, so a JSON
 * string keeps its value. Each first scans for bytes that could need work and returns a plain copy
 * when it finds none.
 */
#include "cmd/tessolvane/cli/terminal_safe.hpp"

#include "packages/base/unicode.hpp"

namespace tessolvane {

std::string terminalSafe(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) {
    if (c >= 128 || c == 127 || (c < 32 && c != '\t' && c != '\n')) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);

  std::string out;
  out.reserve(text.size());
  bool inBadRun = false;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t r = base::decodeCodePoint(text, i, &len);
    // U+FFFD from the decoder may also be a real one in the input; it counts as valid only when
    // its own three bytes EF BF BD stand there.
    const bool invalid = r == 0xFFFD && !(len == 3 && text.compare(i, 3, "\xEF\xBF\xBD") == 0);
    if (invalid) {
      if (!inBadRun) base::appendUTF8(out, 0xFFFD);
      inBadRun = true;
      i += len;
      continue;
    }
    inBadRun = false;
    const bool control = r < 32 || (r >= 127 && r < 160);
    if (!control || r == '\t' || r == '\n') out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string escapeJSONControls(std::string_view bytes) {
  if (bytes.find('\x7f') == std::string_view::npos &&
      bytes.find('\xc2') == std::string_view::npos) {
    return std::string(bytes);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x7f) {
      out += "\\u007f";
    } else if (c == 0xc2 && i + 1 < bytes.size() &&
               static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(bytes[i + 1]) <= 0x9f) {
      const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
      out += "\\u00";
      out += hex[second >> 4];
      out += hex[second & 15];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tessolvane
