// What the system's character tables answer for the Unicode rules in unicode.cpp, beyond ASCII;
// one implementation per system (unicode-posix.cpp, unicode-win32.cpp).
#pragma once

namespace base {

// The simple upper- or lower-case mapping of one code point (0x80 and above).
char32_t systemMapCase(char32_t c, bool upper);
// Whether the system counts the code point (0xA0 and above) as printable.
bool systemIsPrint(char32_t c);

}  // namespace base
