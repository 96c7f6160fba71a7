// The program's own Unicode tables (unicode_tables.cpp, written by gen_unicode_tables.py from
// UnicodeData.txt), the same on every system. Each table is sorted and its runs do not overlap.
#pragma once

#include <cstdint>
#include <span>

namespace base {

// The offset of a run that alternates an upper-case letter (at lo and every second code point
// after it) with its lower-case one; above every real offset.
inline constexpr std::int32_t kAlternating = 0x110000;

// A run of code points whose simple upper- and lower-case mappings are c + upper and c + lower,
// or, with kAlternating in both, pairs of an upper-case letter followed by its lower-case one.
struct CaseRange {
  char32_t lo, hi;
  std::int32_t upper, lower;
};

struct CodePointRange {
  char32_t lo, hi;
};

// Every code point with a simple case mapping.
std::span<const CaseRange> caseRanges();
// Letters, marks, numbers, punctuation, symbols and U+0020.
std::span<const CodePointRange> printRanges();

}  // namespace base
