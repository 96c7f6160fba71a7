// The text forms of the tools command: one tool's description and arguments, the summary line
// of a description, and the server and catalogue lines of --diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mcpclient {
struct Tool;
}  // namespace mcpclient

namespace tessolvane {

class output;

// The first sentence of a description on one line, at most 110 bytes.
std::string summarize(std::string_view description);
// One tool's description and arguments as text.
void printToolDetail(const output& out, const mcpclient::Tool& tool);

struct toolDiagnosticCatalogue {
  std::string fingerprint;
  int64_t serverToolCount = 0;
};

struct toolDiagnostics {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> protocolVersion;
  std::optional<toolDiagnosticCatalogue> catalogue;
};

// The server and catalogue lines of --diagnostics; `visible` tools are shown to the program.
void printToolDiagnostics(const output& out, const toolDiagnostics& d, size_t visible);

}  // namespace tessolvane
