// Reading a server-sent event stream ("text/event-stream"): the bytes are fed as they arrive and
// every complete "message" event is handed on. Used for MCP answers that come as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mcpclient {

// Whether a Content-Type names an event stream (parameters and letter case aside).
bool isEventStream(std::string_view contentType);

class EventStreamReader {
 public:
  // Called with the data of each "message" event (or event without a type): its data lines
  // joined by line feeds, and the stream offset just past the blank line that ended it.
  // Returning true stops the reading: later bytes are ignored.
  using OnMessage = std::function<bool(std::string_view data, size_t end)>;

  explicit EventStreamReader(OnMessage onMessage) : onMessage_(std::move(onMessage)) {}

  // Feeds the next bytes of the stream. An event is complete only at its blank line, so one
  // that the stream ends in the middle of is never handed on.
  void feed(std::string_view bytes);
  bool stopped() const { return stopped_; }

 private:
  void line(std::string_view text, size_t end);

  OnMessage onMessage_;
  size_t offset_ = 0;      // bytes fed so far
  std::string pending_;    // an unfinished line
  bool afterCR_ = false;   // the last byte was a CR: a following LF belongs to it
  bool started_ = false;   // past a leading byte order mark
  size_t bomMatched_ = 0;  // bytes of a leading byte order mark seen so far
  std::string data_;       // the data lines of the current event, each followed by LF
  std::string type_;  // the current event's type
  bool stopped_ = false;
};

// The data of the first message event whose JSON-RPC message is the response to the request
// with this id (an object carrying that id and no "method"), and where its event ended.
struct StreamedResponse {
  std::string data;
  size_t end = 0;
};
std::optional<StreamedResponse> findResponse(std::string_view stream, int64_t id);

// True when the data of one message event is the JSON-RPC response to the request with this id.
bool isResponseTo(std::string_view data, int64_t id);

}  // namespace mcpclient
