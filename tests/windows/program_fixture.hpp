// What the whole-program tests of the Windows program share: WindowsProgramTest runs the Windows
// program under Wine, and the Linux program beside it, each with a configuration folder of the
// test's own; HeldFileTest has another program hold a file open; SystemFolderTest lays stand-ins
// where Windows looks before the system folder. With them: a TLS server whose certificate nothing
// signed but itself, a player of the browser of a sign-in, and the command lines that Wine's trace
// shows started.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "packages/base/testing/process.hpp"
#include "packages/base/url.hpp"
#include "tests/standin/standin.hpp"

namespace windows_program_test {

using namespace std::chrono_literals;
using standin::Answer;

inline const std::string windowsExe = TESSOLVANE_WINDOWS_EXE;
inline const std::string linuxExe = TESSOLVANE_EXE;

// A run's end: its exit code (-1 when it did not end in time and was killed) and what it wrote.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Called with what the program has written so far, after each read.
using Watcher = std::function<void(const std::string& out, const std::string& err)>;

// The first executable file called `name` in the folders of PATH.
std::string findOnPath(const std::string& name);
// The environment Wine itself needs, quiet and without installer prompts. Wine reads the
// program's words with the Unix locale's character set, as a UTF-8 terminal gives them.
std::vector<std::string> wineVars();

// A Unix path as a Windows program sees it.
std::string windowsPath(const std::string& unixPath);

// The whole content of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes `content` as the whole of the file at `path`.
void writeFile(const std::string& path, const std::string& content);

// The Windows program ended as the Linux one did, with the same bytes, and `secret` is in
// neither of its streams.
void expectSameWithout(const Outcome& linux, const Outcome& windows, const std::string& secret);
// The words as a trace shows them.
std::string joined(const std::vector<std::string>& words);
// How many times `part` occurs in `text`.
size_t count(const std::string& text, const std::string& part);

// A command line a Windows program started, from Wine's trace of each start on its standard
// error (WINEDEBUG=trace+process). The trace cuts a long line short.
struct Started {
  std::string line;
  bool cut = false;
};

// The command lines that Wine's trace on a standard error shows started, in their order.
std::vector<Started> startedCommandLines(const std::string& err);

// Appends what is ready on `fd` within `waitMs`; false when the other side is closed or nothing
// came.
bool readReady(int fd, std::string& into, int waitMs);
// Starts `argv` (a full path first) with exactly `vars` as its environment and `actions` done on
// its descriptors; its process id, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> vars,
            const posix_spawn_file_actions_t& actions);
// Runs `argv` (a full path first) with exactly `vars` as its environment, `input` on a pipe as
// its standard input (closed once written), and its output and errors on pipes of their own.
// Reading stops when the process has ended and its pipes hold nothing more: programs it started
// (Wine's services, a browser opener) may keep the pipes open for longer.
Outcome runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& vars,
                   const std::string& input, std::chrono::milliseconds limit,
                   const Watcher& watch = {});

// Whether `r` holds a whole HTTP request: its header block and the body its Content-Length
// names.
bool wholeRequest(const std::string& r);

// A TLS server on 127.0.0.1 with a certificate for that address that it signed itself, made in
// memory. It attempts the handshake with each client in turn and keeps what a client sent once
// the handshake was done; given an answer, it sends it to each whole request and closes.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(std::string answer = "") : answer_(std::move(answer)) {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert_, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~SelfSignedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The certificate as Windows keeps it in a certificate store's registry key: the key's name
  // (its SHA-1 thumbprint in upper-case hex) and its "Blob" value (one serialized property, the
  // certificate itself, as hex).
  std::string thumbprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert_, EVP_sha1(), digest, &n);
    return hex(digest, n, "0123456789ABCDEF");
  }
  std::string storeBlob() const {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert_, &der);
    // CERT_CERT_PROP_ID (32), a reserved 1, the length: each a little-endian 32-bit word.
    std::vector<unsigned char> blob{32, 0, 0, 0, 1, 0, 0, 0};
    for (int shift = 0; shift < 32; shift += 8)
      blob.push_back(static_cast<unsigned char>(n >> shift));
    blob.insert(blob.end(), der, der + n);
    OPENSSL_free(der);
    return hex(blob.data(), blob.size(), "0123456789abcdef");
  }
  int connections() const { return connections_; }
  int handshakes() const { return handshakes_; }
  std::string received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        client_ = fd;
      }
      ++connections_;
      // A client that stops answering half-way ends its turn after a while.
      timeval wait{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buf[4096];
        std::string request;
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
          request.append(buf, static_cast<size_t>(n));
          {
            std::lock_guard<std::mutex> lock(mu_);
            received_.append(buf, static_cast<size_t>(n));
          }
          if (!answer_.empty() && wholeRequest(request)) {
            SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
            SSL_shutdown(ssl);
            break;
          }
        }
      }
      ERR_clear_error();
      SSL_free(ssl);
      {
        std::lock_guard<std::mutex> lock(mu_);
        client_ = -1;
      }
      ::close(fd);
    }
  }

  static std::string hex(const unsigned char* p, size_t n, const char* digits) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out += digits[p[i] >> 4];
      out += digits[p[i] & 15];
    }
    return out;
  }

  const std::string answer_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0}, handshakes_{0};
  mutable std::mutex mu_;
  int client_ = -1;
  std::string received_;
};

