// Market country codes: the accepted set and the check that the research commands run on
// --country before anything is sent.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace markets {

// A refused country code.
struct CountryProblem {
  std::string Message;
  std::string Hint;
};

struct CountryCheck {
  std::string code;                       // the normalised code; empty when refused
  std::optional<CountryProblem> problem;  // set when refused
};

// Trims white space, upper-cases, and accepts a code of the set. An alias (UK) is refused with a
// pointer to the code to use instead.
CountryCheck CheckCountry(std::string_view text);

// The accepted codes in ascending order: the ISO 3166-1 alpha-2 codes plus AN and XK.
std::span<const std::string_view> countryCodes();

}  // namespace markets
