// Terminal modes put back when the process is ended at once. Whoever changes a terminal's mode for
// a while (echo switched off for a hidden prompt, a child given the terminal) holds the mode it
// found, and puts it back itself on every normal path; the hold is for the one path that never
// returns: a second interrupt, on which the interrupt watcher ends the process without unwinding
// (see InterruptWatcher in context.hpp). Kept beside the watcher, in context-posix.cpp and
// context-win32.cpp.
#pragma once

namespace base {

class TerminalModeHold {
 public:
  // Holds the current mode of the terminal (the console on Windows) on the descriptor; holds
  // nothing when the descriptor is no terminal, or when too many holds are taken already.
  explicit TerminalModeHold(int fd);
  // Lets the mode go without setting it.
  ~TerminalModeHold();
  TerminalModeHold(const TerminalModeHold&) = delete;
  TerminalModeHold& operator=(const TerminalModeHold&) = delete;

  bool held() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// Signals are for the interrupt watcher (or their default action), never for the calling thread,
// a helper thread of the program's own. Nothing on Windows, where no signal interrupts a thread.
void keepSignalsFromThisThread();

// Sets every held mode again, at once (output still waiting for the terminal is not waited for).
// Async-signal-safe: it takes no lock and allocates nothing.
void restoreHeldTerminalModes();

}  // namespace base
