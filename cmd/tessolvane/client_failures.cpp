/*
 * Both functions ignore the error they are given and return an empty optional.
 */
#include "cmd/tessolvane/client_failures.hpp"

namespace tessolvane {

std::optional<failure> signInFailure(const base::Error&) { return std::nullopt; }
std::optional<failure> exchangeFailure(const base::Error&) { return std::nullopt; }

}  // namespace tessolvane
