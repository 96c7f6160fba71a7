#include "packages/mcpclient/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "packages/base/quote.hpp"
#include "packages/mcpclient/origin.hpp"
#include "packages/mcpclient/system_trust.hpp"

namespace mcpclient {
namespace {

char lowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalASCIIFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::string lowerASCIIString(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL as error texts show it: a password in the user information is replaced.
std::string redactedURL(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

// "Post \"https://host/mcp\"": what an error text names the request by.
std::string describe(const Request& req) {
  std::string method = lowerASCIIString(req.method);
  if (!method.empty() && method[0] >= 'a' && method[0] <= 'z') method[0] -= 'a' - 'A';
  return method + " " + base::quote(redactedURL(req.url));
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool validHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A curl URL handle, freed on scope exit.
struct URLHandle {
  CURLU* h = curl_url();
  URLHandle() = default;
  URLHandle(const URLHandle&) = delete;
  URLHandle& operator=(const URLHandle&) = delete;
  ~URLHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

base::Result<std::string> resolveReference(const std::string& from, const std::string& ref) {
  URLHandle u;
  if (!u.h) return base::newError("out of memory");
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, from.c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(u.h, CURLUPART_URL, ref.c_str(), 0);
  if (rc != CURLUE_OK) return base::newError(curl_url_strerror(rc));
  auto out = u.get(CURLUPART_URL);
  if (!out) return base::newError("cannot build the redirect address");
  return *out;
}

// What one transfer collects.
struct Transfer {
  CURL* easy = nullptr;
  bool reserved = false;
  size_t maxBody = 0;
  const Request* req = nullptr;
  std::string body;
  bool capped = false;
  bool enough = false;  // the caller's check ended the transfer
  Headers headers;
  bool headersDone = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (!t->reserved) {
    // Size the buffer once from the announced length (a hint only: never beyond the cap, and
    // never huge on the server's word alone).
    t->reserved = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) {
      size_t want = static_cast<size_t>(std::min<curl_off_t>(announced, 64 << 20));
      if (t->maxBody > 0) want = std::min(want, t->maxBody + 1);
      t->body.reserve(want);
    }
  }
  if (t->maxBody > 0) {
    size_t limit = t->maxBody + 1;
    size_t room = limit - std::min(limit, t->body.size());
    if (len > room) {
      t->body.append(data, room);
      t->capped = true;
      return room;  // short count: curl stops the transfer
    }
  }
  t->body.append(data, len);
  if (t->req->enough && len > 0) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (t->req->enough(static_cast<int>(status), t->headers, t->body)) {
      t->enough = true;
      return 0;  // short count: curl stops the transfer
    }
  }
  return len;
}

// The request body, handed to libcurl piece by piece. It can be rewound only while none of it
// has been taken: libcurl rewinds to send the request again on a new connection when a reused
// one died before any byte of the answer, and a request whose body left may have been received
// and acted on, so it is not sent twice behind the caller's back.
struct Upload {
  std::string_view body;
  const char* errbuf = nullptr;  // the transfer's error text
  size_t taken = 0;
  bool rewindRefused = false;
  bool causeKnown = false;  // libcurl had already said why the connection ended
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t n = std::min(size * count, u->body.size() - u->taken);
  std::memcpy(buffer, u->body.data() + u->taken, n);
  u->taken += n;
  return n;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* u = static_cast<Upload*>(user);
  if (origin == SEEK_SET && offset == 0 && u->taken == 0) return CURL_SEEKFUNC_OK;
  u->rewindRefused = true;
  u->causeKnown = u->errbuf != nullptr && u->errbuf[0] != '\0';
  return CURL_SEEKFUNC_CANTSEEK;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx or a proxy's answer) starts a new header block.
    t->headers.clear();
    t->headersDone = false;
    return len;
  }
  if (t->headersDone) return len;  // trailers
  if (line.empty()) {
    t->headersDone = true;
    return len;
  }
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    auto& last = t->headers.back().second;
    last += ' ';
    last += trim(line);
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                          std::string(trim(line.substr(colon + 1))));
  return len;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport() { globalInit(); }
  ~CurlTransport() override {
    for (CURLM* m : idle_) curl_multi_cleanup(m);
  }

  base::Result<Response> roundTrip(const base::Context& ctx, const Request& req) override;

 private:
  CURLM* acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void release(CURLM* m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < 4) {
      idle_.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }

  std::mutex mu_;
  std::vector<CURLM*> idle_;  // multi handles keep the connection caches between requests
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

base::Result<Response> CurlTransport::roundTrip(const base::Context& ctx, const Request& req) {
  const std::string what = describe(req);
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderName(name)) {
      return base::make<NetworkError>(what + ": invalid header field name " + base::quote(name));
    }
    if (!validHeaderValue(value)) {
      return base::make<NetworkError>(what + ": invalid header field value for " +
                                      base::quote(name));
    }
  }
  {
    // curl would guess a scheme for "host/path"; only absolute http(s) addresses are sent.
    URLHandle u;
    CURLUcode rc =
        u.h ? curl_url_set(u.h, CURLUPART_URL, req.url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
    if (rc == CURLUE_BAD_SCHEME && req.url.find("://") == std::string::npos) {
      return base::make<NetworkError>(what + ": unsupported protocol scheme \"\"");
    }
    if (rc != CURLUE_OK) return base::make<NetworkError>(what + ": " + curl_url_strerror(rc));
    std::string scheme = lowerASCIIString(u.get(CURLUPART_SCHEME).value_or(""));
    if (scheme != "http" && scheme != "https") {
      return base::make<NetworkError>(what + ": unsupported protocol scheme " +
                                      base::quote(scheme));
    }
  }
  if (base::Error e = ctx.err()) return base::make<NetworkError>(what, e);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::make<NetworkError>(what + ": cannot start a transfer");
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.easy = e;
  t.maxBody = req.maxBody;
  t.req = &req;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  trustSystemCertificates(e);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (isLoopbackURL(req.url)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

  const bool sendsBody =
      !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  Upload upload{req.body, errbuf};
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    // The body goes through a reader that refuses to rewind once it was read (see Upload), so
    // libcurl repeats such a request only when its body never left.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &upload);
    // Without a body nothing tells a request that left from one that did not: it goes on a
    // connection of its own, so there is none that died to repeat it on.
    if (req.body.empty()) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // Only the caller's headers go out: curl's own Accept, form Content-Type and
  // "Expect: 100-continue" are switched off unless the caller set them.
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : req.headers) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  add("Expect:");
  if (headerValue(req.headers, "Accept").empty()) add("Accept:");
  if (sendsBody && headerValue(req.headers, "Content-Type").empty()) add("Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> headerList(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  CURLM* multi = acquire();
  if (!multi) return base::make<NetworkError>(what + ": cannot start a transfer");
  curl_multi_add_handle(multi, e);

  bool aborted = false;
  CURLMcode mc = CURLM_OK;
  {
    auto wake = ctx.onDone([multi] { curl_multi_wakeup(multi); });
    int running = 0;
    mc = curl_multi_perform(multi, &running);
    while (mc == CURLM_OK && running > 0) {
      if (ctx.done()) {
        aborted = true;
        break;
      }
      int waitMs = 1000;
      if (auto deadline = ctx.deadline()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        *deadline - std::chrono::steady_clock::now())
                        .count();
        waitMs = static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
      }
      mc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
      if (mc != CURLM_OK) break;
      if (ctx.done()) {
        aborted = true;
        break;
      }
      mc = curl_multi_perform(multi, &running);
    }
  }

  CURLcode rc = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, e);
  release(multi);

