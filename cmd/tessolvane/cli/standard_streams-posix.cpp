// Arguments, environment and standard streams on POSIX systems: bytes already.
#include <cstdlib>
#include <iostream>

#include "cmd/tessolvane/cli/standard_streams.hpp"

namespace tessolvane {

std::vector<std::string> commandWords(int argc, char** argv) {
  // With argc 0, argv + 1 would lie beyond argv + argc, so that case must not reach the range
  // below.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string environmentValue(std::string_view name) {
  // The copy supplies the terminating NUL a view may lack. Unset and empty both return "".
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

struct StandardStreams::Impl {};

StandardStreams::StandardStreams() = default;

StandardStreams::~StandardStreams() {
  std::cout.flush();
  std::cerr.flush();
}

}  // namespace tessolvane
