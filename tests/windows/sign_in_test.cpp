// Whole-program tests of the Windows program, run under Wine against loopback stand-ins of the
// service that this test serves on Linux: the same bytes as the Linux program, UTF-8 words on the
// wire, the credential file under %APPDATA%, a piped key and an --input file behind a byte-order
// mark read as their text, a browser sign-in through the loopback callback, an agent's .cmd tool
// started through the command interpreter, a lost connection repeated once, a certificate that no
// trusted authority signed, one the user's Windows root store trusts, and an uninstall that
// leaves the running program's file to the user.
//
// Skipped unless the build names the Windows program (TESSOLVANE_WINDOWS_EXE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/tessolvane/testing/json_field.hpp"
#include "cmd/tessolvane/testing/sign_in.hpp"
#include "cmd/tessolvane/testing/terminal.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/testing/process.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/testing/raw_server.hpp"
#include "tests/standin/standin.hpp"

namespace {

using namespace std::chrono_literals;
using mcpclient::testing::RawReply;
using mcpclient::testing::RawRequest;
using mcpclient::testing::RawServer;
using standin::Answer;
using tessolvane::testing::textOf;

const std::string windowsExe = TESSOLVANE_WINDOWS_EXE;
const std::string linuxExe = TESSOLVANE_EXE;

// A run's end: its exit code (-1 when it did not end in time and was killed) and what it wrote.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Called with what the program has written so far, after each read.
using Watcher = std::function<void(const std::string& out, const std::string& err)>;

std::string getenvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The first executable file called `name` in the folders of PATH.
std::string findOnPath(const std::string& name) {
  const std::string path = getenvOr("PATH", "/usr/bin:/bin");
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// The project's Wine prefix, as scripts/wine-run picks it.
std::string winePrefix() {
  return getenvOr(
      "TESSOLVANE_WINEPREFIX",
      getenvOr("XDG_CACHE_HOME", getenvOr("HOME", "/root") + "/.cache") + "/tessolvane/wine");
}

// The environment Wine itself needs, quiet and without installer prompts. Wine reads the
// program's words with the Unix locale's character set, as a UTF-8 terminal gives them.
std::vector<std::string> wineVars() {
  return {"PATH=" + getenvOr("PATH", "/usr/bin:/bin"),
          "HOME=" + getenvOr("HOME", "/root"),
          "LANG=C.UTF-8",
          "WINEPREFIX=" + winePrefix(),
          "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// A Unix path as a Windows program sees it.
std::string windowsPath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The Windows program ended as the Linux one did, with the same bytes, and `secret` is in
// neither of its streams.
void expectSameWithout(const Outcome& linux, const Outcome& windows, const std::string& secret) {
  EXPECT_EQ(windows.code, linux.code);
  EXPECT_EQ(windows.out, linux.out);
  EXPECT_EQ(windows.err, linux.err);
  EXPECT_EQ(windows.out.find(secret), std::string::npos) << windows.out;
  EXPECT_EQ(windows.err.find(secret), std::string::npos) << windows.err;
}

// The words as a trace shows them.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A command line a Windows program started, from Wine's trace of each start on its standard
// error (WINEDEBUG=trace+process). The trace cuts a long line short.
struct Started {
  std::string line;
  bool cut = false;
};

std::vector<Started> startedCommandLines(const std::string& err) {
  std::vector<Started> started;
  const std::regex traced(R"re(CreateProcessInternalW app .* cmdline L"(.*)"(\.\.\.)?$)re");
  size_t at = 0;
  for (size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string l = err.substr(at, nl - at);
    std::smatch m;
    if (!std::regex_search(l, m, traced)) continue;
    Started s{"", m[2].matched};
    const std::string escaped = m[1].str();
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 1 < escaped.size()) ++i;
      s.line += escaped[i];
    }
    started.push_back(std::move(s));
  }
  return started;
}

// Appends what is ready on `fd` within `waitMs`; false when the other side is closed or nothing
// came.
bool readReady(int fd, std::string& into, int waitMs) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

// Starts `argv` (a full path first) with exactly `vars` as its environment and `actions` done on
// its descriptors; its process id, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> vars,
            const posix_spawn_file_actions_t& actions) {
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& v : vars) ev.push_back(v.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data()) == 0 ? pid : -1;
}