  const bool answered = t.headersDone && status >= 200;
  if (aborted) {
    base::Error why = ctx.err();
    if (answered) return base::make<ReadError>(what, why);
    return base::make<NetworkError>(what, why);
  }
  if (mc != CURLM_OK) return base::make<NetworkError>(what + ": " + curl_multi_strerror(mc));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && (t.capped || t.enough))) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The connection ended after the request went out and before any byte of an answer; the
    // refused rewind is how libcurl learnt that, not what happened.
    if (rc == CURLE_SEND_FAIL_REWIND && upload.rewindRefused && !upload.causeKnown) {
      text = "Empty reply from server";
    }
    if (answered) return base::make<ReadError>(what + ": " + text);
    return base::make<NetworkError>(what + ": " + text);
  }

  Response resp;
  resp.status = static_cast<int>(status);
  resp.headers = std::move(t.headers);
  resp.body = std::move(t.body);
  resp.url = req.url;
  return resp;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (equalASCIIFold(k, name)) return v;
  }
  return {};
}

void removeHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equalASCIIFold(h.first, name); });
}

void setHeader(Headers& headers, std::string name, std::string value) {
  removeHeader(headers, name);
  headers.emplace_back(std::move(name), std::move(value));
}

std::shared_ptr<Transport> curlTransport() {
  static const std::shared_ptr<Transport> shared = std::make_shared<CurlTransport>();
  return shared;
}

base::Result<Response> HTTPClient::send(const base::Context& ctx, Request req) const {
  if (!transport_) return base::make<NetworkError>(describe(req) + ": no transport");
  const base::Context exchange = timeout_ > base::Duration(0) ? ctx.withTimeout(timeout_) : ctx;
  bool credentialsDropped = false;
  for (int hops = 0;; ++hops) {
    auto result = transport_->roundTrip(exchange, req);
    if (!result) return result.error();
    Response& resp = *result;
    if (resp.url.empty()) resp.url = req.url;
    if (!followRedirects_ || !isRedirect(resp.status)) return result;
    std::string location = resp.header("Location");
    if (location.empty()) return result;
    if (hops >= 10) return base::make<NetworkError>(describe(req) + ": stopped after 10 redirects");
    auto next = resolveReference(req.url, location);
    if (!next) {
      return base::make<NetworkError>(describe(req) + ": failed to parse Location header " +
                                      base::quote(location) + ": " + next.error().message());
    }
    if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
      if (req.method != "HEAD") req.method = "GET";
      req.body.clear();
      removeHeader(req.headers, "Content-Type");
      removeHeader(req.headers, "Content-Length");
    }
    const std::string to = originOf(*next);
    if (!credentialsDropped && (to.empty() || to != originOf(req.url))) {
      // Once the exchange has left the first origin, credentials stay behind for good.
      removeHeader(req.headers, "Authorization");
      removeHeader(req.headers, "X-API-Key");
      credentialsDropped = true;
    }
    req.url = std::move(*next);
    req.redirects = hops + 1;
  }
}

}  // namespace mcpclient
