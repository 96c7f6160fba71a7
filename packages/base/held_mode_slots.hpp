// The bookkeeping behind TerminalModeHold: a few fixed slots of saved terminal modes, claimed and
// given back with atomic state changes alone, so that setting every held mode again (on the way
// to ending the process at once) takes no lock and allocates nothing. What a mode is and how it
// is read and set belong to context-posix.cpp and context-win32.cpp.
#pragma once

#include <atomic>
#include <thread>

namespace base {

template <class Mode>
class HeldModeSlots {
 public:
  // Claims a free slot and fills it through `read(Mode&)`, which returns whether it read a mode.
  // The slot's number, or -1 when none is free or nothing was read.
  template <class Read>
  int hold(Read read) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      int expected = kFree;
      if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
      if (!read(slot.mode)) {
        slot.state.store(kFree);
        return -1;
      }
      slot.state.store(kHeld);
      return i;
    }
    return -1;
  }

  // Gives a slot back without setting its mode; waits while the mode is being set.
  void release(int i) {
    std::atomic<int>& state = slots_[i].state;
    for (;;) {
      int expected = kHeld;
      if (state.compare_exchange_strong(expected, kFree) || expected != kRestoring) return;
      std::this_thread::yield();  // the mode is being set at this moment
    }
  }

  // Calls `set(const Mode&)` for every held mode; a slot stays held while its mode is set.
  template <class Set>
  void restoreAll(Set set) {
    for (Slot& slot : slots_) {
      int expected = kHeld;
      if (!slot.state.compare_exchange_strong(expected, kRestoring)) continue;
      set(slot.mode);
      slot.state.store(kHeld);
    }
  }

 private:
  enum State : int { kFree, kFilling, kHeld, kRestoring };
  struct Slot {
    std::atomic<int> state{kFree};
    Mode mode{};
  };
  static constexpr int kSlots = 8;
  Slot slots_[kSlots];
};

}  // namespace base
