/*
 * Adds up what calls cost, words it for the output, and looks up list prices by exact size. When
 * the output carries a running sum, creditsUsed books the call there and returns an empty string,
 * leaving the figure to creditSum::line; without a sum it returns the text for that one call.
 */
#include "cmd/tessolvane/cli/credits.hpp"

#include <fmt/format.h>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {

std::string creditSum::line() const {
  std::string text = fmt::format("Credits used: {} ({} calls",
                                 unknown ? std::string("-") : std::to_string(total), calls);
  if (replays >= 1) {
    text += fmt::format(
        ", {} of them replays of an earlier call with the same idempotency key, charged 0",
        replays);
  }
  return text + ")";
}

void addToSum(creditSum& sum, std::optional<int64_t> cost, const callBilling* billing) {
  ++sum.calls;
  // A replay counts with the amount in its billing and `cost` is ignored, so a replay without a
  // cost does not make the total unknown.
  if (billing != nullptr && billing->Replayed) {
    ++sum.replays;
    sum.total += billing->Charged;
  } else if (cost) {
    sum.total += *cost;
  } else {
    // One call without a cost makes line() print "-" for the whole total, as the partial sum would
    // look exact.
    sum.unknown = true;
  }
}

std::string creditsUsed(const output& out, std::optional<int64_t> cost) {
  if (out.credits) {
    addToSum(*out.credits, cost, out.billing.get());
    return {};
  }
  if (out.billing && out.billing->Replayed) return {};
  return ". Credits used: " + (cost ? std::to_string(*cost) : std::string("-"));
}

const std::map<int64_t, int64_t>& keywordListPrices() {
  static const std::map<int64_t, int64_t> prices{{50, 40}, {100, 50}, {150, 65}, {300, 100}};
  return prices;
}

const std::map<int64_t, int64_t>& categoryListPrices() {
  static const std::map<int64_t, int64_t> prices{{50, 65}, {100, 75}, {150, 85}, {300, 125}};
  return prices;
}

std::optional<int64_t> keywordListPrice(int64_t limit) {
  auto it = keywordListPrices().find(limit);
  if (it == keywordListPrices().end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> categoryListPrice(int64_t limit) {
  auto it = categoryListPrices().find(limit);
  if (it == categoryListPrices().end()) return std::nullopt;
  return it->second;
}

}  // namespace tessolvane
