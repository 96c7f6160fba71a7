// Formatting and parsing rules that show in the program's texts: quoting, numbers, booleans,
// durations, Unicode white space and case, code-point widths and cuts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace base {

// ---- quoting -------------------------------------------------------------------------------
// A double-quoted text with \" \\ \a \b \f \n \r \t \v, \xNN for other bytes below 0x20, DEL and
// each invalid UTF-8 byte, \uXXXX / \UXXXXXXXX for other non-printable code points.
std::string quote(std::string_view s);

// ---- numbers and booleans ------------------------------------------------------------------
// 1 t T TRUE true True / 0 f F FALSE false False; anything else is nullopt.
std::optional<bool> parseBool(std::string_view s);
// An optional sign and decimal digits within 64 bits ("+5" is 5); nothing else (no blanks).
std::optional<int64_t> parseInt(std::string_view s);
// A 64-bit float without locale: ".5", "+2", "1e3", "0x1p-2", "Inf", "NaN" (callers that check a
// range refuse NaN and infinities themselves). Out of range is nullopt.
std::optional<double> parseFloat(std::string_view s);
// %v of a float: shortest round-trip digits, exponent form when exp < -4 or exp >= 21
// (e.g. 1.5e+06 is printed for 1500000 only where the vectors say so).
std::string formatFloatV(double v);
// How the JSON encoder writes a computed float: shortest digits, exponent form below 1e-6 or
// at 1e21 and above ("2.5", "100", "1e-7", "1e+21").
std::string formatFloatJSON(double v);
// %.Nf.
std::string formatFloatFixed(double v, int decimals);
// Shortest fixed-point digits, never an exponent (strconv 'f', -1).
std::string formatFloatPlain(double v);

// ---- durations -----------------------------------------------------------------------------
// "1m30s", "2h0m0s", "1.5s", "500ms", "1µs", "0s".
std::string formatDuration(Duration d);
// A sign, then decimal numbers each with a unit ns, us, µs, μs, ms, s, m, h; "0" alone allowed.
// Overflow and every other form is an error whose text is not relied upon.
Result<Duration> parseDuration(std::string_view s);

// ---- Unicode text --------------------------------------------------------------------------
bool isSpace(char32_t c);
// Trims Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);
// The texts with the separator between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Splits on runs of Unicode white space.
std::vector<std::string> fields(std::string_view s);
// Simple Unicode case mapping (towlower_l/towupper_l in C.UTF-8); invalid bytes are kept.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Case-insensitive equality under simple case folding. An invalid byte matches only itself.
bool equalFold(std::string_view a, std::string_view b);

bool validUTF8(std::string_view s);
// Code points; an invalid byte counts as one.
size_t runeCount(std::string_view s);
// %-Ns: pads with blanks on the right to n code points (never cuts).
std::string padRight(std::string_view s, size_t n);
// %Ns: pads with blanks on the left to n code points (never cuts).
std::string padLeft(std::string_view s, size_t n);
// The first n code points (the whole text when shorter); never splits a UTF-8 sequence.
std::string_view firstRunes(std::string_view s, size_t n);

// Decodes one code point at s[i]; on invalid input returns U+FFFD with length 1.
char32_t decodeRune(std::string_view s, size_t i, size_t* len);
void appendRune(std::string& out, char32_t c);

}  // namespace base
