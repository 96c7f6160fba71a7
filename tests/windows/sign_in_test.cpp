// Whole-program tests of the Windows program's sign-in under Wine, against loopback stand-ins of
// the service that this test serves on Linux: a piped API key saved under %APPDATA%, a browser
// sign-in through the loopback callback, opened by the system folder's rundll32.exe whatever lies
// beside the program or in the current folder, and a token's expiry shown in the local zone as on
// Linux. And files that other programs hold open: a refresh, a new key, logout and setup mcp wait
// for a hold of a moment on credentials.json or Cursor's mcp.json and keep a server the holder
// added; a hold that outlasts the wait is named once, leaves the file as it was and, for logout
// and uninstall --purge, says what became of the sign-in; a refreshed sign-in is saved through
// Ctrl-C; and many processes share one sign-in while it is refreshed.
//
// Skipped unless the build names the Windows program (TESSOLVANE_WINDOWS_EXE).
#include "cmd/tessolvane/testing/sign_in.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/tessolvane/testing/json_field.hpp"
#include "cmd/tessolvane/testing/terminal.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"
#include "tests/windows/program_fixture.hpp"

namespace windows_program_test {

using tessolvane::testing::textOf;

TEST_F(WindowsProgramTest, APIKeyFromAPipeIsSavedUnderAppData) {
  standin::Server service;
  service.setCatalogue(standin::demoCatalogue());
  const struct {
    std::string name, input, folder;
  } cases[] = {
      {"LF", "piped-key-1\n", "AppData-LF"},
      {"CR LF, as cmd's echo writes it", "piped-key-1 \r\n", "AppData-CRLF"},
      // A user name outside ASCII, in no code page but Unicode.
      {"a folder named in Unicode", "piped-key-1\n", "AppData-Zoë-Łódź-東京"},
      // A file that Out-File -Encoding utf8 wrote, and one that PowerShell 5.1's `>` wrote.
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFpiped-key-1\r\n", "AppData-UTF8"},
      {"UTF-16LE with a byte-order mark",
       base::encodeMarkedText("piped-key-1\r\n", base::TextEncoding::utf16LE), "AppData-UTF16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    const std::string appData = dir + "/" + c.folder;
    std::filesystem::create_directories(appData);
    // APPDATA comes from the prefix's registry, so it is set for one run by the interpreter.
    const Outcome o =
        runWine({"cmd", "/c",
                 "set APPDATA=" + windowsPath(appData) + "&& " + windowsPath(windowsExe) +
                     " login --api-key --json=false --base-url " + service.url()},
                {}, c.input);
    // `wine cmd` runs the interpreter; the program is its child.
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "Saved API key for " + service.url() + " (" +
                         std::to_string(standin::demoCatalogue().size()) + " tools available).\n");
    const std::string file = appData + "/tessolvane/credentials.json";
    EXPECT_EQ(o.err, "Checking the API key with " + service.url() +
                         " ...\nCredentials: " + windowsPath(file) + "\nNext: tessolvane tools\n");
    const std::string saved = readFile(file);
    EXPECT_EQ(saved.rfind(R"({"version":1,"auth_type":"api_key","base_url":")" + service.url() +
                              R"(","api_key":"piped-key-1","saved_at":")",
                          0),
              0u)
        << saved;
    ASSERT_EQ(service.calls("tools/list").size(), 1u);
    EXPECT_EQ(service.calls("tools/list")[0].header("X-API-Key"), "piped-key-1");
  }
}

TEST_F(WindowsProgramTest, BrowserSignInCompletesThroughTheLoopbackCallback) {
  standin::Server service;
  tessolvane::testing::answerSignInDiscovery(service);
  service.on("POST", "/token",
             Answer::http(200, R"({"access_token":"new-at","refresh_token":"new-rt",)"
                               R"("token_type":"Bearer","expires_in":3600})"));
  // The configuration folder as a Windows path and as the Unix path Wine maps to the same place.
  // The program joins the file's name to the folder as it was given.
  const struct {
    std::string name, configDir, reported;
  } cases[] = {
      {"Z: path", windowsPath(configDir), windowsPath(configDir) + "\\credentials.json"},
      {"Unix path", configDir, configDir + "\\credentials.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(configDir + "/credentials.json");
    BrowserPlayer browser;
    const Outcome o =
        runWindows({"login", "--base-url", service.url()},
                   {"TESSOLVANE_CONFIG_DIR=" + c.configDir, "WINEDEBUG=-all,trace+process"}, "",
                   browser.watcher());
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_TRUE(browser.followed()) << browser.answer() << "\n" << o.err;
    EXPECT_TRUE(
        std::regex_match(browser.redirect(), std::regex(R"(http://127\.0\.0\.1:\d+/callback)")))
        << browser.redirect();
    // The browser was opened with the address (whatever Wine's opener then did).
    const std::vector<Started> started = startedCommandLines(o.err);
    ASSERT_FALSE(started.empty()) << o.err;
    const std::string opener = "rundll32 url.dll,FileProtocolHandler " + browser.address();
    if (started[0].cut) {
      EXPECT_TRUE(started[0].line.size() > 100 && opener.starts_with(started[0].line))
          << started[0].line;
    } else {
      EXPECT_EQ(started[0].line, opener);
    }
    auto report = json::parse(o.out);
    ASSERT_TRUE(report.ok()) << o.out;
    EXPECT_EQ(json::write(*report->get("ok")), "true");
    EXPECT_EQ(report->get("auth_method")->text(), "oauth");
    EXPECT_EQ(report->get("base_url")->text(), service.url());
    EXPECT_EQ(report->get("credentials_path")->text(), c.reported);
    const std::string saved = readFile(configDir + "/credentials.json");
    EXPECT_NE(saved.find(R"("auth_type":"oauth")"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("access_token":"new-at","refresh_token":"new-rt")"), std::string::npos)
        << saved;
    int tokens = 0;
    for (const auto& r : service.requests()) tokens += r.path == "/token";
    EXPECT_EQ(tokens, 1);
    service.clearRequests();
  }
}

TEST_F(SystemFolderTest, TheURLOpenerIsTheSystemFoldersRundll32) {
  standin::Server service;
  tessolvane::testing::answerSignInDiscovery(service);
  service.on("POST", "/token",
             Answer::http(200, R"({"access_token":"new-at","refresh_token":"new-rt",)"
                               R"("token_type":"Bearer","expires_in":3600})"));
  // The user signs in from a cloned repository that holds a rundll32.exe, or runs a copy of the
  // program that lies in a download folder beside one.
  const std::string repository = dir + "/repository", downloads = dir + "/Downloads";
  std::filesystem::create_directories(repository);
  copyTo(windowsExe, {downloads + "/tessolvane.exe"});
  const struct {
    std::string name, program, standIn;
  } cases[] = {
      {"in the current folder", windowsExe, repository + "/rundll32.exe"},
      {"beside the program", downloads + "/tessolvane.exe", downloads + "/rundll32.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(configDir + "/credentials.json");
    copyTo(builtWithTests(leaveMark), {c.standIn});
    ASSERT_NO_FATAL_FAILURE(expectStandInsMark(c.standIn));

    BrowserPlayer browser;
    const Outcome o =
        runWine({"cmd", "/c",
                 "cd /d " + windowsPath(repository) + "&& " + windowsPath(c.program) +
                     " login --base-url " + service.url()},
                {"TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir), "WINEDEBUG=-all,trace+process"},
                "", browser.watcher());
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_TRUE(browser.followed()) << o.err;
    auto report = json::parse(o.out);
    ASSERT_TRUE(report.ok()) << o.out << o.err;
    EXPECT_EQ(json::write(*report->get("ok")), "true");
    EXPECT_NE(readFile(configDir + "/credentials.json").find(R"("access_token":"new-at")"),
              std::string::npos);

    // The opener was started with the address, by the full path of the system folder's
    // rundll32.exe (Wine's trace writes each backslash twice).
    const std::regex opener(R"re(CreateProcessInternalW app (\S+) cmdline )re"
                            R"re(L"rundll32 url\.dll,FileProtocolHandler http://)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m, opener)) << o.err;
    EXPECT_TRUE(std::regex_match(
        m[1].str(),
        std::regex(R"(L"C:\\\\windows\\\\system32\\\\rundll32\.exe")", std::regex::icase)))
        << m[1].str();
    EXPECT_FALSE(appears(c.standIn + ".ran", 2s)) << c.standIn << " ran";
    std::filesystem::remove(c.standIn);
  }
}

TEST_F(WindowsProgramTest, TheTokenExpiryShowsInTheLocalZoneAsOnLinux) {
  standin::Server service;
  standin::addDemoRoutes(service);
  const struct {
    const char* tz;
    const char* expiry;
    const char* shown;
  } cases[] = {
      {"Europe/Paris", "2030-01-15T12:00:00Z", "2030-01-15 13:00 CET"},
      {"Europe/Paris", "2030-07-15T12:00:00Z", "2030-07-15 14:00 CEST"},
      {"America/Los_Angeles", "2030-01-15T12:00:00Z", "2030-01-15 04:00 PST"},
      {"America/Los_Angeles", "2030-07-15T12:00:00Z", "2030-07-15 05:00 PDT"},
      {"Asia/Tokyo", "2030-07-15T12:00:00Z", "2030-07-15 21:00 JST"},
      // No abbreviation in common use: the offset.
      {"Asia/Kathmandu", "2030-07-15T12:00:00Z", "2030-07-15 17:45 +0545"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.expiry);
    const std::string base = service.url();
    writeFile(configDir + "/credentials.json",
              R"({"version":1,"auth_type":"oauth","base_url":")" + base +
                  R"(","oauth":{"mcp_url":")" + base + R"(/mcp","client_id":"cid",)" +
                  R"("token_endpoint":")" + base + R"(/token",)" +
                  R"("access_token":"at","refresh_token":"rt","expires_at":")" + c.expiry +
                  R"("},"saved_at":"2026-12-01T00:00:00Z"})"
                  "\n");
    ::chmod((configDir + "/credentials.json").c_str(), 0600);
    const std::string tz = std::string("TZ=") + c.tz;
    std::vector<std::string> linuxVars = linuxConfig(), windowsVars = windowsConfig();
    linuxVars.push_back(tz);
    windowsVars.push_back(tz);
    const Outcome linux = runLinux({"whoami", "--json=false"}, linuxVars);
    const Outcome windows = runWindows({"whoami", "--json=false"}, windowsVars);
    const std::string line =
        std::string("Token:      access token valid until ") + c.shown + " (refreshes";
    EXPECT_NE(linux.out.find(line), std::string::npos) << linux.out << linux.err;
    EXPECT_NE(windows.out.find(line), std::string::npos) << windows.out << windows.err;
  }
}

// ---- Files that other programs hold open ---------------------------------------------------
// Windows refuses to replace a file that any other process has open, and to open one that its
// holder shares with nobody. Virus scanners, backup tools, editors and other copies of the
// program hold files for a moment all the time; the program waits for them to let go.

TEST_F(HeldFileTest, AFileHeldForAMomentIsWaitedFor) {
  const std::string credentials = configDir + "/credentials.json";
  const std::string profile = dir + "/profile";
  const std::string cursor = profile + "/.cursor/mcp.json";
  // A scanner or a backup tool reads without sharing writes; an indexer, or another copy of the
  // program, shares everything; some programs share nothing.
  for (const std::string share : {"r", "rwd", "none"}) {
    SCOPED_TRACE("sharing " + share);

    // A refresh: the service spends the saved refresh token and sends a new one, which must
    // reach the file.
    writeFile(credentials, expiredSignIn(service.url(), "rt-1"));
    service.clearRequests();
    {
      Hold h;
      hold(h, credentials, share, 2000);
      const Outcome o = runWindows({"tools", "--json"}, windowsConfig());
      EXPECT_EQ(o.code, 0) << o.out << o.err;
      h.release();
    }
    EXPECT_EQ(tokenRequests(), 1u);
    for (const auto& r : service.requests()) {
      if (r.path == "/token") {
        EXPECT_EQ(formValue(r.body, "refresh_token"), "rt-1");
      }
    }
    EXPECT_NE(readFile(credentials).find(R"("access_token":"at-2","refresh_token":"rt-2")"),
              std::string::npos)
        << readFile(credentials);
    // The next run uses the saved token: no refresh, no spent token.
    service.clearRequests();
    const Outcome next = runWindows({"tools", "--json"}, windowsConfig());
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_EQ(tokenRequests(), 0u);
    ASSERT_FALSE(service.calls("tools/list").empty());
    EXPECT_EQ(service.calls("tools/list")[0].header("Authorization"), "Bearer at-2");

    // An API key saved over the sign-in.
    {
      Hold h;
      hold(h, credentials, share, 2000);
      const Outcome o =
          runWindows({"login", "--api-key", "--json=false", "--base-url", service.url()},
                     windowsConfig(), "key-" + share + "\n");
      EXPECT_EQ(o.code, 0) << o.out << o.err;
      h.release();
    }
    EXPECT_NE(readFile(credentials).find(R"("api_key":"key-)" + share + "\""), std::string::npos)
        << readFile(credentials);
    EXPECT_EQ(temporaries(configDir), std::vector<std::string>{});

    // Cursor's mcp.json: the entry is added beside the others.
    std::filesystem::create_directories(profile + "/.cursor");
    writeFile(cursor, R"({"mcpServers": {"other": {"url": "https://other.example/mcp"}}})"
                      "\n");
    {
      Hold h;
      hold(h, cursor, share, 2000);
      const Outcome o = runWithProfile(
          profile, "setup mcp --agent cursor --api-key-env --json --base-url " + service.url());
      EXPECT_EQ(o.code, 0) << o.out << o.err;
      h.release();
    }
    const std::string merged = readFile(cursor);
    EXPECT_NE(merged.find("https://other.example/mcp"), std::string::npos) << merged;
    EXPECT_NE(merged.find(service.url() + "/mcp"), std::string::npos) << merged;
    EXPECT_EQ(temporaries(profile + "/.cursor"), std::vector<std::string>{});
  }
}

