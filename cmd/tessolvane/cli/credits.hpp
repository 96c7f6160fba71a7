// Credits as the renderers and the call road both see them: what one call charged, the running
// total of a command that makes several calls, the credits part of a report's source line, and
// the prices of keyword lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tessolvane {

class output;

// What one call charged.
struct callBilling {
  int64_t Charged = 0;
  bool Replayed = false;
};

// The running credit total of a command that makes several calls.
struct creditSum {
  int64_t total = 0;
  int64_t calls = 0;
  int64_t replays = 0;
  bool unknown = false;
  std::string line() const;
};

// Adds one call to a command's running total.
void addToSum(creditSum& sum, std::optional<int64_t> cost, const callBilling* billing);

// For the renderers that print a call's credits themselves: adds the call to the command's
// running total and returns "", or returns ". Credits used: N" ("-" when the cost is unknown),
// or "" for a replay (the replay footer follows).
std::string creditsUsed(const output& out, std::optional<int64_t> cost);

// The credits of a keyword list (and of a category list) by its size in ideas.
const std::map<int64_t, int64_t>& keywordListPrices();
const std::map<int64_t, int64_t>& categoryListPrices();

// The credits of one keyword list (or one category list) of `limit` ideas; none for a size
// without a price.
std::optional<int64_t> keywordListPrice(int64_t limit);
std::optional<int64_t> categoryListPrice(int64_t limit);

}  // namespace tessolvane
