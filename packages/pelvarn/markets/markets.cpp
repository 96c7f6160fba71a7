/*
 * Turns a typed country code into its normalised form or into a problem with a message and a hint.
 * CheckCountry trims and upper-cases first, then tries the aliases, then the two-letter shape,
 * then a binary search of the table; that order decides which message a refused text gets. The
 * table is constant and sorted, and countryCodes hands out a view of the very same array, so the
 * check and its callers work from one set.
 */
#include "packages/pelvarn/markets/markets.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "packages/base/unicode.hpp"

namespace markets {

namespace {

// The size is written out, so an extra code fails to compile. One code too few leaves an empty
// last element, which sorts before "ZW" and trips the order assertion below.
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
// The binary search in CheckCountry depends on ascending order: a code out of place could be
// reported as unknown.
static_assert(std::is_sorted(codeList.begin(), codeList.end()));
// Equal codes are neighbours in a sorted list, so comparing adjacent pairs is enough to find a
// repeat.
static_assert(std::adjacent_find(codeList.begin(), codeList.end()) == codeList.end());

// The alias is compared with upper-cased input, so it must be in upper case itself. The name lands
// in mid-sentence, hence its article.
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

// Counts bytes, not characters: an accented letter of two UTF-8 bytes has the right size but fails
// the range test. The size is tested first, so shorter text is not indexed.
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
  const std::string code = base::toUpper(base::trimSpace(text));
  // Aliases go before the table search, since UK has the right shape and would otherwise get the
  // plain "not a recognised country code" message.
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
    // Reached by two letters outside the table, such as ZZ, which the message can quote because
    // they are known to be A-Z.
    return refuse("country " + code + " is not a recognised country code");
  }
  // Empty text, digits and longer words end here; the message leaves the input out.
  return refuse("country must be a two-letter country code");
}

}  // namespace markets
