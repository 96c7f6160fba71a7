// The system's own message texts as the program shows them. Windows keeps its messages with
// inserts ("%1 is not a valid Win32 application."), which the program fills or drops itself.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// The message text with its first insert ("%1", also written "%1!s!") replaced by `first`, or
// dropped with the quotes and the space around it when `first` is empty; every other insert is
// dropped the same way. The escapes "%%", "%n", "%r", "%t", "%0" and "%" before a space, a
// period or an exclamation mark become what they stand for. White space at either end is
// removed.
std::string fillMessageInserts(std::string_view text, std::string_view first = {});

// The error text of an operation on a path that failed with the system's message `text` (its
// inserts as the system keeps them), naming the path once: where the text has a place for it,
// the path fills the first insert ("fork/exec: C:\x\codex.exe is not a valid Win32
// application."), else it follows the operation ("open C:\x\a.txt: Access is denied.").
std::string describePathFailure(std::string_view op, std::string_view path, std::string_view text);

}  // namespace sys