TEST_F(HeldFileTest, AServerAddedToCursorsFileWhileItIsHeldIsKept) {
  // The program that holds mcp.json (Cursor itself, say) adds a server of its own while the
  // program waits to put its merged copy in place. That copy was made from the file as it was
  // before: it is made again from the file as the holder left it.
  const std::string profile = dir + "/profile";
  const std::string cursor = profile + "/.cursor/mcp.json";
  const std::string byHolder = dir + "/by-holder.json";
  std::filesystem::create_directories(profile + "/.cursor");
  writeFile(byHolder, R"({"mcpServers": {"other": {"url": "https://other.example/mcp"}, )"
                      R"("added": {"url": "https://added.example/mcp"}}})"
                      "\n");
  for (const std::string share : {"r", "rwd"}) {
    SCOPED_TRACE("sharing " + share);
    writeFile(cursor, R"({"mcpServers": {"other": {"url": "https://other.example/mcp"}}})"
                      "\n");
    Hold h;
    hold(h, cursor, share, 1500, byHolder);
    const Outcome o = runWithProfile(
        profile, "setup mcp --agent cursor --api-key-env --json --base-url " + service.url());
    h.release();
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out << o.err;
    EXPECT_EQ(textOf(doc->get("targets")->items().at(0), "status"), "added") << o.out;
    const std::string merged = readFile(cursor);
    const size_t other = merged.find("https://other.example/mcp");
    const size_t added = merged.find("https://added.example/mcp");
    const size_t own = merged.find(service.url() + "/mcp");
    EXPECT_NE(added, std::string::npos) << merged;
    EXPECT_NE(own, std::string::npos) << merged;
    EXPECT_TRUE(other < added && added < own) << merged;
    EXPECT_EQ(temporaries(profile + "/.cursor"), std::vector<std::string>{});
  }
}

