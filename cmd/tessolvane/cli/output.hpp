// Where one run writes: JSON or text, the one failure form, and the classification of errors.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace json {
class Value;
}

namespace tessolvane {

struct env;
struct globalOptions;

// The service's public origin: the built-in default base URL, and the address the hints name.
inline constexpr std::string_view publicOrigin = "https://tessolvane.com";
std::string planPage();     // publicOrigin + "/app/access"
std::string marketsPage();  // publicOrigin + "/api/v1/serp/markets"

extern const std::string_view signInHint;

// The one error form that reaches the user.
struct failure : base::ErrorValue {
  int Exit = 1;
  std::string Type;
  std::string Code;
  std::string Message;
  std::string Hint;
  int64_t RetryAfter = 0;
  std::string RunID;
  std::string Tool;
  std::string Data;  // raw JSON, empty when none

  std::string message() const override { return Message; }
  // Records a retry delay; sets the "retry in Ns" hint for rate limits or when there is none.
  failure& withRetryAfter(int64_t seconds);
  base::Error err() const;  // this failure as an error value
};

// The "error" object of the failure document, also for commands that write their own report.
json::Value failureErrorJSON(const failure& f);

// An error that only carries an exit code; the command has printed its own report.
struct silentExit : base::ErrorValue {
  explicit silentExit(int c) : code(c) {}
  int code;
  std::string message() const override;
};

// A failure with its exit code, type, code, message and hint.
failure makeFailure(int exitCode, std::string type, std::string code, std::string message,
                    std::string hint = {});

failure usageError(std::string message);
template <class... Args>
failure usageError(fmt::format_string<Args...> f, Args&&... args) {
  return usageError(fmt::format(f, std::forward<Args>(args)...));
}

// Turns any error into a failure (a failure passes unchanged).
failure classify(const base::Error& err);
// The failure for a tool answer marked as an error.
failure toolFailure(std::string_view tool, std::string_view code, std::string_view message,
                    std::string_view data);

bool resolveJSON(bool jsonSet, bool json, std::string_view outputEnv, bool stdoutTTY);

struct callBilling;
struct creditSum;

class output {
 public:
  bool json = false;
  bool quiet = false;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::shared_ptr<creditSum> credits;    // running total of a multi-call command
  std::shared_ptr<callBilling> billing;  // what the last call was charged

  // One JSON document (indented by two blanks, no HTML escaping, DEL/C1 escaped).
  base::Error emit(const json::Value& v) const;
  // Text on standard output, made safe for the terminal.
  void printf(std::string_view text) const;
  template <class... Args>
  void printf(fmt::format_string<Args...> f, Args&&... args) const {
    printf(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
  }
  // JSON bytes indented by two blanks, then a line feed, made safe for the terminal; text that
  // is not JSON is printed as it is. Streamed, so a large answer is not copied first.
  void printIndented(std::string_view data) const;
  // Text on standard error, nothing under --quiet.
  void info(std::string_view text) const;
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const {
    if (quiet) return;
    info(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
  }
  // Prints the failure in the active mode and returns its exit code.
  int fail(const failure& f) const;
  // A command's own JSON report: with the failure's "error" and "exit_code" when there is one,
  // which then ends the run with its exit code and nothing more printed.
  base::Error emitReport(json::Value& doc, const std::optional<failure>& failed) const;
};

output newOutput(const env& e, const globalOptions& g);

}  // namespace tessolvane
