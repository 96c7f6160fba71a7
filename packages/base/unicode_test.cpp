/*
 * Table tests for the Unicode helpers: trimming and splitting at white space, case mapping and
 * folding, printability, code point counts, cuts and UTF-8 decoding. Each test walks an array of
 * inputs with their expected answers, so a new case is usually one more row. Malformed UTF-8
 * appears beside ordinary text in most tests, because the helpers take raw bytes and must neither
 * drop nor merge bad ones. The tests share no state; the one shared helper turns a code point into
 * the string that the case functions take.
 */
#include "packages/base/unicode.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "packages/base/quote.hpp"

namespace base {
namespace {

// Runs both functions over the same inputs, since they must agree on what white space is: an input
// whose trimmed form is empty must also give no fields at all, not one empty field.
TEST(WhiteSpace, TrimAndFields) {
  struct Case {
    std::string in, trimmed;
    std::vector<std::string> fields;
  };
  // The rows with U+200B, U+FEFF and 0x1C hold characters that look like blanks but must stay in
  // the text. In the last rows a byte of a broken sequence is text too: in "\x80\xe3\x80\x80" the
  // final three bytes are U+3000 and go, while the first 0x80 stays, so trimming from the end has
  // to recognise whole sequences. Literals such as "\x1c" "a" are split because a hex escape would
  // otherwise take the "a" as another digit.
  const std::vector<Case> cases = {
      {"  a b  ", "a b", {"a", "b"}},
      {"\t\n\v\f\r a", "a", {"a"}},
      {"\u0085a\u0085", "a", {"a"}},
      {"\u00a0a\u00a0", "a", {"a"}},
      {"\u2000a\u200a", "a", {"a"}},
      {"\u3000a", "a", {"a"}},
      {"\u200ba\u200b", "\u200ba\u200b", {"\u200ba\u200b"}},
      {"\ufeffa", "\ufeffa", {"\ufeffa"}},
      {"\u1680a  ", "a", {"a"}},
      {"\u2028a\u2029", "a", {"a"}},
      {"\x1c"
       "a",
       "\x1c"
       "a",
       {"\x1c"
        "a"}},
      {"", "", {}},
      {" \u202f\u205f ", "", {}},
      {"x\u00a0y\t\tz", "x\u00a0y\t\tz", {"x", "y", "z"}},
      {" \xff \xc2 ", "\xff \xc2", {"\xff", "\xc2"}},
      {"a\xe2\x80 \xc2\xa0", "a\xe2\x80", {"a\xe2\x80"}},
      {"\x80\xe3\x80\x80", "\x80", {"\x80"}},
      {"\xe3\x80\x80", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.trimmed) << quote(c.in);
    EXPECT_EQ(fields(c.in), c.fields) << quote(c.in);
  }
}

// Checks whole strings, where a mapping may change the number of bytes but not the number of code
// points: "ÿ" (two bytes) becomes "Ÿ" (also two), "ſ" (two bytes) becomes "S" (one).
TEST(Case, Table) {
  struct Case {
    std::string in, lower, upper;
    // Whether the input equals its own upper-case form under folding. It is false for "ı": its
    // upper-case form is "I", yet "I" folds with "i" and not with "ı", so comparing upper-case
    // forms is no substitute for equalFold.
    bool foldsToUpper;
  };
  const Case cases[] = {
      {"gb", "gb", "GB", true},
      {"Gb", "gb", "GB", true},
      {"ſe", "ſe", "SE", true},
      {"straße", "straße", "STRAßE", true},
      {"ǆ", "ǆ", "Ǆ", true},
      {"ı", "ı", "I", false},
      {"i", "i", "I", true},
      {"İ", "i", "İ", true},
      {"K", "k", "K", true},
      {"ÿ", "ÿ", "Ÿ", true},
      {"µ", "µ", "Μ", true},
      {"Σσς", "σσς", "ΣΣΣ", true},
      {"Über", "über", "ÜBER", true},
      {"ǅ", "ǆ", "Ǆ", true},
      {"ﬀ", "ﬀ", "ﬀ", true},
      // Invalid bytes are kept as they are.
      {"A\xff"
       "b",
       "a\xff"
       "b",
       "A\xff"
       "B",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
    // Both argument orders are tried, because the comparison has to be symmetric even when the two
    // sides differ in byte length.
    EXPECT_EQ(equalFold(c.in, c.upper), c.foldsToUpper) << c.in;
    EXPECT_EQ(equalFold(c.upper, c.in), c.foldsToUpper) << c.in;
  }
}

// Pairs that a plain comparison of lower-case or upper-case forms can get wrong. "σ" and "ς" are
// two different lower-case letters with one capital, and the Kelvin sign takes three bytes where
// "k" takes one.
TEST(Case, EqualFoldPairs) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // The row with "\xff" and U+FFFD matters because decoding a bad byte also returns U+FFFD; an
  // implementation comparing just the decoded values would call the two equal. The same shortcut
  // would make "\xff" equal "\xfe".
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"\u212a", "k", true},  // Kelvin sign folds with k
      {"\u212a", "K", true},
      {"ß", "\u1e9e", true},  // capital sharp s
      {"σ", "ς", true},
      {"İ", "i", false},  // the Turkish dotted and dotless i fold with nothing
      {"ı", "i", false},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},  // distinct invalid bytes never match
      {"\xff", "\ufffd", false},
      {"\u017f", "S", true},  // long s
      {"\u017f", "s", true},
      {"\u00b5", "\u039c", true},  // micro sign and Greek mu
      {"\u00b5", "\u03bc", true},
      {"\u212b", "\u00e5", true},  // Angstrom sign
      {"\u01c5", "\u01c6", true},  // title case
      {"\u01c5", "\u01c4", true},
      {"\U00010400", "\U00010428", true},  // Deseret
      {"\u13f0", "\u13f8", true},          // Cherokee
      {"\u0345", "\u03b9", true},          // ypogegrammeni and iota
      {"\u0131", "I", false},
      {"\u0130", "I", false},
      {"\u00df", "ss", false},  // simple folding never changes the length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

// Encodes one code point as a string, so that tables can be written with numbers. A surrogate or a
// value above U+10FFFF would come back as U+FFFD, so such values cannot be tested through it.
std::string utf8(char32_t c) {
  std::string out;
  appendUTF8(out, c);
  return out;
}

// The program's own tables answer the same on every system; the system tables of Windows (and
// Wine's) and glibc's differed on several of these.
TEST(Case, CodePoints) {
  struct Case {
    char32_t in, upper, lower;
    const char* what;
  };
  // The rows aim at the edges of the case tables: both members of an alternating pair (U+0100 and
  // U+0101), the end of that run (U+012F), letters outside the BMP, and code points without any
  // mapping, which must come back unchanged. U+01C5 differs from both its upper-case and its
  // lower-case form, so a mapping that treats a letter as one or the other fails here.
  const Case cases[] = {
      {0x017F, 'S', 0x017F, "long s"},
      {0x0131, 'I', 0x0131, "dotless i"},
      {0x0130, 0x0130, 'i', "dotted capital I"},
      {0x00B5, 0x039C, 0x00B5, "micro sign"},
      {0x212A, 0x212A, 'k', "Kelvin sign"},
      {0x212B, 0x212B, 0x00E5, "Angstrom sign"},
      {0x1E9E, 0x1E9E, 0x00DF, "capital sharp s"},
      {0x00DF, 0x00DF, 0x00DF, "sharp s: only a full (two-letter) upper-case form"},
      {0x0149, 0x0149, 0x0149, "n preceded by apostrophe: likewise"},
      {0x01C5, 0x01C4, 0x01C6, "title-case DZ with caron"},
      {0x1F80, 0x1F88, 0x1F80, "simple upper-case form is a title-case letter"},
      {0x0345, 0x0399, 0x0345, "combining ypogegrammeni"},
      {0x03C2, 0x03A3, 0x03C2, "final sigma"},
      {0x0100, 0x0100, 0x0101, "first of a run of upper/lower pairs"},
      {0x0101, 0x0100, 0x0101, "second of the run"},
      {0x012F, 0x012E, 0x012F, "last of the run"},
      {0x0178, 0x0178, 0x00FF, "Y with diaeresis, far from its lower-case form"},
      {0x13A0, 0x13A0, 0xAB70, "Cherokee upper-case"},
      {0xAB70, 0x13A0, 0xAB70, "Cherokee lower-case"},
      {0xFF21, 0xFF21, 0xFF41, "full-width A"},
      {0x2160, 0x2160, 0x2170, "Roman numeral one, a number"},
      {0x24B6, 0x24B6, 0x24D0, "circled A, a symbol"},
      {0x10400, 0x10400, 0x10428, "Deseret, beyond the BMP"},
      {0x1E921, 0x1E921, 0x1E943, "Adlam, the last letters with a case"},
      {0x1E943, 0x1E921, 0x1E943, "Adlam lower-case"},
      {0x4E2D, 0x4E2D, 0x4E2D, "CJK, no case"},
      {0x0378, 0x0378, 0x0378, "unassigned"},
      {0x10FFFF, 0x10FFFF, 0x10FFFF, "the last code point"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(utf8(c.in)), utf8(c.upper)) << c.what;
    EXPECT_EQ(toLower(utf8(c.in)), utf8(c.lower)) << c.what;
  }
}

// Calls isPrint with numbers instead of strings, so surrogates and values past the last code point
// can be tested, which valid UTF-8 text cannot carry.
TEST(Print, CodePoints) {
  struct Case {
    char32_t c;
    bool printable;
    const char* what;
  };
  // Many rows come in pairs around the end of a range, to catch a bound that is off by one: U+D7A3
  // is printable and U+D7A4 is not, and U+323AF and U+323B0 differ in the same way. U+00A0 and
  // U+3000 are white space but not printable; among the spaces just U+0020 is.
  const Case cases[] = {
      {0xFFFD, true, "the replacement character"},
      {0x00A0, false, "no-break space"},
      {0x0378, false, "unassigned"},
      {0x0085, false, "C1 control NEL"},
      {0x009B, false, "C1 control CSI"},
      {0x2028, false, "line separator"},
      {0x2029, false, "paragraph separator"},
      {0x3000, false, "ideographic space"},
      {0x0020, true, "the one printable space"},
      {0x007F, false, "DEL"},
      {0x00A1, true, "inverted exclamation mark"},
      {0x00AD, false, "soft hyphen, a format character"},
      {0x200B, false, "zero-width space, a format character"},
      {0xFEFF, false, "byte order mark"},
      {0xE0001, false, "language tag"},
      {0xE000, false, "private use"},
      {0xF8FF, false, "private use, end of the BMP's area"},
      {0x10FFFD, false, "private use, plane 16"},
      {0xD800, false, "surrogate"},
      {0xFFFE, false, "noncharacter"},
      {0xFFFF, false, "noncharacter"},
      {0x0300, true, "non-spacing mark"},
      {0x0903, true, "spacing mark"},
      {0x20E3, true, "enclosing mark"},
      {0x2160, true, "letter-like number"},
      {0x20AC, true, "euro sign"},
      {0x1F600, true, "emoji"},
      {0x1F7F0, true, "new in Unicode 15"},
      {0x4E00, true, "first CJK ideograph (UnicodeData.txt gives a range)"},
      {0x9FFF, true, "last CJK ideograph"},
      {0xAC00, true, "first Hangul syllable"},
      {0xD7A3, true, "last Hangul syllable"},
      {0xD7A4, false, "after the Hangul syllables"},
      {0x20000, true, "CJK extension B"},
      {0x323AF, true, "end of CJK extension H"},
      {0x323B0, false, "after CJK extension H"},
      {0xE0100, true, "variation selector"},
      {0xE01F0, false, "after the variation selectors"},
      {0x110000, false, "above the last code point"},
  };
  for (const auto& c : cases) EXPECT_EQ(isPrint(c.c), c.printable) << c.what;
}

// Ties the three width functions together: the padding added must be 8 minus the count that
// codePointCount gives, whatever the byte length.
TEST(Width, PaddingCountsCodePoints) {
  struct Case {
    std::string in;
    size_t codePoints;
  };
  // "日本語" takes nine bytes but counts as 3, so it still gets five blanks. The cut-short "\xe2\x82"
  // counts as 2, one for each bad byte, and gets six.
  const Case cases[] = {
      {"abc", 3},
      {"日本語", 3},
      {"bad\xff"
       "byte",
       8},
      {"😀x", 2},
      {"", 0},
      {"\xe2\x82", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codePointCount(c.in), c.codePoints) << quote(c.in);
    // The test for a count below 8 keeps the unsigned subtraction from wrapping round to a huge
    // length.
    std::string pad(c.codePoints < 8 ? 8 - c.codePoints : 0, ' ');
    EXPECT_EQ(padRight(c.in, 8), c.in + pad) << quote(c.in);
    EXPECT_EQ(padLeft(c.in, 8), pad + c.in) << quote(c.in);
  }
  EXPECT_EQ(padRight("abcdefghij", 3), "abcdefghij");  // never cuts
  EXPECT_EQ(padLeft("abcdefghij", 3), "abcdefghij");
}

// A limit past the end returns the whole text. A broken sequence is cut byte by byte: with
// "\xe2\x82" before "x" and a limit of 1, just "\xe2" is returned, which agrees with
// codePointCount.
TEST(Width, FirstCodePointsNeverSplitsASequence) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"日本語", 2, "日本"},
      {"😀😀", 1, "😀"},
      {"a\xff"
       "b",
       2, "a\xff"},
      {"\xe2\x82"
       "x",
       1, "\xe2"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstCodePoints(c.in, c.n), c.want) << quote(c.in) << c.n;
}

