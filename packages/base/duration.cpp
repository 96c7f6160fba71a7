// Durations printed with the largest units first ("1h2m3.5s") and read back in the same syntax.

#include "packages/base/duration.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "packages/base/quote.hpp"

namespace base {

namespace {

// Writes v's fraction of prec digits (trailing zeros dropped) in front of buf.
uint64_t prependFrac(std::string& buf, uint64_t v, int prec) {
  // Stays false through the trailing zeros. With v = 1500 and prec = 3 the digits come as 0, 0, 5:
  // only ".5" is written and 1 is returned as the whole part.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) buf.insert(buf.begin(), digit);
    v /= 10;
  }
  if (print) buf.insert(buf.begin(), '.');
  return v;
}

void prependInt(std::string& buf, uint64_t v) {
  buf.insert(0, std::to_string(v));
}

}  // namespace

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  // Negating as unsigned also works for the smallest int64_t, whose magnitude 2^63 has no signed
  // counterpart.
  if (neg) u = 0 - u;
  std::string buf;
  constexpr uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1000) {
      buf = "ns";
    } else if (u < 1000000) {
      prec = 3;
      buf = "\u00B5s";
    } else {
      prec = 6;
      buf = "ms";
    }
    u = prependFrac(buf, u, prec);
    prependInt(buf, u);
  } else {
    buf = "s";
    // Built from the right: 3723500000000 ns gives ".5s" and leaves 3723 seconds, then 3, then 62
    // minutes as 2, then 1 hour: "1h2m3.5s". Once hours exist, zero minutes and seconds are kept,
    // as in "1h0m0s".
    u = prependFrac(buf, u, 9);
    prependInt(buf, u % 60);
    u /= 60;
    if (u > 0) {
      buf.insert(buf.begin(), 'm');
      prependInt(buf, u % 60);
      u /= 60;
      if (u > 0) {
        buf.insert(buf.begin(), 'h');
        prependInt(buf, u);
      }
    }
  }
  if (neg) buf.insert(buf.begin(), '-');
  return buf;
}

// Adds up terms of number and unit, in any order and with repeats: "1m1h1m" is 62 minutes. A
// leading sign applies to the whole sum.
Result<Duration> parseDuration(std::string_view orig) {
  // One more than the largest int64_t, since a negative duration may reach 2^63. The positive case
  // is cut down at the end.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  auto invalid = [&] { return newError("time: invalid duration " + quote(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number that needs no unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // The integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Tested before multiplying, so v * 10 plus a digit stays within 64 unsigned bits.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction: digits beyond what 63 bits hold are ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Keeps consuming digits without using them, so that the unit is found after a very long
        // fraction.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the dot are enough: ".5s" and "1.s" pass, a lone dot does not.
    if (!pre && !post) return invalid();
    // The unit runs to the next digit or dot.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
    if (k == 0) return newError("time: missing unit in duration " + quote(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (u == "ns") {
      unit = 1;
    } else if (u == "us" || u == "\u00B5s" || u == "\u03BCs") {
      // Besides "us", both the micro sign and the Greek letter mu are accepted, as they look
      // alike.
      unit = 1000;
    } else if (u == "ms") {
      unit = 1000000;
    } else if (u == "s") {
      unit = 1000000000;
    } else if (u == "m") {
      unit = 60ull * 1000000000;
    } else if (u == "h") {
      unit = 3600ull * 1000000000;
    } else {
      return newError("time: unknown unit " + quote(u) + " in duration " + quote(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10, which adds 1.8e12 ns to the 3.6e12 of the whole hour.
      // Parts below a nanosecond are cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    // Checked before adding: two terms of 2^63 each must not wrap around to zero.
    if (v > kLimit - total) return invalid();
    total += v;
  }
  // A total of 2^63 becomes the smallest int64_t here, while the same total without the minus sign
  // is rejected below.
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

}  // namespace base
