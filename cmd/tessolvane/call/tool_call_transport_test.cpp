// Whole-program tests of `call` against the transport as standard MCP servers speak it: the
// Accept header, answers as event streams, session ids, and schemas open to further arguments.
#include <gtest/gtest.h>

#include <string>

#include "cmd/tessolvane/call/tool_call_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// A single `call` run makes three requests, in the order tools/list, initialize, tools/call, so
// the loop covers the handshake as well as the call itself. The ASSERT on the count keeps the loop
// from passing on an empty list.
TEST_F(CallTest, EveryRequestAcceptsJSONAndEventStreams) {
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  ASSERT_EQ(o.code, 0) << o.out;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Accept"), "application/json, text/event-stream") << r.rpcMethod;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.rpcMethod;
  }
}

TEST_F(CallTest, EventStreamAnswers) {
  // This text is JSON only once @ID@ has been replaced by the id of the request being answered;
  // the case with a literal 77 uses an id that does not match. The number is written 1.50 so that
  // the comparison with `data` also shows that its trailing zero survives.
  const std::string response =
      R"(data: {"jsonrpc":"2.0","id":@ID@,"result":{"structuredContent":{"n":1.50},)"
      R"("content":[]}})"
      "\n\n";
  // 33 << 20 is 34603008 bytes, one MiB above the cap of 33554432 (32 << 20) named in the error
  // message.
  const std::string huge(33 << 20, 'x');
  // An event ends at a blank line. The stream cut inside the response event therefore fails
  // although its JSON is complete, because only one line end follows the data line. In the split
  // case the data lines are joined before parsing, and lines may end in CRLF. The two cases with
  // `huge` differ only in order: padding counts against the cap before the response, but not after
  // it.
  struct Case {
    std::string name, events;
    bool hold;
    // An error the server reports in a JSON-RPC response gives 2, while a stream that yields no
    // usable response gives 1.
    int exit;
    std::string data;     // compact, on success
    std::string message;  // on failure
  } cases[] = {
      {"a notification, a server request and a comment before the response",
       "event: message\n"
       R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})"
       "\n\n: keep-alive\n\n"
       R"(data: {"jsonrpc":"2.0","id":@ID@,"method":"ping"})"
       "\n\nevent: message\n" +
           response,
       false, 0, R"({"n":1.50})", ""},
      {"the response split over several data lines",
       "data: {\"jsonrpc\":\"2.0\",\r\ndata: \"id\":@ID@,\r\n"
       "data: \"result\":{\"structuredContent\":[1,\r\ndata: 2]}}\r\n\r\n",
       false, 0, "[1,2]", ""},
      {"a response that carries a JSON-RPC error",
       R"(data: {"jsonrpc":"2.0","id":@ID@,"error":{"code":-32602,"message":"bad input"}})"
       "\n\n",
       false, 2, "", "bad input"},
      {"a stream cut before the response",
       R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{}})"
       "\n\n",
       false, 1, "", "Tessolvane MCP endpoint returned invalid JSON"},
      {"a stream cut inside the response event",
       R"(data: {"jsonrpc":"2.0","id":@ID@,"result":{}})"
       "\n",
       false, 1, "", "Tessolvane MCP endpoint returned invalid JSON"},
      {"the response to another request only",
       R"(data: {"jsonrpc":"2.0","id":77,"result":{}})"
       "\n\n",
       false, 1, "", "Tessolvane MCP endpoint returned invalid JSON"},
      {"a stream over the cap before the response", ": " + huge + "\n\n" + response, false, 1, "",
       "Tessolvane response exceeded 33554432 bytes"},
      {"the response within the cap, more after it", response + ": " + huge + "\n\n", false, 0,
       R"({"n":1.50})", ""},
      {"a stream kept open after the response", response, true, 0, R"({"n":1.50})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the previous case, so that the count at the end of the loop body
    // covers this case alone.
    server.clearRequests();
    Answer answer = Answer::eventStream(c.events);
    answer.hold = c.hold;
    answerWith("account_info", answer);
    // A stream that is read to its end would run into the time-out here.
    Outcome o = call({"call", "account_info", "--json", "--timeout", "20s"}, false);
    EXPECT_EQ(o.code, c.exit) << o.out << o.err;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    if (c.exit == 0) {
      ASSERT_NE(doc->get("data"), nullptr) << o.out;
      EXPECT_EQ(json::write(*doc->get("data")), c.data);
    } else {
      EXPECT_EQ(doc->get("error")->get("message")->text(), c.message) << o.out;
    }
    // Holds for the failing cases too: a cut or oversized stream must not lead to a second
    // tools/call.
    EXPECT_EQ(server.calls("tools/call").size(), 1u);
  }
}

