// Whole-program tests of the Windows program's console and streams under Wine, beside the Linux
// program: the same bytes on its output, words outside ASCII reaching the service as UTF-8, an
// --input file behind a byte-order mark read as its text, and a key with letters outside ASCII
// typed at the hidden prompt of its console. And its connection to the service: a keyed call
// whose connection drops repeated once, a certificate that no trusted authority signed refused
// before any request, one the user's Windows root store trusts accepted, and the libraries that
// read that store taken from the system folder only.
//
// Skipped unless the build names the Windows program (TESSOLVANE_WINDOWS_EXE).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/testing/terminal.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/testing/raw_server.hpp"
#include "tests/standin/standin.hpp"
#include "tests/windows/program_fixture.hpp"

namespace windows_program_test {

using mcpclient::testing::RawReply;
using mcpclient::testing::RawRequest;
using mcpclient::testing::RawServer;

TEST_F(WindowsProgramTest, PrintsTheSameBytesAsTheLinuxProgram) {
  // The result page's title and query hold non-ASCII text, printed as it came.
  std::vector<standin::CatalogueTool> catalogue = standin::demoCatalogue();
  for (auto& tool : catalogue) {
    if (tool.name != "google_serp_scrape") continue;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"Running shoes for every distance",
                                              "Laufschuhe für jede Distanz – ab 100 € ✓"},
          {R"("query":"running shoes")", R"("query":"laufschuhe für über 100 €")"}}) {
      for (size_t at; (at = tool.answer.body.find(from)) != std::string::npos;) {
        tool.answer.body.replace(at, from.size(), to);
      }
    }
  }
  standin::Server service;
  service.setCatalogue(catalogue);
  standin::addDemoRoutes(service);
  const std::vector<std::string> words[] = {
      {"serp", "running shoes", "--country", "GB", "--json"},
      {"serp", "running shoes", "--country", "GB", "--json=false"},
      {"serp", "laufschuhe für über 100 €", "--country", "DE", "--json=false"},
      {"suggest", "running shoes", "--country", "GB", "--json=false"},
      {"tools", "--json=false"},
      {"serp", "running shoes", "--country", "XX", "--json=false"},
      {"call", "no_such_tool", "--json"},
  };
  bool printedNonASCII = false;
  for (const auto& w : words) {
    std::string trace;
    for (const std::string& word : w) trace += word + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> args = w;
    args.insert(args.end(), {"--base-url", service.url(), "--api-key", "k"});
    const Outcome linux = runLinux(args, linuxConfig());
    const Outcome windows = runWindows(args, windowsConfig());
    ASSERT_FALSE(linux.out.empty() && linux.err.empty());
    EXPECT_EQ(windows.code, linux.code);
    EXPECT_EQ(windows.out, linux.out);
    EXPECT_EQ(windows.err, linux.err);
    EXPECT_EQ(windows.out.find('\r'), std::string::npos);
    EXPECT_EQ(windows.err.find('\r'), std::string::npos);
    printedNonASCII |= linux.out.find("Distanz – ab 100 € ✓") != std::string::npos;
  }
  EXPECT_TRUE(printedNonASCII);
}

TEST_F(WindowsProgramTest, NonASCIIWordsReachTheServiceAsUTF8) {
  standin::Server service;
  service.setCatalogue({{"keyword_research", "", R"({"type":"object","properties":{}})",
                         Answer::toolJSON(R"({"status":"ok"})")}});
  for (const std::string seed : {"über", "café", "日本語 キーワード"}) {
    SCOPED_TRACE(seed);
    service.clearRequests();
    const Outcome o =
        runWindows({"keywords", seed, "--base-url", service.url(), "--api-key", "k", "--json"},
                   windowsConfig());
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    const auto calls = service.calls("tools/call");
    ASSERT_EQ(calls.size(), 1u) << o.err;
    auto doc = json::parse(calls[0].body);
    ASSERT_TRUE(doc.ok()) << calls[0].body;
    const json::Value* sent = doc->get("params")->get("arguments")->get("seed");
    ASSERT_NE(sent, nullptr) << calls[0].body;
    EXPECT_EQ(sent->text(), seed);
    EXPECT_EQ(calls[0].body.find("\xEF\xBF\xBD"), std::string::npos) << calls[0].body;
    EXPECT_EQ(calls[0].body.find("\\ufffd"), std::string::npos) << calls[0].body;
  }
}