TEST_F(HeldFileTest, ASkillFileThatStaysInUseIsNamedOnce) {
  const std::string profile = dir + "/profile";
  const std::string skill = profile + "/.agents/skills/tessolvane-cli/SKILL.md";
  std::filesystem::create_directories(profile + "/.agents/skills/tessolvane-cli");
  writeFile(skill, "my own skill\n");
  Hold h;
  hold(h, skill, "none", 30000);
  const Outcome o = runWithProfile(profile, "setup skills --agent agents --json=false");
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  const std::string shown = windowsPath(skill);
  EXPECT_NE(o.err.find("error: " + shown + " is in use: another program has it open"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find(shown), o.err.rfind(shown)) << o.err;
  EXPECT_EQ(readFile(skill), "my own skill\n");
}

TEST_F(HeldFileTest, AHoldLongerThanTheWaitFailsAndKeepsTheFile) {
  const std::string credentials = configDir + "/credentials.json";
  const std::string saved = expiredSignIn(service.url(), "rt-1");
  const std::string inUse = windowsPath(credentials) + " is in use: another program has it open";
  const struct {
    std::string name;
    std::vector<std::string> words;
    std::string input, alsoSays;
  } cases[] = {
      {"refresh", {"tools", "--json=false"}, "", "; the sign-in may need tessolvane login again"},
      {"login --api-key",
       {"login", "--api-key", "--json=false", "--base-url", service.url()},
       "new-key\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(credentials, saved);
    Hold h;
    hold(h, credentials, "r", 30000);
    const Outcome o = runWindows(c.words, windowsConfig(), c.input);
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    EXPECT_NE(o.err.find(inUse), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.alsoSays), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(".credentials-"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(credentials), saved);
    EXPECT_EQ(temporaries(configDir), std::vector<std::string>{});
  }
}

TEST_F(HeldFileTest, LoginWaitsOnceForAFileThatIsNotShared) {
  // login reads the saved record only to learn which sign-in a new one replaces, and goes on
  // without it when the file cannot be read: only the save waits for the holder.
  const std::string credentials = configDir + "/credentials.json";
  const std::string saved = expiredSignIn(service.url(), "rt-1");
  writeFile(credentials, saved);
  Hold h;
  hold(h, credentials, "none", 30000);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = runWindows({"login", "--api-key", "--json=false", "--base-url", service.url()},
                               windowsConfig(), "new-key\n");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  EXPECT_NE(o.err.find(windowsPath(credentials) + " is in use: another program has it open"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(readFile(credentials), saved);
  // One wait of five seconds and the program's start, where a wait for the read as well would
  // take ten.
  EXPECT_LT(took, 9s);
}

TEST_F(HeldFileTest, CtrlCWhileARefreshedSignInWaitsToBeSavedSavesItAllTheSame) {
  // The service spends rt-1 for rt-2 while a scanner holds credentials.json, and Ctrl-C comes
  // while the save waits for the scanner to let go: the service accepts nothing but rt-2 from
  // then on, so the save runs to its end, and the run then ends as Ctrl-C ends it.
  standin::Server rotating;
  rotating.setCatalogue(standin::demoCatalogue());
  const std::string credentials = configDir + "/credentials.json";
  writeFile(credentials, expiredSignIn(rotating.url(), "rt-1"));
  int terminal = -1;
  Hold h;
  std::thread ctrlC;
  Answer refreshed = Answer::http(200, R"({"access_token":"at-2","refresh_token":"rt-2",)"
                                       R"("token_type":"Bearer","expires_in":3600})");
  // The answer goes out once the scanner holds the file; Ctrl-C follows while the save waits.
  refreshed.onArrival = [&] {
    hold(h, credentials, "r", 3000);
    ctrlC = std::thread([&] {
      std::this_thread::sleep_for(700ms);
      EXPECT_EQ(::write(terminal, "\x03", 1), 1);
    });
  };
  rotating.on("POST", "/token", std::move(refreshed));
  std::vector<std::string> vars = wineVars();
  vars.push_back("TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir));
  // Started directly on a terminal of its own: the command interpreter would take the Ctrl-C.
  const pid_t pid = tessolvane::testing::startOnTerminal(
      wine, {windowsExe, "tools", "--json=false"}, vars, &terminal);
  ASSERT_GT(pid, 0);
  std::string shown;
  const std::optional<int> status = tessolvane::testing::finish(pid, terminal, shown, kRunLimit);
  if (ctrlC.joinable()) ctrlC.join();
  ::close(terminal);
  h.release();
  ASSERT_TRUE(status.has_value()) << shown;
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 1) << shown;
  EXPECT_NE(shown.find("canceled"), std::string::npos) << shown;
  EXPECT_NE(readFile(credentials).find(R"("access_token":"at-2","refresh_token":"rt-2")"),
            std::string::npos)
      << readFile(credentials);
  EXPECT_EQ(temporaries(configDir), std::vector<std::string>{});

  // The next run uses the saved token: no refresh, and never the spent one.
  rotating.clearRequests();
  const Outcome next = runWindows({"tools", "--json"}, windowsConfig());
  EXPECT_EQ(next.code, 0) << next.out << next.err;
  for (const auto& r : rotating.requests()) EXPECT_NE(r.path, "/token") << r.body;
  ASSERT_FALSE(rotating.calls("tools/list").empty());
  EXPECT_EQ(rotating.calls("tools/list")[0].header("Authorization"), "Bearer at-2");
}

TEST_F(HeldFileTest, LogoutRemovesAFileHeldForAMoment) {
  const std::string credentials = configDir + "/credentials.json";
  service.on("POST", "/revoke", Answer::http(200, "{}"));
  for (const std::string share : {"r", "none", "rwd"}) {
    SCOPED_TRACE("sharing " + share);
    writeFile(credentials, expiredSignIn(service.url(), "rt-1"));
    service.clearRequests();
    Outcome o;
    {
      Hold h;
      hold(h, credentials, share, 2000);
      o = runWindows({"logout", "--json=false"}, windowsConfig());
      h.release();
    }
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "Signed out; removed " + windowsPath(credentials) + ".\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(std::filesystem::exists(credentials));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/revoke");
  }
}

TEST_F(HeldFileTest, ARemovalThatOutlastsTheHoldSaysWhatBecameOfTheSignIn) {
  // A revoked sign-in left in the file would make every command say it expired: the message
  // says so, and how to finish.
  const std::string credentials = configDir + "/credentials.json";
  const std::string profile = dir + "/profile";
  std::filesystem::create_directories(profile);
  service.on("POST", "/revoke", Answer::http(200, "{}"));
  const std::string inUse = windowsPath(credentials) +
                            " is in use: another program has it open; close that program or wait "
                            "a moment, then run the command again";
  const std::string revoked =
      "; the sign-in was revoked at the service, and `tessolvane logout` removes the file once "
      "it is free";
  const struct {
    std::string name, saved, words;
    bool revoked;
  } cases[] = {
      {"logout of a browser sign-in", expiredSignIn(service.url(), "rt-1"), "logout --json=false",
       true},
      {"uninstall --purge of an API key",
       R"({"version":1,"auth_type":"api_key","base_url":")" + service.url() +
           R"(","api_key":"k","saved_at":"2026-12-01T00:00:00Z"})"
           "\n",
       "uninstall --purge -y --keep-binary --json=false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(credentials, c.saved);
    Hold h;
    hold(h, credentials, "r", 30000);
    const Outcome o = runWithProfile(profile, c.words);
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    const std::string said = o.out + o.err;
    EXPECT_NE(said.find("remove credentials: " + inUse + (c.revoked ? revoked : "")),
              std::string::npos)
        << said;
    if (!c.revoked) {
      EXPECT_EQ(said.find(revoked), std::string::npos) << said;
    }
    EXPECT_EQ(readFile(credentials), c.saved);
  }
}

TEST_F(HeldFileTest, ManyProcessesShareOneSignInWhileItIsRefreshed) {
  // A service whose access tokens are usable for two seconds (the program refreshes one that has
  // a minute or less left), and which refuses a refresh token that was spent already.
  httplib::Server rotating;
  std::mutex mu;
  int issued = 1;
  std::map<std::string, std::chrono::steady_clock::time_point> issuedAt{
      {"rt-1", std::chrono::steady_clock::now() - 1h}};
  std::vector<std::string> problems;
  rotating.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string spent = formValue(req.body, "refresh_token");
    const std::lock_guard<std::mutex> lock(mu);
    const auto at = issuedAt.find(spent);
    if (at == issuedAt.end()) {
      problems.push_back("refresh token sent again or unknown: " + spent);
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    // Refreshed before it was due: another process had refreshed and this one did not see it.
    const auto age = std::chrono::steady_clock::now() - at->second;
    if (age < 1900ms) {
      problems.push_back(
          spent + " refreshed " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(age).count()) +
          " ms after it was issued");
    }
    issuedAt.erase(at);
    const std::string n = std::to_string(++issued);
    issuedAt["rt-" + n] = std::chrono::steady_clock::now();
    res.set_content(R"({"access_token":"at-)" + n + R"(","refresh_token":"rt-)" + n +
                        R"(","token_type":"Bearer","expires_in":62})",
                    "application/json");
  });
  rotating.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.get_header_value("Authorization").starts_with("Bearer at-") &&
        req.get_header_value("X-API-Key").empty()) {
      res.status = 401;
      return;
    }
    auto doc = json::parse(req.body);
    const json::Value* id = doc.ok() ? doc->get("id") : nullptr;
    if (!id) {
      res.status = 202;
      return;
    }
    const std::string method = doc->get("method") ? doc->get("method")->text() : "";
    const std::string result =
        method == "initialize" ? R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
                                 R"("serverInfo":{"name":"drill","version":"1"}})"
                               : R"({"tools":[{"name":"account_info","description":"The account.",)"
                                 R"("inputSchema":{"type":"object"}}]})";
    res.set_content(R"({"jsonrpc":"2.0","id":)" + json::write(*id) + R"(,"result":)" + result + "}",
                    "application/json");
  });
  const int port = rotating.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { rotating.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // One sign-in refreshed by some processes and read by others; beside it, a second folder
  // where an API key is saved again and again while others read it.
  writeFile(configDir + "/credentials.json", expiredSignIn(base, "rt-1"));
  const std::string otherDir = dir + "/other";
  std::filesystem::create_directories(otherDir);
  const std::vector<std::string> signedIn = windowsConfig();
  const std::vector<std::string> keyed = {"TESSOLVANE_CONFIG_DIR=" + windowsPath(otherDir)};
  struct Loop {
    std::vector<std::string> words;
    std::vector<std::string> vars;
    std::string input;
  };
  const Loop refresher{{"tools", "--json"}, signedIn, ""};
  const Loop reader{{"mcp-config", "cursor", "--json"}, signedIn, ""};
  const Loop login{{"login", "--api-key", "--json", "--base-url", base}, keyed, "drill-key\n"};
  const Loop keyReader{{"mcp-config", "cursor", "--json"}, keyed, ""};
  const Loop loops[] = {refresher, refresher, reader, reader, reader, login, keyReader, keyReader};

  const auto end = std::chrono::steady_clock::now() + 30s;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (const Loop& loop : loops) {
    threads.emplace_back([&, loop] {
      while (std::chrono::steady_clock::now() < end) {
        const Outcome o = runWindows(loop.words, loop.vars, loop.input);
        ++runs;
        if (o.code != 0) {
          const std::lock_guard<std::mutex> lock(mu);
          problems.push_back(loop.words[0] + " ended with " + std::to_string(o.code) + ": " +
                             o.err);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  rotating.stop();
  serving.join();

  EXPECT_EQ(problems, std::vector<std::string>{});
  // Some ten expiries in the run, each refreshed once.
  EXPECT_GE(issued, 5) << runs << " runs";
  EXPECT_EQ(temporaries(configDir), std::vector<std::string>{});
  EXPECT_EQ(temporaries(otherDir), std::vector<std::string>{});
}

}  // namespace windows_program_test
