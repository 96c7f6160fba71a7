// The entry point: builds the world of one run, dispatches once, and ends with its exit code.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/dispatch.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/standard_streams.hpp"
#include "cmd/tessolvane/cli/system_libraries.hpp"
#include "cmd/tessolvane/commands.hpp"
#include "packages/base/context.hpp"

int main(int argc, char** argv) {
  using namespace tessolvane;
  loadLibrariesFromTheSystemFolder();
  std::ios::sync_with_stdio(false);
  StandardStreams streams;
  const base::Context root = base::Context::background().withCancel();
  int code = 0;
  {
    base::InterruptWatcher interrupts(root);
    env e;
    e.in = &std::cin;
    e.out = &std::cout;
    e.err = &std::cerr;
    e.getenv = environmentValue;
    e.stdoutTTY = isTerminal(1);
    e.stdinTTY = isTerminal(0);
    e.openBrowser = openBrowser;
    e.readSecret = readSecret;
    try {
      code = run(root, commandWords(argc, argv), e, commandTable());
    } catch (const std::bad_alloc&) {
      // The dispatcher reports this itself; this is for a failure outside a command.
      std::fputs("error: out of memory\n", stderr);
      code = 1;
    }
    std::cout.flush();
    std::cerr.flush();
  }
  return code;
}
