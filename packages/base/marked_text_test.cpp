#include "packages/base/marked_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "packages/base/quote.hpp"

namespace base {
namespace {

using enum TextEncoding;

TEST(MarkedText, DecodesWhatTheMarkNames) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::string text;  // or, when refused, the error
    bool ok = true;
  };
  const Case cases[] = {
      {"", utf8, ""},
      {"{\"a\":1}", utf8, "{\"a\":1}"},
      // Without a mark nothing is guessed: UTF-16 stays bytes, as does Latin-1.
      {std::string("k\0e\0y\0", 6), utf8, std::string("k\0e\0y\0", 6)},
      {"caf\xe9", utf8, "caf\xe9"},
      // A mark only at the start counts.
      {"a\xEF\xBB\xBF", utf8, "a\xEF\xBB\xBF"},
      {"\xEF\xBB\xBF", utf8Marked, ""},
      {"\xEF\xBB\xBF{}\r\n", utf8Marked, "{}\r\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", utf8Marked, "\xEF\xBB\xBFx"},
      {"\xEF\xBB", utf8, "\xEF\xBB"},
      {"\xFF\xFE", utf16LE, ""},
      {std::string("\xFF\xFEk\0\xE9\0\r\0\n\0", 10), utf16LE, "k\u00e9\r\n"},
      {std::string("\xFE\xFF\0k\0\xE9", 6), utf16BE, "k\u00e9"},
      // U+20AC and U+1F600, the second as a surrogate pair; U+0000 is text too.
      {std::string("\xFF\xFE\xAC\x20\x3D\xD8\x00\xDE\0\0", 10), utf16LE,
       std::string("\u20ac\U0001F600\0", 8)},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), utf16BE, "\U0001F600"},
      {std::string("\xFF\xFEk\0e", 5), utf16LE, "invalid UTF-16LE text: an odd number of bytes (5)",
       false},
      {std::string("\xFE\xFF\0", 3), utf16BE, "invalid UTF-16BE text: an odd number of bytes (3)",
       false},
      {std::string("\xFF\xFEk\0\x3D\xD8", 6), utf16LE,
       "invalid UTF-16LE text: unpaired surrogate U+D83D at byte offset 4", false},
      {std::string("\xFF\xFE\x3D\xD8k\0", 6), utf16LE,
       "invalid UTF-16LE text: unpaired surrogate U+D83D at byte offset 2", false},
      {std::string("\xFE\xFF\xDE\x00\xD8\x3D", 6), utf16BE,
       "invalid UTF-16BE text: unpaired surrogate U+DE00 at byte offset 2", false},
      {std::string("\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE", 8), utf16LE,
       "invalid UTF-16LE text: unpaired surrogate U+D83D at byte offset 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quote(c.bytes));
    EXPECT_EQ(markedEncoding(c.bytes), c.encoding);
    auto got = decodeMarkedText(c.bytes);
    if (!c.ok) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.text);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->encoding, c.encoding);
  }
}

TEST(MarkedText, EncodesBackToTheSameBytes) {
  // U+FFFF is the last code point of one UTF-16 unit, U+10000 the first of two.
  const std::string text = "{\"k\": \"caf\u00e9 \u20ac \uFFFF \U00010000 \U0001F600\"}\n";
  struct Case {
    TextEncoding encoding;
    std::string start;  // the first bytes written
  } cases[] = {
      {utf8, "{\"k\""},
      {utf8Marked, "\xEF\xBB\xBF{\"k\""},
      {utf16LE, std::string("\xFF\xFE{\0\"\0k\0\"\0", 10)},
      {utf16BE, std::string("\xFE\xFF\0{\0\"\0k\0\"", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(encodingName(c.encoding)));
    const std::string bytes = encodeMarkedText(text, c.encoding);
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
    auto back = decodeMarkedText(bytes);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->text, text);
    EXPECT_EQ(back->encoding, c.encoding);
  }
  // U+1F600 is written as its surrogate pair, low byte first in UTF-16LE.
  EXPECT_EQ(encodeMarkedText("\U0001F600", utf16LE), std::string("\xFF\xFE\x3D\xD8\0\xDE", 6));
  // A byte that is not UTF-8 has no UTF-16 form: it is written as U+FFFD.
  EXPECT_EQ(encodeMarkedText("\xe9", utf16BE), "\xFE\xFF\xFF\xFD");
}

}  // namespace
}  // namespace base
