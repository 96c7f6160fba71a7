// Character tables on POSIX systems: glibc's C.UTF-8 locale, whatever the user's locale is.
#include <locale.h>
#include <wctype.h>

#include "packages/base/unicode_system.hpp"

namespace base {
namespace {

// The locale, made once; 0 when it is missing (then only ASCII is classified).
locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

char32_t systemMapCase(char32_t c, bool upper) {
  locale_t loc = utf8Locale();
  if (loc == static_cast<locale_t>(0)) return c;
  const wint_t mapped =
      upper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc);
  return static_cast<char32_t>(mapped);
}

bool systemIsPrint(char32_t c) {
  locale_t loc = utf8Locale();
  if (loc == static_cast<locale_t>(0)) return true;
  return iswprint_l(static_cast<wint_t>(c), loc) != 0;
}

}  // namespace base
