// Answer lines shared by the research reports (domain, backlinks, keywords): number and day cells,
// the site warning and the command-line wording of "not measured" messages; and the few readers
// of optional answer members those reports decode with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {
class Reader;
class Value;
}  // namespace json

namespace tessolvane {

class output;

// The service's check that the site exists ("site_check").
struct siteCheck {
  std::optional<bool> found;
  std::string host;
  std::string message;
  std::vector<std::string> didYouMean;
};

// The service's wording on buying ("ask with measure to buy it", "confirm purchase with
// measure=true") rewritten into the command's: "run the command without --stored to buy it".
std::string cliMeasureWording(std::string_view message);

// "\nWarning: <message>\n" (and "  Try: a, b\n") when the service found no such site.
void printSiteCheck(const output& out, const std::optional<siteCheck>& check);

// An integer with "," between groups of three digits (-1234 → "-1,234"); "-" when absent.
std::string linkCount(std::optional<int64_t> n);

// The first 10 characters of a date text, terminal-safe; "-" when absent or empty.
std::string linkDay(const std::optional<std::string>& day);

// A number in its shortest plain decimal form followed by "%" (12.5 → "12.5%"); "-" when absent.
std::string pctText(std::optional<double> pct);

// ---- decoding answers ----------------------------------------------------------------------
// Members that may be absent: absent or null gives nullopt; a member of another type (or a
// fraction for an integer) records a mismatch in the reader. `obj` is the object `r` reads.
std::optional<int64_t> heldInt(json::Reader& r, const json::Value& obj, std::string_view key);
std::optional<double> heldNumber(json::Reader& r, const json::Value& obj, std::string_view key);
std::optional<bool> heldBool(json::Reader& r, const json::Value& obj, std::string_view key);
std::optional<std::string> heldText(json::Reader& r, const json::Value& obj, std::string_view key);

// Calls `read` with a reader over each element of the list member `key` (absent or null: none);
// a list of another type, or an element that is neither an object nor null, is a mismatch, and
// so is the first mismatch of an element's reader.
void eachObject(json::Reader& r, std::string_view key,
                const std::function<void(json::Reader& item, const json::Value& obj)>& read);

// Calls `read` with a reader over the object member `key` and returns true, or returns false
// when it is absent or null (a member of another type is a mismatch).
bool withObject(json::Reader& r, std::string_view key,
                const std::function<void(json::Reader& sub, const json::Value& obj)>& read);

// "site_check" of an answer object.
std::optional<siteCheck> readSiteCheck(json::Reader& r);

}  // namespace tessolvane
