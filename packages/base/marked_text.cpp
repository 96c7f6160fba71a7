/*
 * Turns marked bytes into UTF-8 and back. Decoding picks the encoding from the leading mark alone,
 * cuts the mark off, then copies the rest or converts it from UTF-16; encoding writes the mark
 * first. UTF-8 bytes pass through unchecked both ways, while malformed UTF-16 is refused.
 */
#include "packages/base/marked_text.hpp"

#include <fmt/format.h>

#include "packages/base/unicode.hpp"

namespace base {

namespace {

constexpr std::string_view kUTF8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUTF16LEMark = "\xFF\xFE";
constexpr std::string_view kUTF16BEMark = "\xFE\xFF";

// The caller must make sure that at + 1 is within bytes. Going through unsigned char keeps bytes
// from 0x80 up from turning negative before the shift.
char32_t unitAt(std::string_view bytes, size_t at, bool bigEndian) {
  const auto first = static_cast<unsigned char>(bytes[at]);
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  return bigEndian ? char32_t(first << 8 | second) : char32_t(second << 8 | first);
}

// Keeps only the low 16 bits, so a larger code point must be split into surrogates first.
void appendUnit(std::string& out, char32_t unit, bool bigEndian) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out += bigEndian ? high : low;
  out += bigEndian ? low : high;
}

bool highSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool lowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The size of the encoding's mark in bytes: 0, 2 or 3.
size_t markSize(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8:
      return 0;
    case TextEncoding::utf8Marked:
      return kUTF8Mark.size();
    case TextEncoding::utf16LE:
    case TextEncoding::utf16BE:
      return 2;
  }
  return 0;
}

bool isUTF16(TextEncoding encoding) {
  return encoding == TextEncoding::utf16LE || encoding == TextEncoding::utf16BE;
}

Result<std::string> decodeUTF16(std::string_view bytes, size_t offset, bool bigEndian) {
  const std::string_view name =
      encodingName(bigEndian ? TextEncoding::utf16BE : TextEncoding::utf16LE);
  // The mark is two bytes, so an even total leaves whole units after it, and the loop can read two
  // bytes at each i.
  if (bytes.size() % 2 != 0) {
    return newError(
        fmt::format("invalid {} text: an odd number of bytes ({})", name, bytes.size()));
  }
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = offset; i < bytes.size(); i += 2) {
    char32_t c = unitAt(bytes, i, bigEndian);
    if (highSurrogate(c) && i + 2 < bytes.size() && lowSurrogate(unitAt(bytes, i + 2, bigEndian))) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(bytes, i + 2, bigEndian) - 0xDC00);
      i += 2;
    } else if (highSurrogate(c) || lowSurrogate(c)) {
      // The offset counts from the start of the input, mark included, so the first unit is at 2.
      return newError(fmt::format("invalid {} text: unpaired surrogate U+{:04X} at byte offset {}",
                                  name, static_cast<unsigned>(c), i));
    }
    appendUTF8(out, c);
  }
  return out;
}

}  // namespace

TextEncoding markedEncoding(std::string_view bytes) {
  // No mark is the beginning of another, so the order of these tests does not matter.
  if (bytes.starts_with(kUTF8Mark)) return TextEncoding::utf8Marked;
  if (bytes.starts_with(kUTF16LEMark)) return TextEncoding::utf16LE;
  if (bytes.starts_with(kUTF16BEMark)) return TextEncoding::utf16BE;
  return TextEncoding::utf8;
}

std::string_view encodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8:
      return "UTF-8";
    case TextEncoding::utf8Marked:
      return "UTF-8 with a byte-order mark";
    case TextEncoding::utf16LE:
      return "UTF-16LE";
    case TextEncoding::utf16BE:
      return "UTF-16BE";
  }
  return "UTF-8";
}

Result<MarkedText> decodeMarkedText(std::string_view bytes) {
  MarkedText t;
  t.encoding = markedEncoding(bytes);
  const size_t mark = markSize(t.encoding);
  if (!isUTF16(t.encoding)) {
    t.text = std::string(bytes.substr(mark));
    return t;
  }
  auto text = decodeUTF16(bytes, mark, t.encoding == TextEncoding::utf16BE);
  if (!text.ok()) return text.error();
  t.text = std::move(text).value();
  return t;
}

std::string encodeMarkedText(std::string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8:
      return std::string(text);
    case TextEncoding::utf8Marked:
      return std::string(kUTF8Mark) + std::string(text);
    case TextEncoding::utf16LE:
    case TextEncoding::utf16BE:
      break;
  }
  const bool bigEndian = encoding == TextEncoding::utf16BE;
  std::string out;
  out.reserve(2 + 2 * text.size());
  // U+FEFF in the chosen byte order is the mark itself: FF FE or FE FF.
  appendUnit(out, 0xFEFF, bigEndian);
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const char32_t c = decodeCodePoint(text, i, &len);
    // The loop ends only because len is at least 1 for each step.
    i += len;
    if (c < 0x10000) {
      appendUnit(out, c, bigEndian);
      continue;
    }
    // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D, its lower ten 0x200 give
    // DE00.
    appendUnit(out, 0xD800 + ((c - 0x10000) >> 10), bigEndian);
    appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), bigEndian);
  }
  return out;
}

}  // namespace base
