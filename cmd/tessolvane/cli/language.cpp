/*
 * Accepts or refuses a language code by comparing its part before the first hyphen with a fixed
 * list.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane {

namespace {

// ISO 639-1 codes, the older iw and jw, and the few three-letter codes the service knows.
constexpr std::array<std::string_view, 189> languageCodes = {
    "aa", "ab", "af", "ak", "am", "an",  "ar",  "as",  "av", "ay", "az", "ba", "be", "bg", "bh",
    "bi", "bm", "bn", "bo", "br", "bs",  "ca",  "ce",  "ch", "co", "cr", "cs", "cu", "cv", "cy",
    "da", "de", "dv", "dz", "ee", "el",  "en",  "eo",  "es", "et", "eu", "fa", "ff", "fi", "fj",
    "fo", "fr", "fy", "ga", "gd", "gl",  "gn",  "gu",  "gv", "ha", "he", "hi", "ho", "hr", "ht",
    "hu", "hy", "hz", "ia", "id", "ie",  "ig",  "ii",  "ik", "io", "is", "it", "iu", "ja", "jv",
    "ka", "kg", "ki", "kj", "kk", "kl",  "km",  "kn",  "ko", "kr", "ks", "ku", "kv", "kw", "ky",
    "la", "lb", "lg", "li", "ln", "lo",  "lt",  "lu",  "lv", "mg", "mh", "mi", "mk", "ml", "mn",
    "mr", "ms", "mt", "my", "na", "nb",  "nd",  "ne",  "ng", "nl", "nn", "no", "nr", "nv", "ny",
    "oc", "oj", "om", "or", "os", "pa",  "pi",  "pl",  "ps", "pt", "qu", "rm", "rn", "ro", "ru",
    "rw", "sa", "sc", "sd", "se", "sg",  "si",  "sk",  "sl", "sm", "sn", "so", "sq", "sr", "ss",
    "st", "su", "sv", "sw", "ta", "te",  "tg",  "th",  "ti", "tk", "tl", "tn", "to", "tr", "ts",
    "tt", "tw", "ty", "ug", "uk", "ur",  "uz",  "ve",  "vi", "vo", "wa", "wo", "xh", "yi", "yo",
    "za", "zh", "zu", "iw", "jw", "fil", "ceb", "haw", "hmn"};

}  // namespace

// Case and region are ignored: "PT-br" becomes "pt-br", is cut at index 2 and matches "pt".
// "en_US" is refused, since an underscore does not end the language part.
bool validLanguage(std::string_view code) {
  const std::string lowered = base::toLower(code);
  // This view points into lowered, which must therefore stay a named variable. Without a hyphen,
  // find returns npos and the whole code is kept.
  const std::string_view base = std::string_view(lowered).substr(0, lowered.find('-'));
  // The array size must equal the number of codes listed: spare slots would be empty views, and an
  // empty code would then match.
  return std::find(languageCodes.begin(), languageCodes.end(), base) != languageCodes.end();
}

}  // namespace tessolvane
