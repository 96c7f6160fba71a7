// The entry point: builds the world of one run, dispatches once, and ends with its exit code.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/cli/dispatch.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/context.hpp"

int main(int argc, char** argv) {
  using namespace tessolvane;
  std::ios::sync_with_stdio(false);
  const base::Context root = base::Context::background().withCancel();
  int code = 0;
  {
    base::InterruptWatcher interrupts(root);
    env e;
    e.in = &std::cin;
    e.out = &std::cout;
    e.err = &std::cerr;
    e.getenv = [](std::string_view name) {
      const char* v = std::getenv(std::string(name).c_str());
      return v ? std::string(v) : std::string();
    };
    e.stdoutTTY = isTerminal(1);
    e.stdinTTY = isTerminal(0);
    e.openBrowser = openBrowser;
    e.readSecret = readSecret;
    try {
      const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
      code = run(root, words, e, commandTable());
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