TEST_F(WindowsProgramTest, InputFileBehindAByteOrderMarkIsItsText) {
  standin::Server service;
  service.setCatalogue({{"keyword_research", "", R"({"type":"object","properties":{}})",
                         Answer::toolJSON(R"({"status":"ok"})")}});
  const std::string object = "{\"seed\": \"über café\", \"limit\": 10}\r\n";
  const struct {
    std::string name, bytes;
  } cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + object},
      {"UTF-16LE with a byte-order mark",
       base::encodeMarkedText(object, base::TextEncoding::utf16LE)},
  };
  const std::string file = dir + "/args.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    writeFile(file, c.bytes);
    const Outcome o = runWindows({"call", "keyword_research", "--input", windowsPath(file),
                                  "--base-url", service.url(), "--api-key", "k", "--json"},
                                 windowsConfig());
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    const auto calls = service.calls("tools/call");
    ASSERT_EQ(calls.size(), 1u) << o.out << o.err;
    auto doc = json::parse(calls[0].body);
    ASSERT_TRUE(doc.ok()) << calls[0].body;
    json::Value args = *doc->get("params")->get("arguments");
    args.erase("idempotency_key");
    EXPECT_EQ(json::write(args), R"({"limit":10,"seed":"über café"})");
  }
}

TEST_F(WindowsProgramTest, TheHiddenPromptReadsLettersOutsideASCIIFromTheConsole) {
  // Letters of the ANSI and OEM code pages and beyond them, and one character outside the
  // Basic Multilingual Plane (a surrogate pair, which reaches the program one half at a time).
  const std::string key = "clé-ü-Жж-\U0001D11E-k";
  const struct {
    std::string name, typed;
    int code;
  } cases[] = {
      {"a key", key + "\r", 0},
      {"Ctrl-C, which ends the wait for the key", "\x03", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(configDir + "/credentials.json");
    standin::Server service;
    standin::addDemoRoutes(service);
    std::vector<std::string> vars = wineVars();
    vars.push_back("TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir));
    int terminal = -1;
    const pid_t pid = tessolvane::testing::startOnTerminal(
        wine, {windowsExe, "login", "--api-key", "--base-url", service.url()}, vars, &terminal);
    ASSERT_GT(pid, 0);
    // Wine's console takes the terminal out of line mode once the program reads from it: typed
    // earlier, the terminal itself would echo the key and turn its carriage return into a line
    // feed.
    std::string shown;
    bool prompted = tessolvane::testing::readUntil(terminal, shown, "Tessolvane API key:", 30s);
    const auto until = std::chrono::steady_clock::now() + 30s;
    termios mode{};
    while (prompted && ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) != 0) {
      tessolvane::testing::readTerminal(terminal, shown, 10);
      prompted = std::chrono::steady_clock::now() < until;
    }
    if (prompted) {
      EXPECT_EQ(::write(terminal, c.typed.data(), c.typed.size()),
                static_cast<ssize_t>(c.typed.size()));
    }
    const std::optional<int> status = tessolvane::testing::finish(pid, terminal, shown, kRunLimit);
    ::close(terminal);
    ASSERT_TRUE(prompted) << shown;
    ASSERT_TRUE(status.has_value()) << shown;
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, c.code) << shown;
    std::vector<std::string> sent;
    for (const auto& r : service.requests()) sent.push_back(r.header("X-API-Key"));
    const std::string saved = readFile(configDir + "/credentials.json");
    if (c.code != 0) {
      EXPECT_NE(shown.find("canceled"), std::string::npos) << shown;
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(saved, "");
      continue;
    }
    ASSERT_FALSE(sent.empty()) << shown;
    EXPECT_EQ(sent.front(), key);
    EXPECT_NE(saved.find("\"" + key + "\""), std::string::npos) << saved;
  }
}

// ---- The connection to the service ---------------------------------------------------------

namespace {

// The service's answers for the lost-connection case: the catalogue, and the tools' answers from
// the test's queues.
RawReply rawAnswer(mcpclient::testing::ReplyQueues& scripts, const RawRequest& r) {
  const mcpclient::testing::RPCRequest rpc = mcpclient::testing::rpcRequestOf(r);
  RawReply reply = RawReply::json(R"({"error":"not found"})", 404);
  if (r.method == "POST" && r.target == "/mcp") {
    const std::string& method = rpc.method;
    const std::string result = R"({"jsonrpc":"2.0","id":@ID@,"result":)";
    if (method == "initialize") {
      reply = RawReply::json(
          result + R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"s","version":"1"}}})");
    } else if (method == "tools/list") {
      reply = RawReply::json(result + R"({"tools":[
        {"name":"google_index_check","description":"Check whether URLs are indexed.",
         "inputSchema":{"type":"object","properties":{"urls":{"type":"array",
         "items":{"type":"string"}},"idempotency_key":{"type":"string"}}}}]}})");
    } else if (method == "tools/call") {
      reply = scripts.next("tools/call").value_or(RawReply::json("{}", 500));
    } else if (!rpc.valid || method.empty()) {
      reply = RawReply::json("{}", 400);
    } else {
      reply = RawReply::json("", 202);
    }
  }
  return mcpclient::testing::withID(std::move(reply), rpc.id);
}

std::string sentKey(const RawRequest& r) {
  return mcpclient::testing::rpcRequestOf(r).idempotencyKey;
}

}  // namespace

