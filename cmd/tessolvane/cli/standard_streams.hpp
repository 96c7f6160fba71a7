// The process's own arguments, environment and standard streams as the entry point hands them on:
// UTF-8 text, and bytes that pass the standard streams unchanged, on every system.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessolvane {

// The words after the program's name, in UTF-8 (on Windows read from the wide command line, so
// the system's code page cannot change them).
std::vector<std::string> commandWords(int argc, char** argv);

// An environment variable's value in UTF-8; "" when it is unset.
std::string environmentValue(std::string_view name);

// While it lives, the standard streams carry bytes as they are: on Windows no CR is added before
// a line end and none is dropped on input, 0x1A does not end input, and text written to a console
// shows as its characters whatever the console's code page is.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();  // flushes std::cout and std::cerr
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessolvane
