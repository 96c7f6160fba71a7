// A tool's answer ("tools/call" result) and what callers read from it: the JSON payload, the
// service's wait hint and the recognition of a call taken as an asynchronous run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/error.hpp"
#include "packages/json/json.hpp"

namespace mcpclient {

// One content item. Items of other types than "text" keep their type; Data ignores them.
struct Content {
  std::string Type;
  std::string Text;
};

// A tool call that the service took as an asynchronous, saved run.
struct AcceptedRun {
  std::string RunID;
  std::string State;
  std::string Tool;
  std::string MCPTool;
  int64_t EstimatedSeconds = 0;
  int64_t RetryAfterSeconds = 0;
  std::string StatusURL;
  std::string Poll;  // raw JSON
  std::string Message;
  std::string AcceptedBecause;
  std::string NextStep;
  bool Terminal = false;
  std::string Run;  // raw JSON, only when it is an object
  int64_t QueuePosition = 0;
  int64_t EstimatedWaitSeconds = 0;
};

// Raw JSON members are kept as the bytes the service sent ("" when absent).
struct ToolResult {
  std::vector<mcpclient::Content> Content;
  std::string StructuredContent;
  bool IsError = false;
  std::string Meta;

  // The answer as one JSON document (raw bytes).
  std::string Data() const;
  // The same, moved out of the result where it can be (a large answer is then not copied);
  // StructuredContent and Content are left unspecified, and so is what RetryAfterSeconds and
  // Accepted() read from them.
  std::string TakeData();
  // The service's wait hint in whole seconds, if it gave one.
  std::optional<int64_t> RetryAfterSeconds() const;
  // The run, when the service took the call as an asynchronous run.
  std::optional<AcceptedRun> Accepted() const;
  // The same, given the answer's Data() when the caller already has it.
  std::optional<AcceptedRun> Accepted(std::string_view data) const;
};

// None, a value not above 0 or NaN: no hint; otherwise rounded up, at most 86,400.
std::optional<int64_t> wholeSeconds(std::optional<double> seconds);

base::Result<ToolResult> decodeToolResult(std::string_view raw);
json::Value toJSON(const Content& content);
json::Value toJSON(const ToolResult& result);

}  // namespace mcpclient
