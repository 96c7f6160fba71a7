// Text as Windows tools write it: UTF-8 with or without a byte-order mark (Notepad, PowerShell's
// Out-File -Encoding utf8), or UTF-16 of either byte order behind its mark (PowerShell 5.1's `>`).
// Read as UTF-8 without the mark, and written back in the encoding it came in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace base {

enum class TextEncoding {
  utf8,        // no mark: the bytes are the text
  utf8Marked,  // EF BB BF
  utf16LE,     // FF FE
  utf16BE,     // FE FF
};

// The encoding that the mark at the start of `bytes` names; utf8 when there is none. Only a mark
// tells UTF-16: text without one is never taken for it.
TextEncoding markedEncoding(std::string_view bytes);
// "UTF-8", "UTF-8 with a byte-order mark", "UTF-16LE" or "UTF-16BE".
std::string_view encodingName(TextEncoding encoding);

struct MarkedText {
  std::string text;  // UTF-8, without the mark
  TextEncoding encoding = TextEncoding::utf8;
};

// The text that `bytes` hold: UTF-8 without its mark, or UTF-16 behind its mark turned into UTF-8.
// Bytes without a mark are the text as they are (their UTF-8 is not checked here). UTF-16 with an
// odd number of bytes or a surrogate without its pair is an error that names the byte offset.
Result<MarkedText> decodeMarkedText(std::string_view bytes);

// UTF-8 `text` as `encoding` writes it, its mark first. An invalid UTF-8 byte becomes U+FFFD in
// UTF-16 (and stays as it is in UTF-8).
std::string encodeMarkedText(std::string_view text, TextEncoding encoding);

}  // namespace base
