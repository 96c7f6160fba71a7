// The program against a small MCP server built with the official TypeScript SDK (server.mjs
// beside this file, run by Node): the catalogue and tool calls with JSON answers and with
// event-stream answers, and a whole browser sign-in against the SDK's authorization server.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// The build must define the macro as a string. The folder holds server.mjs and the node_modules
// that SetUpTestSuite looks into.
const std::string kInteropDir = TESSOLVANE_INTEROP_DIR;

// The first program of that name on PATH, or "".
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // Empty entries are passed over. "/a::/b" tries /a, skips the empty entry at 3, tries /b from 4,
  // and ends with start at 7, past the size of 6.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The Node process serving server.mjs. It ends by itself once its standard input closes.
class NodePeer {
 public:
  // Returns once the server has named its ports, or gives null with the reason in why.
  static std::unique_ptr<NodePeer> start(const std::string& node, std::string& why) {
    int in[2], out[2];
    // Close-on-exec keeps the pipes' original descriptors out of Node; the copies dup2 makes do
    // not carry the flag. If Node inherited in[1], it would hold its own input open and never see
    // it close.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      why = "cannot make pipes";
      return nullptr;
    }
    pid_t pid = ::fork();
    // Standard error stays inherited, so Node's complaints show in the test's output. _exit leaves
    // the child without running the parent's exit handlers or flushing its buffers a second time.
    if (pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      // server.mjs is named relative to this folder. When chdir or execl fails the child exits,
      // and the parent meets the end of its output below.
      if (::chdir(kInteropDir.c_str()) == 0) {
        ::execl(node.c_str(), node.c_str(), "server.mjs", static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed the child's ends by now. With out[1] still open here, a child that
    // died early would not show as the end of output, and the wait would last the full 30 seconds.
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      why = "cannot start node";
      return nullptr;
    }
    // From here the peer owns the process and both descriptors, so the early returns below close
    // and reap them through its destructor.
    auto peer = std::unique_ptr<NodePeer>(new NodePeer(pid, in[1], out[0]));
    // The first line names the ports; a cold start of Node takes well under a second.
    std::string line;
    // One deadline for the whole line, however many pieces it arrives in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{peer->stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = ::read(peer->stdout_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // Without a newline, find gives npos and substr keeps what was read, so a timeout or an early
    // exit ends in the parse failure here.
    auto ports = json::parse(line.substr(0, line.find('\n')));
    if (!ports.ok() || !ports->isObject()) {
      why = "server.mjs did not start (its errors are above)";
      return nullptr;
    }
    for (const char* mode : {"json", "stream", "oauth"}) {
      const json::Value* port = ports->get(mode);
      if (port == nullptr) {
        why = "server.mjs named no port for " + std::string(mode);
        return nullptr;
      }
      peer->origins_[mode] = "http://127.0.0.1:" + port->text();
    }
    return peer;
  }

  ~NodePeer() {
    ::close(stdin_);
    ::close(stdout_);
    // Closing its input above asks the server to end. It gets about two seconds (200 waits of 10
    // ms), then is killed and reaped so that no zombie stays.
    for (int i = 0; i < 200; ++i) {
      // 0 means still running; the pid (reaped) and -1 (nothing to wait for) both end the wait.
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // A mode that start did not fill in would get an empty string.
  const std::string& origin(const std::string& mode) { return origins_[mode]; }

 private:
  NodePeer(pid_t pid, int in, int out) : pid_(pid), stdin_(in), stdout_(out) {}
  pid_t pid_;
  // The parent's ends: writing to the server's input and reading its output.
  int stdin_, stdout_;
  std::map<std::string, std::string> origins_;
};

// One server process serves the whole suite. Missing Node skips the tests, while a missing SDK or
// a server that does not start fails them.
class InteropTest : public testing::ServiceTest {
 protected:
  static void SetUpTestSuite() {
    std::string node = onPath("node");
    if (node.empty()) node = onPath("nodejs");
    if (node.empty()) {
      skipReason = "Node.js is not installed (scripts/install-deps installs it)";
      return;
    }
    if (!std::filesystem::exists(kInteropDir + "/node_modules/@modelcontextprotocol/sdk")) {
      startError = "the MCP SDK is not installed in " + kInteropDir +
                   "/node_modules: run scripts/install-deps (it runs npm ci there)";
      return;
    }
    // The static pointer takes over ownership; TearDownTestSuite deletes it, which is harmless
    // when it is null.
    peer = NodePeer::start(node, startError).release();
  }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }

  void SetUp() override {
    // Both checks return before the base fixture is set up, and the test body then does not run.
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_NE(peer, nullptr) << startError;
    ServiceTest::SetUp();
  }

  // Runs a command against one of the peer's servers and reads its JSON output.
  Outcome against(const std::string& mode, const std::vector<std::string>& words) {
    // Stays in vars after this run, so later runs of the same test go to this server too.
    vars["TESSOLVANE_BASE_URL"] = peer->origin(mode);
    std::vector<std::string> all = words;
    all.push_back("--json");
    all.push_back("--timeout");
    all.push_back("20s");
    return run(all, "", false);
  }

  static json::Value parsed(const Outcome& o) {
    auto doc = json::parse(o.out);
    // EXPECT, since ASSERT needs a function returning void; after a failure the caller goes on
    // with an empty value.
    EXPECT_TRUE(doc.ok()) << o.out << o.err;
    return doc.ok() ? *doc : json::Value();
  }

  static inline NodePeer* peer = nullptr;
  static inline std::string skipReason, startError;
};

const char* const kAnswerForms[] = {"json", "stream"};

TEST_F(InteropTest, ToolsListsTheCatalogue) {
  vars["TESSOLVANE_API_KEY"] = "unused-by-this-server";
  for (const char* mode : kAnswerForms) {
    SCOPED_TRACE(mode);
    Outcome o = against(mode, {"tools"});
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    std::vector<std::string> names;
    json::Value doc = parsed(o);
    const json::Value* tools = doc.get("tools");
    ASSERT_NE(tools, nullptr) << o.out;
    for (const json::Value& t : tools->items()) names.push_back(t.get("name")->text());
    // Compared as a list, so the order counts as well.
    EXPECT_EQ(names, (std::vector<std::string>{"echo_args", "open_args", "always_fails"}));
  }
}

TEST_F(InteropTest, CallsWithArguments) {
  vars["TESSOLVANE_API_KEY"] = "unused-by-this-server";
  struct Case {
    std::vector<std::string> words;
    std::string data;
  } cases[] = {
      {{"call", "echo_args", "keyword=running shoes", "limit=3"},
       R"({"echoed":{"keyword":"running shoes","limit":3}})"},
      // An open schema ("additionalProperties": {}) takes names it does not list.
      {{"call", "open_args", "keyword=k", "colour=red"},
       R"({"echoed":{"keyword":"k","colour":"red"}})"},
  };
  for (const char* mode : kAnswerForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.words[1]);
      Outcome o = against(mode, c.words);
      ASSERT_EQ(o.code, 0) << o.out << o.err;
      json::Value doc = parsed(o);
      const json::Value* data = doc.get("data");
      ASSERT_NE(data, nullptr) << o.out;
      EXPECT_EQ(json::write(*data), c.data);
    }
  }
}

