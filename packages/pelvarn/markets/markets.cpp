#include "packages/pelvarn/markets/markets.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <algorithm>
#include <array>

namespace markets {

namespace {

constexpr std::array<std::string_view, 251> codeList = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX",
    "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR",
    "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM",
    "CN", "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC",
    "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA", "GB", "GD", "GE",
    "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE",
    "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB",
    "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ",
    "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF",
    "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU",
    "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR",
    "SS", "ST", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN",
    "TO", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG",
    "VI", "VN", "VU", "WF", "WS", "XK", "YE", "YT", "ZA", "ZM", "ZW",
};
static_assert(std::is_sorted(codeList.begin(), codeList.end()));
static_assert(std::adjacent_find(codeList.begin(), codeList.end()) == codeList.end());

struct CountryAlias {
  std::string_view alias;
  std::string_view code;
  std::string_view name;
};

// Codes people type that are not the ISO code of the country they mean.
constexpr std::array<CountryAlias, 1> countryAliases = {{
    {"UK", "GB", "the United Kingdom"},
}};

constexpr std::string_view isoHint =
    "Use a two-letter ISO 3166-1 country code such as GB, US or DE.";

// Patterns of the package's code forms: a country code, a language, a language with a region,
// and a plain identifier. They are compiled once at start-up; the check above does not need them.
const RE2 countryPattern("^[A-Z]{2}$");
const RE2 languagePattern("^[a-z]{2,3}$");
const RE2 localePattern("^[a-z]{2,3}-[A-Z]{2}$");
const RE2 identifierPattern("^[A-Za-z0-9_-]+$");

// Decodes one UTF-8 sequence at s[i]; an invalid byte is returned as U+FFFD with length 1.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + n > s.size()) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = n;
  return cp;
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len = 0;
    if (!isSpace(decode(s, start, len))) break;
    start += len;
  }
  size_t end = start;  // just after the last code point that is not white space
  for (size_t i = start; i < s.size();) {
    size_t len = 0;
    const char32_t c = decode(s, i, len);
    i += len;
    if (!isSpace(c)) end = i;
  }
  return s.substr(start, end - start);
}

#ifdef _WIN32
// Simple upper-case mapping of one code point by the system's locale-independent table; wchar_t
// is 16 bits here, so code points beyond the BMP keep their case.
char32_t upperRune(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  const wchar_t in = static_cast<wchar_t>(c);
  wchar_t out = 0;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) !=
      1) {
    return c;
  }
  return static_cast<char32_t>(out);
}

// Simple Unicode upper-case mapping. Invalid bytes are kept as they are.
std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t c = decode(s, i, len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];
    } else {
      encode(out, upperRune(c));
    }
    i += len;
  }
  return out;
}
#else
// Simple Unicode upper-case mapping, as the C library's UTF-8 locale has it (so the dotless ı
// becomes I). Invalid bytes are kept as they are.
std::string toUpper(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t c = decode(s, i, len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];
    } else if (utf8 != static_cast<locale_t>(0)) {
      encode(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8)));
    } else {
      encode(out, (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    }
    i += len;
  }
  return out;
}
#endif

bool twoASCIILetters(std::string_view s) {
  return s.size() == 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

CountryCheck refuse(std::string message) {
  return CountryCheck{{}, CountryProblem{std::move(message), std::string(isoHint)}};
}

}  // namespace

std::span<const std::string_view> countryCodes() {
  return codeList;
}

CountryCheck CheckCountry(std::string_view text) {
  const std::string code = toUpper(trimSpace(text));
  for (const CountryAlias& a : countryAliases) {
    if (code != a.alias) continue;
    CountryCheck r;
    r.problem =
        CountryProblem{"country " + code + " is not a country code: " + std::string(a.name) +
                           " is " + std::string(a.code),
                       code + " is not an ISO 3166-1 code: " + std::string(a.name) + " is " +
                           std::string(a.code) + ". " + std::string(isoHint)};
    return r;
  }
  if (twoASCIILetters(code)) {
    if (std::binary_search(codeList.begin(), codeList.end(), std::string_view(code))) {
      return CountryCheck{code, std::nullopt};
    }
    return refuse("country " + code + " is not a recognised country code");
  }
  return refuse("country must be a two-letter country code");
}

}  // namespace markets
