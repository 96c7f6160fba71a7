// Character tables on Windows: the system's locale-independent mapping and the C runtime's
// classification, one BMP character at a time (wchar_t is 16 bits here); code points beyond the
// BMP keep their case and count as printable.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <wctype.h>

#include "packages/base/unicode_system.hpp"

namespace base {

char32_t systemMapCase(char32_t c, bool upper) {
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  const wchar_t in = static_cast<wchar_t>(c);
  wchar_t out = 0;
  const DWORD how = upper ? LCMAP_UPPERCASE : LCMAP_LOWERCASE;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, how, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) {
    return c;
  }
  return static_cast<char32_t>(out);
}

bool systemIsPrint(char32_t c) {
  if (c > 0xFFFF) return true;
  return iswprint(static_cast<wint_t>(c)) != 0;
}

}  // namespace base
