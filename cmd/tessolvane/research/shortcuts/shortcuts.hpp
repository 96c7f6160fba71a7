// The thin fronts of one tool each: the shortcut commands, the etsy and project subcommands and
// the credit statement all hand their words to `call`.
#pragma once

#include <string_view>

namespace tessolvane {

// Whether a word is a key=value tool argument: it holds "=" and the part before the first "="
// is not empty and made only of a-z, 0-9 and "_". Every other word is a positional word.
bool keyValueArgument(std::string_view word);

}  // namespace tessolvane