TEST_F(WindowsProgramTest, KeyedCallWhoseConnectionDropsIsRepeatedOnce) {
  mcpclient::testing::ReplyQueues scripts;
  scripts.set("tools/call",
              {RawReply::close(), RawReply::json(R"({"jsonrpc":"2.0","id":@ID@,"result":)"
                                                 R"({"content":[],"structuredContent":{}}})")});
  RawServer service([&](const RawRequest& r) { return rawAnswer(scripts, r); });
  const Outcome o =
      runWindows({"call", "google_index_check", "urls=u", "--json"},
                 {"TESSOLVANE_BASE_URL=" + service.url(), "TESSOLVANE_API_KEY=test-key",
                  "TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir)});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  std::vector<RawRequest> calls;
  for (const auto& r : service.requests()) {
    if (r.body.find(R"("method":"tools/call")") != std::string::npos) calls.push_back(r);
  }
  ASSERT_EQ(calls.size(), 2u) << o.err;
  EXPECT_EQ(sentKey(calls[0]).size(), 28u) << calls[0].body;
  EXPECT_EQ(sentKey(calls[0]), sentKey(calls[1]));
  EXPECT_EQ(count(o.err,
                  "connection lost; retrying once with the same idempotency key (no credit is "
                  "charged twice)\n"),
            1u)
      << o.err;
}

TEST_F(WindowsProgramTest, SelfSignedServiceIsRefusedBeforeAnyRequest) {
  const struct {
    std::string name;
    bool windows;
  } cases[] = {{"Linux program", false}, {"Windows program", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfSignedServer service;
    const std::vector<std::string> words{"--base-url", service.url(), "--api-key",
                                         "SECRET",     "whoami",      "--json"};
    const Outcome o =
        c.windows ? runWindows(words, windowsConfig()) : runLinux(words, linuxConfig());
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    auto report = json::parse(o.out);
    ASSERT_TRUE(report.ok()) << o.out << o.err;
    const json::Value* error = report->get("error");
    ASSERT_NE(error, nullptr) << o.out;
    EXPECT_EQ(error->get("type")->text(), "network_error");
    EXPECT_TRUE(
        error->get("message")->text().ends_with("SSL certificate problem: self-signed certificate"))
        << error->get("message")->text();
    EXPECT_GT(service.connections(), 0) << o.out << o.err;
    const std::string received = service.received();
    EXPECT_EQ(received, "") << "handshakes: " << service.handshakes();
    EXPECT_EQ(received.find("SECRET"), std::string::npos);
    EXPECT_EQ(received.find("X-API-Key"), std::string::npos);
  }
}

TEST_F(WindowsProgramTest, ACertificateTheUsersRootStoreTrustsIsAccepted) {
  // A company's own root, as Windows keeps it: in the user's trusted root store.
  SelfSignedServer service(
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}");
  const TrustedRoot trusted(*this, service);
  ASSERT_TRUE(trusted.added());

  const Outcome o = runWindows(
      {"--base-url", service.url(), "--api-key", "SECRET", "whoami", "--json"}, windowsConfig());
  // The handshake passed and the request arrived; the service's refusal is the answer.
  EXPECT_EQ(o.code, 3) << o.out << o.err;
  EXPECT_EQ(service.handshakes(), service.connections());
  const std::string received = service.received();
  EXPECT_TRUE(received.starts_with("POST /mcp HTTP/1.1\r\n")) << received;
  EXPECT_NE(received.find("X-API-Key: SECRET\r\n"), std::string::npos) << received;
}

TEST_F(SystemFolderTest, LibrariesThatAreNotKnownDLLsComeFromTheSystemFolder) {
  // A copy of the program in a download folder, beside stand-ins of the two libraries it links
  // that Windows does not keep to the system folder.
  const std::string downloads = dir + "/Downloads", exe = downloads + "/tessolvane.exe";
  const std::vector<std::string> standIns = {downloads + "/CRYPT32.dll", downloads + "/bcrypt.dll"};
  copyTo(windowsExe, {exe});
  copyTo(builtWithTests(markLibrary), standIns);
  const std::string loader = dir + "/loader/" + leaveMark;
  copyTo(builtWithTests(leaveMark), {loader});
  ASSERT_NO_FATAL_FAILURE(expectStandInsMark(loader, standIns, {nativeFirst}));

  // An HTTPS service whose certificate the user's root store trusts: the program reads the store
  // through crypt32, and the handshake passes only when it read it.
  SelfSignedServer service(
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}");
  const TrustedRoot trusted(*this, service);
  ASSERT_TRUE(trusted.added());

  std::vector<std::string> vars = windowsConfig();
  vars.push_back(nativeFirst);
  const Outcome o =
      runWine({exe, "--base-url", service.url(), "--api-key", "SECRET", "whoami", "--json"}, vars);
  EXPECT_EQ(o.code, 3) << o.out << o.err;
  EXPECT_EQ(service.handshakes(), service.connections());
  EXPECT_TRUE(service.received().starts_with("POST /mcp HTTP/1.1\r\n")) << service.received();
  for (const std::string& standIn : standIns) {
    EXPECT_FALSE(std::filesystem::exists(standIn + ".loaded")) << standIn << " was loaded";
  }
}

}  // namespace windows_program_test