TEST_F(InteropTest, FailingTool) {
  vars["TESSOLVANE_API_KEY"] = "unused-by-this-server";
  for (const char* mode : kAnswerForms) {
    SCOPED_TRACE(mode);
    Outcome o = against(mode, {"call", "always_fails", "reason=broken on purpose"});
    // EXPECT lets the output still be compared; the same code stands in it as exit_code.
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(json::write(parsed(o)),
              R"({"error":{"type":"tool_error","message":"broken on purpose"},"exit_code":1,)"
              R"("ok":false,"tool":"always_fails"})");
  }
}

TEST_F(InteropTest, BrowserSignInThenACallWithTheToken) {
  const std::string origin = peer->origin("oauth");
  // The login below goes through run() directly, which against() does not prepare.
  vars["TESSOLVANE_BASE_URL"] = origin;

  // Without a token the server refuses the call.
  vars["TESSOLVANE_API_KEY"] = "not-a-token";
  Outcome refused = against("oauth", {"call", "echo_args", "keyword=k"});
  EXPECT_EQ(refused.code, 3) << refused.out << refused.err;
  // With the refused key gone, the last call has to rely on what the sign-in saved.
  vars.erase("TESSOLVANE_API_KEY");

  // The test plays the browser: it opens the printed address at the SDK's authorization
  // endpoint, which redirects to the loopback callback, and follows that redirect.
  auto errBuf = std::make_shared<testing::SharedBuf>();
  auto errStream = std::make_shared<std::ostream>(errBuf.get());
  // Started before the login, which waits for the callback this thread delivers. A failed ASSERT
  // in here leaves just the lambda.
  std::thread browser([&] {
    // The closing newline keeps an address that is still being written from matching half way.
    const std::regex address(R"(\n  (http://\S+/authorize\?\S+)\n)");
    // Looks for about ten seconds, 1000 times 10 ms.
    for (int i = 0; i < 1000; ++i) {
      std::smatch m;
      const std::string text = errBuf->str();
      if (std::regex_search(text, m, address)) {
        auto authorize = base::parseURL(m[1].str());
        ASSERT_TRUE(authorize.ok());
        httplib::Client as(origin);
        auto approved = as.Get(authorize->path + "?" + authorize->rawQuery);
        ASSERT_TRUE(approved) << "no answer from the authorization endpoint";
        // The client does not follow redirects by default, so the callback address can be read
        // from the answer.
        ASSERT_EQ(approved->status, 302) << approved->body;
        auto callback = base::parseURL(approved->get_header_value("Location"));
        ASSERT_TRUE(callback.ok());
        httplib::Client loopback(callback->scheme + "://" + callback->host);
        auto done = loopback.Get(callback->path + "?" + callback->rawQuery);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no sign-in address printed";
  });
  // Sends the program's error output to the shared buffer, where the browser thread finds the
  // address while the login is still running.
  Outcome login =
      run({"login", "--no-browser"}, "", true, [&](env& e) { e.err = errStream.get(); });
  // Joined before the first ASSERT: returning with the thread still joinable would terminate the
  // whole test program.
  browser.join();
  ASSERT_EQ(login.code, 0) << errBuf->str();
  EXPECT_EQ(login.out, "Signed in to " + origin + ".\n");
  const std::string saved = readCredentials();
  EXPECT_NE(saved.find(R"("auth_type":"oauth")"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("client_secret"), std::string::npos) << saved;

  // The server that answered the bad token with exit code 3 now takes the same tool call.
  Outcome call = against("oauth", {"call", "echo_args", "keyword=signed in"});
  ASSERT_EQ(call.code, 0) << call.out << call.err;
  json::Value doc = parsed(call);
  ASSERT_NE(doc.get("data"), nullptr) << call.out;
  EXPECT_EQ(json::write(*doc.get("data")), R"({"echoed":{"keyword":"signed in"}})");
}

}  // namespace
}  // namespace tessolvane
