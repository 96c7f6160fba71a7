/*
 * Answers the version command: runVersion refuses arguments, then emits a JSON record or prints
 * one line of text, and versionCommand wraps it in a table entry. The compiler appears only in the
 * JSON form.
 */
#include "cmd/tessolvane/cli/version.hpp"

#include <fmt/core.h>

#include <string>

#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// Clang is tested first because it also defines __GNUC__ and would otherwise be reported as gcc.
std::string compilerText() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
  return fmt::format("msvc {}", _MSC_FULL_VER);
#else
  return "unknown";
#endif
}

base::Error runVersion(const base::Context&, invocation& inv) {
  // The refusal comes before the output mode is looked at, so extra words fail in both modes.
  if (!inv.args.empty()) return usageError("version takes no arguments").err();
  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("arch", std::string(buildArch));
    doc.set("compiler", compilerText());
    doc.set("ok", true);
    doc.set("os", std::string(buildOS));
    doc.set("version", std::string(cliVersion));
    return inv.out.emit(doc);
  }
  inv.out.printf("tessolvane {} ({}/{})\n", cliVersion, buildOS, buildArch);
  return {};
}

}  // namespace

command versionCommand() {
  return {
      .name = "version",
      .summary = "Print the CLI version",
      .usage = "tessolvane version",
      .help = R"(Print the CLI version, operating system and architecture.)",
      .examples{"tessolvane version", "tessolvane --version --json"},
      .run = runVersion,
  };
}

}  // namespace tessolvane