TEST_F(CallTest, StreamWithoutTheResponseEndsAtTheTimeout) {
  // The stream carries only a comment and then stays open, so neither a response nor an end of
  // stream can finish the call before the one-second limit.
  Answer answer = Answer::eventStream(": waiting\n\n");
  answer.hold = true;
  answerWith("account_info", answer);
  Outcome o = call({"call", "account_info", "--json", "--timeout", "1s"}, false);
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("error")->get("type")->text(), "timeout") << o.out;
}

TEST_F(CallTest, SessionIdIsSentBack) {
  Answer init = Answer::result(R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"s",)"
                               R"("version":"1"}})");
  init.headers = {{"Mcp-Session-Id", "sess-Z9.1"}};
  server.onMethod("initialize", init);
  // The next run's answer: a value that is not visible ASCII is not sent back.
  init.headers = {{"Mcp-Session-Id", "two words"}};
  // The two initialize answers are used in turn, one for each `call` below, which relies on every
  // run doing its own handshake. The space in "two words" is what makes the value unfit.
  server.onMethod("initialize", init);
  Outcome o = call({"call", "google_index_check", "urls=u", "--json"}, false);
  ASSERT_EQ(o.code, 0) << o.out;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Mcp-Session-Id"), "");  // tools/list, before the server named one
  EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), "");  // initialize
  EXPECT_EQ(reqs[2].header("Mcp-Session-Id"), "sess-Z9.1");
  EXPECT_EQ(reqs[2].rpcMethod, "tools/call");

  server.clearRequests();
  ASSERT_EQ(call({"call", "google_index_check", "urls=u", "--json"}, false).code, 0);
  // at(0) throws if no tools/call was sent, so a run that never reached the tool cannot pass as
  // one that left the header out.
  EXPECT_EQ(server.calls("tools/call").at(0).header("Mcp-Session-Id"), "");
}

// A schema without the member is treated as closed here, the same as `false`, although plain JSON
// Schema would let further properties through. A schema object counts as open, whatever it
// contains.
TEST_F(CallTest, AdditionalPropertiesOfTheSchema) {
  struct Case {
    std::string additional;  // raw JSON, empty: no member
    bool open;
  } cases[] = {
      {"true", true}, {"{}", true}, {R"({"type":"string"})", true}, {"false", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.additional);
    server.clearRequests();
    std::string schema = R"({"type":"object","properties":{"query":{"type":"string"}})";
    if (!c.additional.empty()) schema += R"(,"additionalProperties":)" + c.additional;
    // The closing brace is added here because `schema` was left open for the optional member. The
    // entry is popped again after use, so each pass offers one open_tool.
    catalogue.push_back({"open_tool", "Takes extra names.", schema + "}", toolAnswer("{}")});
    server.setCatalogue(catalogue);
    catalogue.pop_back();
    Outcome o = call({"call", "open_tool", "query=q", "colour=red", "--json"}, false);
    if (c.open) {
      EXPECT_EQ(o.code, 0) << o.out;
      ASSERT_EQ(server.calls("tools/call").size(), 1u);
      // The expected text has its keys in alphabetical order, not in the order typed on the
      // command line.
      EXPECT_EQ(json::write(sentArguments(server.calls("tools/call")[0])),
                R"({"colour":"red","query":"q"})");
      continue;
    }
    EXPECT_EQ(o.code, 2);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("error")->get("message")->text(),
              "open_tool does not accept the argument \"colour\"");
    // The unknown argument is refused from the schema alone, before any tools/call goes out.
    EXPECT_TRUE(server.calls("tools/call").empty());
  }
}

}  // namespace
}  // namespace tessolvane
