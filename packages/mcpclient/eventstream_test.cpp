/*
 * Feeds literal streams to the reader and compares the events it hands on, then checks the search
 * for a response by id and the content type test. A helper collects the events, so that each
 * stream runs through the reader whole and in small pieces, and both must give the same result.
 */
#include "packages/mcpclient/eventstream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcpclient {
namespace {

// The message events of a stream fed in pieces of `step` bytes (0: all at once).
std::vector<std::string> messages(std::string_view stream, size_t step = 0) {
  std::vector<std::string> got;
  EventStreamReader reader([&](std::string_view data, size_t) {
    // Copied into a string, since the view does not keep its text alive. Returning false lets the
    // reader go on to later events.
    got.emplace_back(data);
    return false;
  });
  // A step past the end feeds everything in one call; left at 0, the loop below would never
  // advance.
  if (step == 0) step = stream.size() + 1;
  for (size_t i = 0; i < stream.size(); i += step) reader.feed(stream.substr(i, step));
  return got;
}

TEST(EventStream, Messages) {
  struct Case {
    std::string name, stream;
    std::vector<std::string> want;
  } cases[] = {
      {"typed and untyped", "event: message\ndata: a\n\ndata: b\n\n", {"a", "b"}},
      {"lines joined by LF", "data: {\"a\":\ndata:1}\n\n", {"{\"a\":\n1}"}},
      {"CRLF and CR line ends", "data: a\r\n\r\ndata: b\r\rdata: c\r\n\n", {"a", "b", "c"}},
      // In pieces of one or two bytes a piece ends between a CR and its LF, which is no blank line.
      {"an event of CRLF lines", "data: a\r\ndata: b\r\n\r\n", {"a\nb"}},
      {"other types, comments and fields are ignored",
       ": keep-alive\nevent: ping\ndata: x\n\nid: 7\nretry: 10\nfoo: bar\ndata: y\n\n",
       {"y"}},
      {"only one space is removed", "data:  two\ndata:none\n\n", {" two\nnone"}},
      {"a field without a colon", "data\ndata\n\n", {"\n"}},
      {"an event without data is dropped", "event: message\n\n", {}},
      {"the type does not outlive its event", "event: other\n\ndata: z\n\n", {"z"}},
      {"a leading byte order mark",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {"a"}},
      {"an unfinished last event is not handed on", "data: a\n\ndata: b\n", {"a"}},
  };
  for (const auto& c : cases) {
    // Pieces of one byte split each CRLF and the byte order mark, so the reader has to carry its
    // state from one feed to the next.
    for (size_t step : {0, 1, 2}) {
      EXPECT_EQ(messages(c.stream, step), c.want) << c.name << ", pieces of " << step;
    }
  }
}

TEST(EventStream, ResponseToOurRequest) {
  const std::string stream =
      "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"id\":3,\n"
      "data: \"result\":{\"n\":1.50}}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"later\":true}}\n\n";
  auto got = findResponse(stream, 3);
  ASSERT_TRUE(got);
  // The number stays 1.50, so the data is the event's own text and not JSON written anew.
  EXPECT_EQ(got->data, "{\"jsonrpc\":\"2.0\",\"id\":3,\n\"result\":{\"n\":1.50}}");
  // The offset lies just past the blank line, where the next event starts. That one has id 3 too,
  // so the first response wins.
  EXPECT_EQ(stream.substr(got->end, 6), "data: ");
  EXPECT_FALSE(findResponse(stream, 4));
  EXPECT_FALSE(findResponse("data: {\"id\":3,\"result\":{}}\n", 3));  // cut before its end
  // A response inside an array does not count, nor does the string "3" for the number 3 in the
  // next check.
  EXPECT_FALSE(findResponse("data: [{\"id\":3,\"result\":{}}]\n\n", 3));
  EXPECT_FALSE(findResponse("data: {\"id\":\"3\",\"result\":{}}\n\n", 3));
}

TEST(EventStream, ContentType) {
  EXPECT_TRUE(isEventStream("text/event-stream"));
  EXPECT_TRUE(isEventStream("Text/Event-Stream; charset=utf-8"));
  EXPECT_FALSE(isEventStream("application/json"));
  EXPECT_FALSE(isEventStream("text/event-streams"));
  EXPECT_FALSE(isEventStream(""));
}

}  // namespace
}  // namespace mcpclient
