// Filters that keep text from the service from acting on the user's terminal.
#pragma once

#include <string>
#include <string_view>

namespace tessolvane {

// Invalid UTF-8 becomes U+FFFD; control characters other than tab and line feed (C0, DEL, C1)
// are dropped.
std::string terminalSafe(std::string_view text);

// JSON bytes with DEL and the C1 controls written as \u00XX escapes.
std::string escapeJSONControls(std::string_view bytes);

}  // namespace tessolvane
