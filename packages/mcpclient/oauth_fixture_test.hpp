// A small scripted HTTP server on 127.0.0.1 for the sign-in tests: answers per method and path,
// and a log of what it was sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mcpclient::testing {

// One request as the server received it, in copies that outlive the library's own request object.
// The query is kept apart because answers are looked up by path alone.
struct Recorded {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string contentType;
  std::string body;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// Serves on its own thread while the test scripts and inspects it from another; mu_ guards the
// handlers and the log they share.
class FakeServer {
 public:
  using Handler = std::function<Answer(const Recorded&)>;

  FakeServer() {
    // Each connection serves one request, so none stays open between requests.
    server_.set_keep_alive_max_count(1);
    // Regular handlers (not pre-routing ones), so that the body has been read.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Recorded r;
      r.method = req.method;
      r.path = req.path;
      size_t q = req.target.find('?');
      if (q != std::string::npos) r.query = req.target.substr(q + 1);
      r.contentType = req.get_header_value("Content-Type");
      r.body = req.body;
      // Copied under the lock and called after it is released, so a handler may itself call on()
      // or requests() without deadlock.
      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Logged before the lookup, so requests that get the default 404 are counted too.
        log_.push_back(r);
        auto it = handlers_.find(r.method + " " + r.path);
        if (it != handlers_.end()) h = it->second;
      }
      Answer a = h ? h(r) : Answer{404, "{}"};
      res.status = a.status;
      res.set_content(a.body, a.contentType);
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    // Bound before the thread starts, so url() has its port once the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeServer() {
    // Stopping comes first: the thread is inside the listen call, and join would otherwise wait
    // for ever.
    server_.stop();
    thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on(const std::string& method, const std::string& path, Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces an earlier answer for the same method and path, which lets a test rescript between
    // calls.
    handlers_[method + " " + path] = std::move(h);
  }
  void answer(const std::string& method, const std::string& path, int status, std::string body) {
    on(method, path, [status, body](const Recorded&) { return Answer{status, body}; });
  }

  // Returns a copy, so callers can loop over it while the server keeps logging.
  std::vector<Recorded> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.path);
    return out;
  }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const auto& r : requests()) n += r.path == path ? 1 : 0;
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<Recorded> log_;
};

}  // namespace mcpclient::testing
