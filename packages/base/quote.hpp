// The quoted form in which the program shows a text it did not write (a value, a path, a name).
#pragma once

#include <string>
#include <string_view>

namespace base {

// A double-quoted text with \" \\ \a \b \f \n \r \t \v, \xNN for other bytes below 0x20, DEL and
// each invalid UTF-8 byte, \uXXXX / \UXXXXXXXX for other non-printable code points.
std::string quote(std::string_view s);

}  // namespace base
