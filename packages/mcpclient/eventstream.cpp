/*
 * Picks the answer to one request out of an event stream. EventStreamReader takes the bytes in
 * pieces of any size, cuts them into lines and gathers the fields of an event until a blank line
 * completes it; the data then goes to onMessage_, which stops the reader by returning true.
 * findResponse runs this over a stream held in memory, with isResponseTo as the test.
 */
#include "packages/mcpclient/eventstream.hpp"

#include "packages/mcpclient/rawjson.hpp"

namespace mcpclient {

// Parameters after the semicolon and letter case are ignored, so "Text/Event-Stream;
// charset=utf-8" matches.
bool isEventStream(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  constexpr std::string_view kWant = "text/event-stream";
  if (media.size() != kWant.size()) return false;
  for (size_t i = 0; i < media.size(); ++i) {
    char c = media[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWant[i]) return false;
  }
  return true;
}

void EventStreamReader::feed(std::string_view bytes) {
  if (stopped_) return;
  size_t i = 0;
  // A byte order mark at the very start is skipped; its bytes may arrive in separate pieces.
  static constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  while (!started_ && i < bytes.size()) {
    if (bytes[i] == kBOM[bomMatched_]) {
      ++i;
      if (++bomMatched_ == kBOM.size()) started_ = true;
      continue;
    }
    started_ = true;
    pending_.append(kBOM.substr(0, bomMatched_));  // not a mark after all: ordinary text
  }
  while (i < bytes.size() && !stopped_) {
    // The CR that ended the last piece has already closed its line. A line feed opening this piece
    // is the other half of that ending; taken as a line of its own it would be blank and end the
    // event too early.
    if (afterCR_) {
      afterCR_ = false;
      if (bytes[i] == '\n') {
        ++i;
        continue;
      }
    }
    const size_t eol = bytes.find_first_of("\r\n", i);
    if (eol == std::string_view::npos) {
      pending_.append(bytes.substr(i));
      break;
    }
    size_t next = eol + 1;
    if (bytes[eol] == '\r') {
      if (next < bytes.size()) {
        if (bytes[next] == '\n') ++next;
      } else {
        afterCR_ = true;
      }
    }
    if (pending_.empty()) {
      line(bytes.substr(i, eol - i), offset_ + next);
    } else {
      pending_.append(bytes.substr(i, eol - i));
      line(pending_, offset_ + next);
      pending_.clear();
    }
    i = next;
  }
  // Added only now, because the loop reports positions as offset_ + next, counted from the start
  // of the whole stream.
  offset_ += bytes.size();
}

void EventStreamReader::line(std::string_view text, size_t end) {
  if (text.empty()) {
    // A blank line ends the event; one without data is dropped.
    if (!data_.empty()) {
      data_.pop_back();  // the line feed after the last data line
      // The callback gets a view of data_, which is cleared right after, so it must copy what it
      // keeps.
      if ((type_.empty() || type_ == "message") && onMessage_(data_, end)) stopped_ = true;
    }
    data_.clear();
    type_.clear();
    return;
  }
  if (text.front() == ':') return;  // a comment
  const size_t colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    data_.append(value);
    data_ += '\n';
  } else if (field == "event") {
    type_ = value;
  }
  // "id", "retry" and unknown fields change nothing here.
}

bool isResponseTo(std::string_view data, int64_t id) {
  auto obj = rawjson::scanObject(data);
  // A message with "method" is a request or notification from the server, and its id may equal
  // ours by chance.
  if (!obj || obj->null || obj->find("method") != nullptr) return false;
  const std::string_view* got = obj->find("id");
  return got != nullptr && *got == std::to_string(id);
}

std::optional<StreamedResponse> findResponse(std::string_view stream, int64_t id) {
  std::optional<StreamedResponse> found;
  EventStreamReader reader([&](std::string_view data, size_t end) {
    if (!isResponseTo(data, id)) return false;
    found = StreamedResponse{std::string(data), end};
    return true;
  });
  // An event not yet closed by a blank line is not reported.
  reader.feed(stream);
  return found;
}

}  // namespace mcpclient
