// Numbers and booleans as the program reads and prints them: the syntax of flags, and the
// shortest, JSON, fixed-point and shortest fixed-point layouts of a float.

#include "packages/base/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  char l = lower(c);
  return isDigit(c) || (l >= 'a' && l <= 'f');
}

// The length of the common prefix of s and word, ignoring ASCII case (word is lower case).
size_t commonPrefixFold(std::string_view s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && n < word.size() && lower(s[n]) == word[n]) ++n;
  return n;
}

// "inf", "infinity" and "nan" in any case; infinities may carry a sign.
std::optional<double> parseSpecial(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double sign = 1;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    rest = s.substr(1);
  } else if (lower(s[0]) == 'n') {
    if (s.size() == 3 && commonPrefixFold(s, "nan") == 3) return std::nan("");
    return std::nullopt;
  }
  size_t n = commonPrefixFold(rest, "infinity");
  if ((n == 3 && rest.size() == 3) || (n == 8 && rest.size() == 8)) return sign * HUGE_VAL;
  return std::nullopt;
}

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && isHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Checks the whole text against the float syntax: sign, decimal or 0x mantissa with an optional
// point and underscores, exponent (e for decimal, p required for hex).
bool floatSyntax(std::string_view s, bool* hex) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  *hex = false;
  if (i + 1 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    *hex = true;
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (*hex && isHexDigit(c))) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  char expChar = *hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (*hex) {
    return false;
  }
  if (i != s.size()) return false;
  return !underscores || underscoreOK(s);
}

// Whether an out-of-range mantissa/exponent pair is too large (true) or too small (false).
// `digits` holds the mantissa without sign or prefix; `perDigit` is 1 (decimal) or 4 (hex bits).
bool tooLarge(std::string_view digits, char expChar, int perDigit) {
  // Position of the first non-zero digit relative to the point.
  int64_t pos = 0;
  bool seenPoint = false, found = false;
  size_t i = 0;
  for (; i < digits.size(); ++i) {
    char c = digits[i];
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    if (lower(c) == expChar) break;
    if (!found) {
      if (c != '0') {
        found = true;
        if (!seenPoint) pos = 1;
      } else if (seenPoint) {
        --pos;
      }
    } else if (!seenPoint) {
      ++pos;
    }
  }
  int64_t exp = 0;
  if (i < digits.size()) {
    ++i;
    bool neg = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) neg = digits[i++] == '-';
    for (; i < digits.size(); ++i) {
      if (exp < 100000000) exp = exp * 10 + (digits[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return pos * perDigit + exp > 0;
}

// The shortest round-trip digits of a finite v and its decimal exponent: v = 0.d1d2... * 10^point.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading zeros; "0" for zero
  int point = 0;
};

Digits shortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') d.digits.push_back(s[i]);
  }
  int exp = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  d.point = exp + 1;
  if (d.digits == "0") d.point = 1;
  return d;
}

// Lays out digits as plain decimal with no exponent.
std::string fixedLayout(const Digits& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.point));
  }
  return out;
}

std::string scientific(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

std::optional<std::string> nonFinite(double v) {
  if (std::isnan(v)) return std::string("NaN");
  if (std::isinf(v)) return std::string(v > 0 ? "+Inf" : "-Inf");
  return std::nullopt;
}

}  // namespace

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg) return static_cast<int64_t>(0 - v);
  return static_cast<int64_t>(v);
}

std::optional<double> parseFloat(std::string_view s) {
  if (auto special = parseSpecial(s)) return special;
  bool hex = false;
  if (!floatSyntax(s, &hex)) return std::nullopt;

  bool neg = false;
  std::string clean;
  clean.reserve(s.size());
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (hex) i += 2;
  for (; i < s.size(); ++i) {
    if (s[i] != '_') clean.push_back(s[i]);
  }
  double v = 0;
  auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v, fmt);
  if (res.ec == std::errc::result_out_of_range) {
    if (tooLarge(clean, hex ? 'p' : 'e', hex ? 4 : 1)) return std::nullopt;
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

std::string formatFloatShortest(double v) {
  if (auto s = nonFinite(v)) return *s;
  Digits d = shortestDigits(v);
  int exp = d.point - 1;
  if (exp < -4 || exp >= 6) return scientific(v);
  return fixedLayout(d);
}

std::string formatFloatJSON(double v) {
  if (!std::isfinite(v)) return "null";
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = scientific(v);
    // e-07 is written e-7.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return fixedLayout(shortestDigits(v));
}

std::string formatFloatFixed(double v, int decimals) {
  if (auto s = nonFinite(v)) return *s;
  if (decimals < 0) decimals = 0;
  std::string buf(static_cast<size_t>(decimals) + 330, '\0');
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  buf.resize(static_cast<size_t>(res.ptr - buf.data()));
  return buf;
}

std::string formatFloatPlain(double v) {
  if (auto s = nonFinite(v)) return *s;
  return fixedLayout(shortestDigits(v));
}

}  // namespace base
