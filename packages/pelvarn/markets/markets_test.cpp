/*
 * Tests the country check from both sides: inputs that must normalise to a listed code, and inputs
 * that must be refused with an exact message and hint. A last test runs through all two-letter
 * combinations and compares the check's verdict with the published list, so the two cannot drift
 * apart.
 */
#include "packages/pelvarn/markets/markets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace markets {
namespace {

// Repeats the hint of markets.cpp, whose constant is local to that file; a change of wording has
// to be made in both places.
constexpr std::string_view isoHint =
    "Use a two-letter ISO 3166-1 country code such as GB, US or DE.";

// Covers lower and mixed case, surrounding white space including the no-break and ideographic
// spaces, and the two codes beyond the ISO set, AN and XK.
TEST(CheckCountry, Accepts) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"GB", "GB"},
      {"gb", "GB"},
      {" us\t", "US"},
      {"De", "DE"},
      {"XK", "XK"},
      {"an", "AN"},
      {"\u00a0fr\u3000", "FR"},
      {"\u0131t", "IT"},  // the dotless i upper-cases to I
  };
  for (const auto& c : cases) {
    CountryCheck r = CheckCountry(c.in);
    EXPECT_FALSE(r.problem.has_value()) << c.in;
    EXPECT_EQ(r.code, c.want) << c.in;
  }
}

// Messages are compared whole, so the cases also fix which branch answers: "eu" has the right
// shape and is quoted as EU, while "G B" is three characters after trimming and gets the shape
// message.
TEST(CheckCountry, Refuses) {
  const std::string ukMessage = "country UK is not a country code: the United Kingdom is GB";
  const std::string ukHint =
      "UK is not an ISO 3166-1 code: the United Kingdom is GB. " + std::string(isoHint);
  const std::string twoLetters = "country must be a two-letter country code";
  struct Case {
    std::string_view in;
    std::string message, hint;
  } cases[] = {
      {"UK", ukMessage, ukHint},
      {" uk ", ukMessage, ukHint},
      {"ZZ", "country ZZ is not a recognised country code", std::string(isoHint)},
      {"eu", "country EU is not a recognised country code", std::string(isoHint)},
      {"GBR", twoLetters, std::string(isoHint)},
      {"G", twoLetters, std::string(isoHint)},
      {"", twoLetters, std::string(isoHint)},
      {"   ", twoLetters, std::string(isoHint)},
      {"12", twoLetters, std::string(isoHint)},
      {"G B", twoLetters, std::string(isoHint)},
      {"\u00e9", twoLetters, std::string(isoHint)},  // two bytes, not two letters A-Z
      {"auto", twoLetters, std::string(isoHint)},    // "auto" is the callers' word, not a code
      {"\xff\xfe", twoLetters, std::string(isoHint)},
  };
  for (const auto& c : cases) {
    CountryCheck r = CheckCountry(c.in);
    // Stops the test here when nothing was refused, because the lines below dereference the
    // problem.
    ASSERT_TRUE(r.problem.has_value()) << c.in;
    EXPECT_EQ(r.code, "") << c.in;
    EXPECT_EQ(r.problem->Message, c.message) << c.in;
    EXPECT_EQ(r.problem->Hint, c.hint) << c.in;
  }
}

TEST(CountryCodes, TheSetOf251) {
  auto codes = countryCodes();
  EXPECT_EQ(codes.size(), 251u);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // Every listed code passes the check unchanged, and nothing outside the list does.
  size_t accepted = 0;
  // Tries 26 x 26 = 676 combinations, of which 251 must pass and 425 must be refused.
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      const std::string code{a, b};
      CountryCheck r = CheckCountry(code);
      const bool listed = std::binary_search(codes.begin(), codes.end(), std::string_view(code));
      EXPECT_EQ(!r.problem.has_value(), listed) << code;
      if (listed) ++accepted;
    }
  }
  // Reaching the full count also shows that the listed codes are distinct pairs of the letters
  // A-Z.
  EXPECT_EQ(accepted, 251u);
  EXPECT_FALSE(std::binary_search(codes.begin(), codes.end(), std::string_view("UK")));
}

}  // namespace
}  // namespace markets