// One run of a program ends well within this.
inline constexpr auto kRunLimit = 30s;

// Each test has a folder of its own (`dir`) with the programs' configuration folder in it
// (`configDir`). Skipped when the build names no Windows program.
class WindowsProgramTest : public ::testing::Test {
 protected:
  // Wine's server and its services outlive the first program of a prefix and inherit its
  // descriptors: both are started here with their streams closed, so that reading a program's
  // output to its end never waits for them.
  static void SetUpTestSuite() {
    if (windowsExe.empty()) return;
    wine = findOnPath("wine");
    const std::string wineserver = findOnPath("wineserver");
    if (wine.empty() || wineserver.empty()) return;
    server = startQuietly({wineserver, "-f", "-p"});
    // The services, started by a first program whose streams are closed too.
    if (const pid_t first = startQuietly({wine, "cmd", "/c", "exit"}); first > 0) {
      base::testing::waitFor(first, 60s);
    }
  }

  // Starts a program of Wine's with its standard streams on /dev/null; its process id, or -1.
  static pid_t startQuietly(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    const pid_t pid = spawn(args, wineVars(), actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Ends the server when it is the one started here (a server that ran already kept the
  // prefix, and the one started here then left at once).
  static void TearDownTestSuite() {
    if (server <= 0) return;
    if (::waitpid(server, nullptr, WNOHANG) == 0) {
      runProcess({findOnPath("wineserver"), "-k"}, wineVars(), "", kRunLimit);
      if (!base::testing::waitFor(server, 10s)) ADD_FAILURE() << "wineserver did not end";
    }
    server = -1;
  }

  void SetUp() override {
    if (windowsExe.empty()) {
      GTEST_SKIP() << "no Windows program: configure with -DTESSOLVANE_WINDOWS_EXE=<path>/"
                      "tessolvane.exe (scripts/build-windows makes build-windows/tessolvane.exe)";
    }
    ASSERT_FALSE(wine.empty()) << "the Windows program is given but wine is not on PATH";
    ASSERT_EQ(::access(windowsExe.c_str(), R_OK), 0) << windowsExe;
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-wine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    configDir = dir + "/config";
    std::filesystem::create_directories(configDir);
  }

  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // A Windows program and its words under Wine, `vars` added to (or replacing) Wine's own
  // environment.
  Outcome runWine(std::vector<std::string> words, std::vector<std::string> vars = {},
                  const std::string& input = "", const Watcher& watch = {}) {
    words.insert(words.begin(), wine);
    for (std::string& v : wineVars()) {
      const std::string name = v.substr(0, v.find('=') + 1);
      if (std::none_of(vars.begin(), vars.end(),
                       [&](const std::string& given) { return given.starts_with(name); })) {
        vars.push_back(std::move(v));
      }
    }
    Outcome o = runProcess(words, vars, input, kRunLimit, watch);
    dropHostLoaderLine(o.err);
    return o;
  }

  // Debian 12's dynamic loader, in the Unix process under a Windows program, can fail a check of
  // its own as that process exits while one of Wine's threads is still loading a library
  // ("Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: ..."). It is seen rarely, on a
  // busy machine, once the program has written all it had to: Wine's line, not the program's.
  static void dropHostLoaderLine(std::string& err) {
    const std::string mark = "Inconsistency detected by ld.so: dl-fini.c:";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at)) {
      if (at > 0 && err[at - 1] != '\n') {
        ++at;
        continue;
      }
      const size_t end = err.find('\n', at);
      err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
  }

  // The Windows program with these words.
  Outcome runWindows(std::vector<std::string> words, std::vector<std::string> vars = {},
                     const std::string& input = "", const Watcher& watch = {}) {
    words.insert(words.begin(), windowsExe);
    return runWine(std::move(words), std::move(vars), input, watch);
  }

  // The Linux program with these words and exactly `vars` as its environment.
  Outcome runLinux(const std::vector<std::string>& words, std::vector<std::string> vars = {}) {
    std::vector<std::string> argv{linuxExe};
    argv.insert(argv.end(), words.begin(), words.end());
    vars.push_back("PATH=/usr/bin:/bin");
    vars.push_back("HOME=" + dir);
    return runProcess(argv, vars, "", kRunLimit);
  }

  // The Linux program, then the Windows one, with these words, each with credentials of its own
  // and the service at `base`.
  std::pair<Outcome, Outcome> runBoth(const std::vector<std::string>& words,
                                      const std::string& base) {
    std::vector<std::string> linuxVars = linuxConfig(), windowsVars = windowsConfig();
    linuxVars.push_back("TESSOLVANE_BASE_URL=" + base);
    windowsVars.push_back("TESSOLVANE_BASE_URL=" + base);
    Outcome linux = runLinux(words, linuxVars);
    return {std::move(linux), runWindows(words, windowsVars)};
  }

  // Keeps the server's certificate in the user's trusted root store, where Windows keeps a
  // company's own root, until it is destroyed.
  class TrustedRoot {
   public:
    TrustedRoot(WindowsProgramTest& test, const SelfSignedServer& server)
        : test_(test),
          key_("HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
               server.thumbprint()) {
      const Outcome added = test_.runWine(
          {"reg", "add", key_, "/v", "Blob", "/t", "REG_BINARY", "/d", server.storeBlob(), "/f"});
      EXPECT_EQ(added.code, 0) << added.out << added.err;
      added_ = added.code == 0;
    }
    ~TrustedRoot() {
      if (added_) test_.runWine({"reg", "delete", key_, "/f"});
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
    bool added() const { return added_; }

   private:
    WindowsProgramTest& test_;
    std::string key_;
    bool added_ = false;
  };

  // Both programs read credentials only from the test's folder.
  std::vector<std::string> windowsConfig() const {
    return {"TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir)};
  }
  std::vector<std::string> linuxConfig() const { return {"TESSOLVANE_CONFIG_DIR=" + configDir}; }

  static inline std::string wine;
  static inline pid_t server = -1;
  std::string dir, configDir;
};

// hold-file.exe, built beside the program with the tests.
std::string holdFileExe();
// A browser sign-in with the service at `base`, its access token expired and its refresh token
// `refreshToken`.
std::string expiredSignIn(const std::string& base, const std::string& refreshToken);
// The value of `name` in a form-encoded body; empty when the body has none.
std::string formValue(const std::string& body, const std::string& name);
// The names in a folder that a write may have left there.
std::vector<std::string> temporaries(const std::string& folder);

// Files that another program holds open (hold-file.exe, built with the tests), and a service that
// takes a refresh of the saved sign-in.
class HeldFileTest : public WindowsProgramTest {
 protected:
  // A hold-file.exe holding a file; it is ended with the test at the latest.
  struct Hold {
    pid_t pid = -1;
    int out = -1;
    ~Hold() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      if (out >= 0) ::close(out);
    }
    // Waits for the holder to let go and end.
    void release() {
      if (pid > 0 && !base::testing::waitFor(pid, 60s)) ADD_FAILURE() << "hold-file did not end";
      pid = -1;
    }
  };

  void SetUp() override {
    WindowsProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(::access(holdFileExe().c_str(), R_OK), 0)
        << holdFileExe() << ": build the Windows tests (scripts/build-windows --tests)";
    service.setCatalogue(standin::demoCatalogue());
    // A refresh spends rt-1 (in the saved sign-in the tests write) for at-2 and rt-2.
    service.on("POST", "/token",
               Answer::http(200, R"({"access_token":"at-2","refresh_token":"rt-2",)"
                                 R"("token_type":"Bearer","expires_in":3600})"));
  }

  // Starts hold-file.exe on `path`, sharing `share` ("none", "r" or "rwd") for `ms`
  // milliseconds, and returns once it holds the file. With `writes`, a file, the holder writes
  // that file's content over the one it holds once another program begins to replace it, and
  // holds it `ms` milliseconds more.
  void hold(Hold& h, const std::string& path, const std::string& share, int ms,
            const std::string& writes = "") {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> words{wine, holdFileExe(), windowsPath(path), share,
                                   std::to_string(ms)};
    if (!writes.empty()) words.push_back(windowsPath(writes));
    h.pid = spawn(words, wineVars(), actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    h.out = out[0];
    ASSERT_GT(h.pid, 0);
    std::string said;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (said.find("held") == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (!readReady(h.out, said, 100) && ::waitpid(h.pid, nullptr, WNOHANG) == h.pid) {
        h.pid = -1;
        break;
      }
    }
    ASSERT_NE(said.find("held"), std::string::npos) << said;
  }

  // Runs the Windows program with USERPROFILE and TESSOLVANE_CONFIG_DIR set by the command
  // interpreter (the profile folder comes from the prefix's registry otherwise).
  Outcome runWithProfile(const std::string& profile, const std::string& words) {
    return runWine({"cmd", "/c",
                    "set USERPROFILE=" + windowsPath(profile) + "&& set TESSOLVANE_CONFIG_DIR=" +
                        windowsPath(configDir) + "&& " + windowsPath(windowsExe) + " " + words});
  }

  size_t tokenRequests() const {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.path == "/token";
    return n;
  }

  standin::Server service;
};

// Plays the browser of a browser sign-in: once the program has printed the sign-in address on
// its standard error, follows it to the loopback callback with a code.
class BrowserPlayer {
 public:
  ~BrowserPlayer() { join(); }

  Watcher watcher() {
    return [this](const std::string&, const std::string& err) {
      static const std::regex address(R"(\n  (http://\S+/authorize\?\S+)\n)");
      std::smatch m;
      if (browser_.joinable() || !std::regex_search(err, m, address)) return;
      address_ = m[1].str();
      auto u = base::parseURL(address_);
      if (!u.ok()) return;
      std::string state;
      for (const auto& [k, v] : base::parseQuery(u->rawQuery)) {
        if (k == "state") state = v;
        if (k == "redirect_uri") redirect_ = v;
      }
      browser_ = std::thread([this, state] {
        auto cb = base::parseURL(redirect_);
        if (!cb.ok()) return;
        httplib::Client client("http://" + cb->host);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(20, 0);
        auto res = client.Get((cb->path + "?code=the-code&state=" + state).c_str());
        if (res) answer_ = res->body;
        followed_ = res && res->status == 200;
      });
    };
  }
  // Waits for the browser to have followed the address; whether the callback accepted it.
  bool followed() {
    join();
    return followed_;
  }
  // What the browser saw, once followed() has returned: the sign-in address, the callback
  // address it named, and the callback's answer.
  const std::string& address() const { return address_; }
  const std::string& redirect() const { return redirect_; }
  const std::string& answer() const { return answer_; }

 private:
  void join() {
    if (browser_.joinable()) browser_.join();
  }
  std::thread browser_;
  std::atomic<bool> followed_{false};
  std::string address_, redirect_, answer_;
};

// ---- Programs and libraries from the system folder -----------------------------------------
// Windows looks a program named without its folder up in the starting program's own folder and
// in the current folder before the system folder, and a library that is not one of its
// KnownDLLs beside the program first; Wine searches the same way, given the load order Windows
// has for such libraries (native first). Stand-ins that leave a mark lie in those folders.

class SystemFolderTest : public WindowsProgramTest {
 protected:
  void SetUp() override {
    WindowsProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& file : {leaveMark, markLibrary}) {
      ASSERT_EQ(::access(builtWithTests(file).c_str(), R_OK), 0)
          << builtWithTests(file) << ": build the Windows tests (scripts/build-windows --tests)";
    }
  }

  // A program or library built with the tests.
  static std::string builtWithTests(const std::string& file) {
    return (std::filesystem::path(windowsExe).parent_path() / "tests" / file).string();
  }

  // Copies `from` to each of `to`.
  static void copyTo(const std::string& from, const std::vector<std::string>& to) {
    for (const std::string& path : to) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Whether `mark` appears within `wait`: a program started and left to run may write it after
  // the program that started it has ended.
  static bool appears(const std::string& mark, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(mark)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The stand-in program at `path` leaves its mark when it runs, having loaded `libraries`
  // (which leave theirs), under Wine's load order `vars`; the marks are removed again.
  void expectStandInsMark(const std::string& path, const std::vector<std::string>& libraries = {},
                          std::vector<std::string> vars = {}) {
    std::vector<std::string> words{path};
    if (!libraries.empty()) words.push_back("--load");
    for (const std::string& library : libraries) words.push_back(windowsPath(library));
    const Outcome o = runWine(words, std::move(vars));
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    std::vector<std::string> marks{path + ".ran"};
    for (const std::string& library : libraries) marks.push_back(library + ".loaded");
    for (const std::string& mark : marks) {
      ASSERT_TRUE(std::filesystem::remove(mark)) << mark << " was not left";
    }
  }

  // Wine's load order for crypt32 and bcrypt as Windows has it for a library that is not a
  // KnownDLL: a file found where the search looks first is loaded.
  static inline const std::string nativeFirst =
      "WINEDLLOVERRIDES=mscoree,mshtml=;crypt32,bcrypt=n,b";
  static inline const std::string leaveMark = "leave-mark.exe", markLibrary = "mark-library.dll";
};

}  // namespace windows_program_test
