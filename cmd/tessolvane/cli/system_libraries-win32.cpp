// The libraries on Windows. Windows loads a library that is not one of its KnownDLLs from the
// program's own folder first (and, for LoadLibrary, from the current folder too): a CRYPT32.dll
// left in a download folder beside tessolvane.exe would run its code in the program. So the
// program imports at start only KnownDLLs, which always come from the system folder
// (scripts/check-windows-imports checks that), and links the others (crypt32, bcrypt)
// delay-loaded: they are loaded on their first call, after main has set the search below. No
// static initializer calls into them. Wine searches the same way when its load order for such a
// library is the one Windows has (native first: WINEDLLOVERRIDES=crypt32,bcrypt=n,b), and keeps
// to the system folder once the search below is set.
#include <windows.h>

#include "cmd/tessolvane/cli/system_libraries.hpp"

namespace tessolvane {

void loadLibrariesFromTheSystemFolder() {
  // Every later load, and the libraries those load in turn, searches the system folder alone.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace tessolvane
