// Where the program's libraries come from once it runs.
#pragma once

namespace tessolvane {

// Called first thing in main, before anything loads a library. On Windows every library loaded
// from then on, the ones the program links delay-loaded among them, comes from the system folder
// only; elsewhere nothing changes.
void loadLibrariesFromTheSystemFolder();

}  // namespace tessolvane
