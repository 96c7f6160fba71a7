// A real second process that holds a lock, for tests of what waits on it, what a killed or
// stopped holder leaves behind, and what an interrupt does meanwhile.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "packages/base/testing/process.hpp"

namespace mcpclient::testing {

// Forks a child that calls `take`, which takes the lock and returns a result with ok(), and keeps
// that result (and with it the lock) until the child is killed. Returns the child's pid once it
// holds the lock, or -1 when it could not take it (the child is then reaped already).
template <class Take>
pid_t holdInChild(Take take) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto held = take();
    const char c = held.ok() ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 'n';
  if (pid < 0 || ::read(ready[0], &c, 1) != 1) c = 'n';
  ::close(ready[0]);
  if (c != 'y' && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Kills and reaps the holder on every way out of a test.
using base::testing::Reaper;

}  // namespace mcpclient::testing
