// Numbers and booleans as the program reads them from flags and prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// 1 t T TRUE true True / 0 f F FALSE false False; anything else is nullopt.
std::optional<bool> parseBool(std::string_view s);
// An optional sign and decimal digits within 64 bits ("+5" is 5); nothing else (no blanks).
std::optional<int64_t> parseInt(std::string_view s);
// A 64-bit float without locale: ".5", "+2", "1e3", "0x1p-2", "Inf", "NaN" (callers that check a
// range refuse NaN and infinities themselves). Out of range is nullopt.
std::optional<double> parseFloat(std::string_view s);
// A float as a value is printed: shortest round-trip digits, exponent form when exp < -4 or
// exp >= 21 (e.g. 1.5e+06 is printed for 1500000 only where the vectors say so).
std::string formatFloatV(double v);
// How the JSON encoder writes a computed float: shortest digits, exponent form below 1e-6 or
// at 1e21 and above ("2.5", "100", "1e-7", "1e+21").
std::string formatFloatJSON(double v);
// Fixed-point with exactly `decimals` digits after the point, rounded half to even on the exact
// binary value.
std::string formatFloatFixed(double v, int decimals);
// Shortest round-trip digits in fixed-point, never an exponent.
std::string formatFloatPlain(double v);

}  // namespace base