// Here the limit counts bytes, so the result may be shorter than asked for. In "a日b" the character
// takes bytes 1 to 3: a limit of 2 or 3 falls inside it and backs up to 1, while 4 falls on "b"
// and keeps it whole.
TEST(Width, FirstBytesNeverEndsInsideASequence) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  // The cut looks at the byte just after it. For "😀x" and a limit of 3 that is the emoji's last
  // byte, so it backs up to 0 and returns nothing.
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {"a日b", 1, "a"},
      {"a日b", 2, "a"},  // inside 日: back to its start
      {"a日b", 3, "a"},
      {"a日b", 4, "a日"},
      {"😀x", 3, ""},
      {"\xff\xfe", 1, "\xff"},   // invalid bytes are not continuations
      {"a\x80\x80\x80", 2, ""},  // stray continuation bytes are backed over too
  };
  for (const auto& c : cases) EXPECT_EQ(firstBytes(c.in, c.n), c.want) << quote(c.in) << c.n;
}

// The offset wanted is where the malformed sequence starts, not where the decoder notices:
// "\xe6\x97" followed by "a" gives 0, though the missing byte is at offset 2.
TEST(UTF8, InvalidUTF8At) {
  const size_t none = std::string_view::npos;
  const std::pair<std::string, size_t> cases[] = {
      {"", none},
      {"plain \xef\xbf\xbd \xf0\x9f\x98\x80", none},
      {"ab\xff", 2},
      {"\xc3\xa9\xc0\x80", 2},  // overlong after a valid character
      {"x\xed\xa0\x80y", 1},    // surrogate
      {"\xe6\x97", 0},          // cut short at the end
      {"\xe6\x97"
       "a\xff",
       0},            // the first of two
      {"ok\x80", 2},  // a stray continuation byte
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(invalidUTF8At(in), want) << quote(in);
}

TEST(UTF8, DecodeAndAppend) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t len;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"é", U'é', 2},
      {"日", U'日', 3},
      {"😀", U'😀', 4},
      {"\xff", 0xFFFD, 1},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xe0\x80\x80", 0xFFFD, 1},      // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xe6\x97", 0xFFFD, 1},          // cut short
      {"\xef\xbf\xbd", 0xFFFD, 3},      // a real U+FFFD
  };
  // The length starts at 99, which no row expects, so a decoder that fails to set it is caught.
  for (const auto& c : cases) {
    size_t len = 99;
    EXPECT_EQ(decodeCodePoint(c.in, 0, &len), c.cp) << quote(c.in);
    EXPECT_EQ(len, c.len) << quote(c.in);
    // An input is valid when its single sequence covers all of it and is not the error result.
    // U+FFFD alone does not mean an error: "\xef\xbf\xbd" is that character itself, with length 3,
    // whereas a bad byte gives U+FFFD with length 1.
    bool valid = c.len == c.in.size() && !(c.cp == 0xFFFD && c.len == 1);
    EXPECT_EQ(validUTF8(c.in), valid) << quote(c.in);
    if (valid) {
      std::string out;
      appendUTF8(out, c.cp);
      EXPECT_EQ(out, c.in);
    }
  }
  // Decoding at the end of the text gives length 0. A loop that advances by the length must
  // therefore test its index first, or it would stand still.
  size_t len = 99;
  EXPECT_EQ(decodeCodePoint("ab", 2, &len), char32_t{0xFFFD});
  EXPECT_EQ(len, 0u);

  // Each refused value adds one U+FFFD after what the string already holds, so two calls leave two
  // of them.
  std::string out;
  appendUTF8(out, 0xD800);
  appendUTF8(out, 0x110000);
  EXPECT_EQ(out, "\ufffd\ufffd");
}

}  // namespace
}  // namespace base