// Runs `argv` (a full path first) with exactly `vars` as its environment, `input` on a pipe as
// its standard input (closed once written), and its output and errors on pipes of their own.
// Reading stops when the process has ended and its pipes hold nothing more: programs it started
// (Wine's services, a browser opener) may keep the pipes open for longer.
Outcome runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& vars,
                   const std::string& input, std::chrono::milliseconds limit,
                   const Watcher& watch = {}) {
  Outcome o;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return o;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const pid_t pid = spawn(argv, vars, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return o;
  }
  base::testing::Reaper reaper{pid};
  // The input is small: it fits the pipe.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write";
  ::close(in[1]);

  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < end) {
    pollfd p[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (::poll(p, 2, 10) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        int& fd = i == 0 ? out[0] : err[0];
        if (!readReady(fd, i == 0 ? o.out : o.err, 0)) {
          ::close(fd);
          fd = -1;
        }
      }
      if (watch) watch(o.out, o.err);
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
  }
  if (!status) {
    ADD_FAILURE() << argv[0] << " still ran after " << limit.count() << " ms; killed";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  while (readReady(out[0], o.out, 0)) {
  }
  while (readReady(err[0], o.err, 0)) {
  }
  for (int fd : {out[0], err[0]}) {
    if (fd >= 0) ::close(fd);
  }
  if (status) o.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  return o;
}

// Whether `r` holds a whole HTTP request: its header block and the body its Content-Length
// names.
bool wholeRequest(const std::string& r) {
  const size_t headerEnd = r.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return false;
  std::string head = r.substr(0, headerEnd);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t length = 0;
  if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  return r.size() >= headerEnd + 4 + length;
}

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
constexpr auto kRunLimit = 30s;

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

  // Both programs read credentials only from the test's folder.
  std::vector<std::string> windowsConfig() const {
    return {"TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir)};
  }
  std::vector<std::string> linuxConfig() const { return {"TESSOLVANE_CONFIG_DIR=" + configDir}; }

  static inline std::string wine;
  static inline pid_t server = -1;
  std::string dir, configDir;
};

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
    std::thread browser;
    std::atomic<bool> followed{false};
    std::string authURL, redirect, callbackAnswer;
    const std::regex address(R"(\n  (http://\S+/authorize\?\S+)\n)");
    // Plays the browser once the address is printed: follows it to the loopback callback.
    auto watch = [&](const std::string&, const std::string& err) {
      std::smatch m;
      if (browser.joinable() || !std::regex_search(err, m, address)) return;
      authURL = m[1].str();
      auto u = base::parseURL(authURL);
      if (!u.ok()) return;
      std::string state;
      for (const auto& [k, v] : base::parseQuery(u->rawQuery)) {
        if (k == "state") state = v;
        if (k == "redirect_uri") redirect = v;
      }
      browser = std::thread([&, state] {
        auto cb = base::parseURL(redirect);
        if (!cb.ok()) return;
        httplib::Client client("http://" + cb->host);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(20, 0);
        auto res = client.Get((cb->path + "?code=the-code&state=" + state).c_str());
        if (res && res->status == 200) followed = true;
        if (res) callbackAnswer = res->body;
      });
    };
    const Outcome o = runWindows(
        {"login", "--base-url", service.url()},
        {"TESSOLVANE_CONFIG_DIR=" + c.configDir, "WINEDEBUG=-all,trace+process"}, "", watch);
    if (browser.joinable()) browser.join();
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_TRUE(followed) << callbackAnswer << "\n" << o.err;
    EXPECT_TRUE(std::regex_match(redirect, std::regex(R"(http://127\.0\.0\.1:\d+/callback)")))
        << redirect;
    // The browser was opened with the address (whatever Wine's opener then did).
    const std::vector<Started> started = startedCommandLines(o.err);
    ASSERT_FALSE(started.empty()) << o.err;
    const std::string opener = "rundll32 url.dll,FileProtocolHandler " + authURL;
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

TEST_F(WindowsProgramTest, UninstallLeavesTheRunningProgramToTheUser) {
  // A copy of the program first on PATH, as the installer leaves it; Windows does not let the
  // file of a running program be deleted.
  const std::string bin = dir + "/bin", home = dir + "/home";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(home);
  const std::string exe = bin + "/tessolvane.exe";
  std::filesystem::copy_file(windowsExe, exe);
  const Outcome o =
      runWine({"cmd", "/c",
               "set USERPROFILE=" + windowsPath(home) + "&& set APPDATA=" + windowsPath(home) +
                   "\\AppData&& set PATH=" + windowsPath(bin) + ";%PATH%&& " + windowsPath(exe) +
                   " uninstall -y --json"});
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  auto report = json::parse(o.out);
  ASSERT_TRUE(report.ok()) << o.out << o.err;
  const json::Value* items = report->get("items");
  ASSERT_TRUE(items != nullptr && items->size() == 1) << o.out;
  const json::Value& item = items->items()[0];
  EXPECT_EQ(textOf(item, "kind"), "binary");
  EXPECT_EQ(textOf(item, "path"), windowsPath(exe));
  EXPECT_EQ(textOf(item, "status"), "failed");
  const std::string note = textOf(item, "note");
  EXPECT_TRUE(note.ends_with(" (Windows cannot delete a running program: delete " +
                             windowsPath(exe) + " after this command exits)"))
      << note;
  const json::Value* error = report->get("error");
  ASSERT_NE(error, nullptr) << o.out;
  EXPECT_EQ(textOf(*error, "type"), "uninstall_failed");
  EXPECT_TRUE(std::filesystem::exists(exe));
}

// Wine's command interpreter leaves %CMDCMDLINE% unset, so the interpreter's command line is
// read from Wine's trace of each process start; the batch file records the words it was given.
TEST_F(WindowsProgramTest, ACmdToolIsRunThroughTheInterpreterWithItsWordsQuoted) {
  const std::string bin = dir + "/bin";
  std::filesystem::create_directories(bin);
  const std::string calls = dir + "/calls.txt";
  // Codex without a tessolvane entry, whose `mcp add` succeeds.
  writeFile(bin + "/codex.cmd",
            "@echo off\r\n"
            ">>\"" +
                windowsPath(calls) +
                "\" echo %0 %*\r\n"
                "if \"%~2\"==\"get\" (\r\n"
                "  echo Error: No MCP server named 'tessolvane' found. 1>&2\r\n"
                "  exit /b 1\r\n"
                ")\r\n"
                "exit /b 0\r\n");
  const std::string codexHome = dir + "/codex-home";
  std::filesystem::create_directories(codexHome);
  const Outcome o = runWindows(
      {"setup", "mcp", "--agent", "codex", "--api-key-env", "--base-url", "http://127.0.0.1:9/x",
       "--json"},
      {"WINEPATH=" + windowsPath(bin), "CODEX_HOME=" + windowsPath(codexHome),
       "TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir), "WINEDEBUG=-all,trace+process"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  auto report = json::parse(o.out);
  ASSERT_TRUE(report.ok()) << o.out;
  ASSERT_EQ(report->get("targets")->items().size(), 1u) << o.out;
  EXPECT_EQ(report->get("targets")->items()[0].get("status")->text(), "added") << o.out;

  const std::string batch = windowsPath(bin) + "\\codex.cmd";
  const std::string get = R"("mcp" "get" "tessolvane" "--json")";
  const std::string add = R"("mcp" "add" "tessolvane" "--url" "http://127.0.0.1:9/x/mcp" )"
                          R"("--bearer-token-env-var" "TESSOLVANE_API_KEY")";
  // What the batch file was given: its own path in quotes, then each word in its own quotes.
  EXPECT_EQ(readFile(calls), "\"" + batch + "\" " + get + "\r\n\"" + batch + "\" " + add + "\r\n");

  // The command lines the program started: "<interpreter>" /d /s /c ""<batch>" "<word>" ...".
  const std::vector<Started> started = startedCommandLines(o.err);
  ASSERT_EQ(started.size(), 2u) << o.err;
  const std::regex interpreter(R"re("([A-Za-z]:\\[^"]*\\cmd\.exe)" /d /s /c "(.*)")re",
                               std::regex::icase);
  const std::string words[] = {get, add};
  for (size_t i = 0; i < 2; ++i) {
    std::smatch m;
    ASSERT_FALSE(started[i].cut) << "a shorter temporary folder (TMPDIR) keeps the line whole";
    ASSERT_TRUE(std::regex_match(started[i].line, m, interpreter)) << started[i].line;
    EXPECT_EQ(m[2].str(), "\"" + batch + "\" " + words[i]) << started[i].line;
  }
}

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
  const std::string key =
      "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + service.thumbprint();
  const Outcome added = runWine(
      {"reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", service.storeBlob(), "/f"});
  ASSERT_EQ(added.code, 0) << added.out << added.err;
  struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
  } removal{[&] { runWine({"reg", "delete", key, "/f"}); }};

  const Outcome o = runWindows(
      {"--base-url", service.url(), "--api-key", "SECRET", "whoami", "--json"}, windowsConfig());
  // The handshake passed and the request arrived; the service's refusal is the answer.
  EXPECT_EQ(o.code, 3) << o.out << o.err;
  EXPECT_EQ(service.handshakes(), service.connections());
  const std::string received = service.received();
  EXPECT_TRUE(received.starts_with("POST /mcp HTTP/1.1\r\n")) << received;
  EXPECT_NE(received.find("X-API-Key: SECRET\r\n"), std::string::npos) << received;
}

}  // namespace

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

TEST_F(WindowsProgramTest, TheDispatcherRefusesWhatTheLinuxProgramRefuses) {
  // Flags before the command that would show a typed key, report success with no command run,
  // or run a command nobody named: the same refusal, byte for byte, and no request.
  standin::Server service;
  service.setCatalogue(standin::demoCatalogue());
  const std::string key = "sk_live_51HxWINDOWSsecret";
  const std::vector<std::string> words[] = {
      {"--api-key=", key, "whoami"},
      {"--api-key", "=", key, "whoami"},
      {"--idempotency-key=", key, "serp", "shoes"},
      {"--api-key", "doctor"},
      {"--view", "backlinks", "domain", "example.com"},
      {"--country", "serp", key},
      {"--stored", "domian", key},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(joined(w));
    for (const char* mode : {"--json", "--json=false"}) {
      std::vector<std::string> args = w;
      args.push_back(mode);
      const auto [linux, windows] = runBoth(args, service.url());
      EXPECT_EQ(linux.code, 2) << linux.out << linux.err;
      expectSameWithout(linux, windows, key);
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WindowsProgramTest, FlagsAroundHelpAndFlagWordsWithWhiteSpaceReadAsOnLinux) {
  // A key given around `help`, with a global flag or a mistyped one, is no word of its topic, nor
  // is the value of a command's flag; a flag word with white space in it is named up to that
  // white space, a group taken as a flag's value is said to be: the same bytes from both
  // programs, the key in neither stream, and no request.
  standin::Server service;
  service.setCatalogue(standin::demoCatalogue());
  const std::string key = "sk_live_51HxWINDOWSsecret";
  const std::string serpHelp = "Usage:\n  tessolvane serp ";
  const std::string keyRefused = "error: unknown flag --api-key\nhint: usage: ";
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string text;  // how the text output (--json=false) begins
  } cases[] = {
      {{"--api-key", key, "help", "serp"}, 0, serpHelp},
      {{"help", "serp", "--api-key", key}, 0, serpHelp},
      {{"--api-key", key, "help"}, 0, "tessolvane - "},
      {{"help", "--timeout", "30s", "serp"}, 0, serpHelp},
      {{"--base-url", service.url(), "help", "serp"}, 0, serpHelp},
      {{"help", "serp", "--apikey", key}, 0, serpHelp},
      {{"help", "--apikey", key, "serp"}, 0, serpHelp},
      {{"help", "serp", "--api_key", key}, 0, serpHelp},
      {{"help", "serp", "-api-key", key}, 0, serpHelp},
      {{"help", "serp", "--country", "GB"}, 0, serpHelp},
      {{"help", "--apikey", key}, 0, "tessolvane - "},
      {{"--api-key " + key, "whoami"}, 2, keyRefused},
      {{"whoami", "--api-key\t" + key}, 2, keyRefused},
      {{"--api-key\u00a0" + key, "whoami"}, 2, keyRefused},
      {{"--api-key", "runs", "list"},
       2,
       "error: unknown command \"list\": \"runs\" was read as the value of --api-key; give "
       "--api-key its value, then the command\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    for (const char* mode : {"--json", "--json=false"}) {
      std::vector<std::string> args = c.words;
      args.push_back(mode);
      const auto [linux, windows] = runBoth(args, service.url());
      EXPECT_EQ(linux.code, c.code) << linux.out << linux.err;
      if (std::string_view(mode) == "--json=false") {
        EXPECT_EQ((c.code == 0 ? linux.out : linux.err).rfind(c.text, 0), 0u)
            << linux.out << linux.err;
      }
      expectSameWithout(linux, windows, key);
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

// ---- A Windows that is not English, with names outside ASCII -------------------------------
// Paths, the system's messages and typed text cross into and out of Windows as UTF-16 whatever
// the system's language and code pages are (Wine takes them from LANG and LC_ALL).

namespace {

// The "install" check of `doctor --json`; empty when the report has none.
struct InstallReport {
  bool ok = false;
  std::string detail;
};

std::optional<InstallReport> installCheckOf(const std::string& out) {
  auto report = json::parse(out);
  if (!report.ok() || report->get("checks") == nullptr) return std::nullopt;
  for (const json::Value& c : report->get("checks")->items()) {
    if (textOf(c, "name") == "install") {
      return InstallReport{json::write(*c.get("ok")) == "true", textOf(c, "detail")};
    }
  }
  return std::nullopt;
}

// The path's last element in capitals: another spelling of the same folder on Windows.
std::string shouted(std::string path) {
  for (size_t i = path.find_last_of('\\') + 1; i < path.size(); ++i) {
    path[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
  }
  return path;
}

}  // namespace

TEST_F(WindowsProgramTest, DoctorSeesItsCopyWhateverTheFolderIsCalledOrSpelled) {
  standin::Server service;
  standin::addDemoRoutes(service);
  const std::string accented = dir + "/Tööls und Zubehör", plain = dir + "/Tools";
  const std::string plainWin = windowsPath(plain), lowerDrive = "z" + plainWin.substr(1);
  const struct {
    std::string name, folder, pathList, first;
  } cases[] = {
      {"a folder named with letters outside ASCII and spaces", accented, windowsPath(accented),
       windowsPath(accented) + "\\tessolvane.exe"},
      // The copy that runs is reached through the second spelling first.
      {"one folder twice on PATH in two letter cases", plain, shouted(lowerDrive) + ";" + plainWin,
       shouted(lowerDrive) + "\\tessolvane.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.folder);
    const std::string exe = c.folder + "/tessolvane.exe";
    std::filesystem::copy_file(windowsExe, exe, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> vars = windowsConfig();
    vars.push_back("WINEPATH=" + c.pathList);
    const Outcome o =
        runWine({exe, "doctor", "--json", "--base-url", service.url(), "--api-key", "k"}, vars);
    const std::optional<InstallReport> install = installCheckOf(o.out);
    ASSERT_TRUE(install.has_value()) << o.out << o.err;
    EXPECT_TRUE(install->ok) << install->detail;
    EXPECT_EQ(install->detail, c.first);
  }
}

TEST_F(WindowsProgramTest, AnAgentToolThatIsNoProgramIsReportedInTheSystemsLanguage) {
  const std::string bin = dir + "/bin", codexHome = dir + "/codex-home";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(codexHome);
  writeFile(bin + "/codex.exe", "not a program\n");
  const std::string tool = windowsPath(bin) + "\\codex.exe";
  const struct {
    std::string locale;
    char32_t letter;  // one of the language's own letters, as the system's text has them
  } cases[] = {{"de_DE.UTF-8", U'\u00fc'}, {"ru_RU.UTF-8", U'\u0444'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const Outcome o =
        runWindows({"setup", "mcp", "--agent", "codex", "--api-key-env", "--base-url",
                    "http://127.0.0.1:9/x", "--json"},
                   {"WINEPATH=" + windowsPath(bin), "CODEX_HOME=" + windowsPath(codexHome),
                    "TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir), "LANG=" + c.locale,
                    "LC_ALL=" + c.locale});
    auto report = json::parse(o.out);
    ASSERT_TRUE(report.ok()) << o.out << o.err;
    ASSERT_EQ(report->get("targets")->items().size(), 1u) << o.out;
    const std::string message = textOf(report->get("targets")->items()[0], "message");
    SCOPED_TRACE(message);
    // The JSON report would carry bytes of another code page as U+FFFD.
    EXPECT_TRUE(base::validUTF8(o.out + o.err));
    EXPECT_EQ(message.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(message.find("%1"), std::string::npos);
    const size_t at = message.find(tool);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(message.find(tool, at + 1), std::string::npos) << "the path more than once";
    std::string letter;
    base::appendUTF8(letter, c.letter);
    const std::string words = message.substr(0, at) + message.substr(at + tool.size());
    EXPECT_NE(words.find(letter), std::string::npos);
  }
}

TEST_F(WindowsProgramTest, SetupMcpWritesUnderTheProfileFolderWhateverHomeSays) {
  // An MSYS2 or Cygwin shell passes a HOME of its own; Wine drops HOME itself, so the command
  // interpreter sets it for the one run.
  const std::string home = dir + "/msys-home", profile = dir + "/Profil von José";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(profile);
  const Outcome o = runWine(
      {"cmd", "/c",
       "set HOME=" + windowsPath(home) + "&& set USERPROFILE=" + windowsPath(profile) +
           "&& set TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir) + "&& " +
           windowsPath(windowsExe) +
           " setup mcp --agent cursor --api-key-env --base-url http://127.0.0.1:9/x --json"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  const std::string config = readFile(profile + "/.cursor/mcp.json");
  EXPECT_NE(config.find("http://127.0.0.1:9/x/mcp"), std::string::npos) << config << o.out;
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was made under HOME";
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

// ---- Files that other programs hold open ---------------------------------------------------
// Windows refuses to replace a file that any other process has open, and to open one that its
// holder shares with nobody. Virus scanners, backup tools, editors and other copies of the
// program hold files for a moment all the time; the program waits for them to let go.

namespace {

// hold-file.exe, built beside the program with the tests.
std::string holdFileExe() {
  return (std::filesystem::path(windowsExe).parent_path() / "tests" / "hold-file.exe").string();
}

// A browser sign-in with the service at `base`, its access token expired and its refresh token
// `refreshToken`.
std::string expiredSignIn(const std::string& base, const std::string& refreshToken) {
  return R"({"version":1,"auth_type":"oauth","base_url":")" + base + R"(","oauth":{"mcp_url":")" +
         base + R"(/mcp","client_id":"cid","token_endpoint":")" + base +
         R"(/token","access_token":"at-spent","refresh_token":")" + refreshToken +
         R"(","expires_at":"2020-01-01T00:00:00Z"},"saved_at":"2026-12-01T00:00:00Z"})"
         "\n";
}

std::string formValue(const std::string& body, const std::string& name) {
  for (const auto& [k, v] : base::parseQuery(body)) {
    if (k == name) return v;
  }
  return {};
}

// The names in a folder that a write may have left there.
std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".credentials-") || name.find(".tmp") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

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

// ---- Programs and libraries from the system folder -----------------------------------------
// Windows looks a program named without its folder up in the starting program's own folder and
// in the current folder before the system folder, and a library that is not one of its
// KnownDLLs beside the program first; Wine searches the same way, given the load order Windows
// has for such libraries (native first). Stand-ins that leave a mark lie in those folders.

namespace {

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
      auto u = base::parseURL(m[1].str());
      if (!u.ok()) return;
      std::string state, redirect;
      for (const auto& [k, v] : base::parseQuery(u->rawQuery)) {
        if (k == "state") state = v;
        if (k == "redirect_uri") redirect = v;
      }
      browser_ = std::thread([this, state, redirect] {
        auto cb = base::parseURL(redirect);
        if (!cb.ok()) return;
        httplib::Client client("http://" + cb->host);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(20, 0);
        auto res = client.Get((cb->path + "?code=the-code&state=" + state).c_str());
        followed_ = res && res->status == 200;
      });
    };
  }
  // Waits for the browser to have followed the address; whether the callback accepted it.
  bool followed() {
    join();
    return followed_;
  }

 private:
  void join() {
    if (browser_.joinable()) browser_.join();
  }
  std::thread browser_;
  std::atomic<bool> followed_{false};
};

}  // namespace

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
  const std::string key =
      "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + service.thumbprint();
  const Outcome added = runWine(
      {"reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", service.storeBlob(), "/f"});
  ASSERT_EQ(added.code, 0) << added.out << added.err;
  struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
  } removal{[&] { runWine({"reg", "delete", key, "/f"}); }};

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
