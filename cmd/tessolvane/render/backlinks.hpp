// The text report of the backlinks tool: the sections of the views an answer holds, the link
// profile, the backlink audit, and the disavow file on its own.
#pragma once

#include <string>
#include <string_view>

namespace tessolvane {

class output;

// Prints the report. False, with nothing printed, when the answer does not decode or has no
// "results".
bool renderBacklinks(const output& out, std::string_view data);

// Prints only the disavow file on standard output, or on standard error the note that it is
// empty because nothing is to be disavowed. When no file can be made (no audit, or the saved
// choices could not be read), prints nothing and sets `missing` to the sentence that says why,
// for the command to fail with. False under the same rule as renderBacklinks.
bool renderDisavowFile(const output& out, std::string_view data, std::string& missing);

}  // namespace tessolvane
