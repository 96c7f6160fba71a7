// An env of string streams for running the dispatcher in-process.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/cli/dispatch.hpp"
#include "cmd/tessolvane/cli/env.hpp"

namespace tessolvane::testing {

// Runs the dispatcher on in-memory streams and a variable map instead of the process's own. Fill
// `in` and `vars` before `run`, then read `out` and `err`.
struct ProbeEnv {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  std::map<std::string, std::string> vars;
  env e;

  ProbeEnv() {
    e.in = &in;
    e.out = &out;
    e.err = &err;
    // This lambda and the pointers above refer to this very object, so it must not be moved. An
    // unset variable reads as "".
    e.getenv = [this](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    };
    e.stdoutTTY = false;
    e.stdinTTY = false;
  }

  int run(const std::vector<std::string>& words, const commandList& table,
          const base::Context& ctx = base::Context::background()) {
    return tessolvane::run(ctx, words, e, table);
  }
};

}  // namespace tessolvane::testing
