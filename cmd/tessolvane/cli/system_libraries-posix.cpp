// The libraries on POSIX systems: the dynamic loader finds them where the system keeps them.
#include "cmd/tessolvane/cli/system_libraries.hpp"

namespace tessolvane {

void loadLibrariesFromTheSystemFolder() {}

}  // namespace tessolvane
