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
// The shortest digits that read back as the same float, in exponent form with at least two
// exponent digits when the decimal exponent is below -4 or at least 6 (1500000 is "1.5e+06",
// 100000 is "100000", 0.00001 is "1e-05"); "+Inf", "-Inf" and "NaN" otherwise.
std::string formatFloatShortest(double v);
// A computed float as JSON: the shortest digits, in exponent form with at least one exponent
// digit when the magnitude is below 1e-6 or at least 1e21 ("2.5", "100", "1e-7", "1e+21");
// "null" when it is not finite.
std::string formatFloatJSON(double v);
// Fixed-point with exactly `decimals` digits after the point, correctly rounded from the exact
// binary value (0.125 is "0.12", 0.375 is "0.38").
std::string formatFloatFixed(double v, int decimals);
// Shortest round-trip digits in fixed-point, never an exponent.
std::string formatFloatPlain(double v);

}  // namespace base
