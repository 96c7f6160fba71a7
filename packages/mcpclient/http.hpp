// The HTTP layer: a one-hop transport interface with a libcurl implementation, and a client
// that follows redirects itself (so a wrapping transport sees every hop), applies a time-out to
// the whole exchange and never carries credential headers to another origin.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace mcpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; the first match, or empty.
std::string headerValue(const Headers& headers, std::string_view name);
// Sets a header, replacing every earlier value of that name (case-insensitive).
void setHeader(Headers& headers, std::string name, std::string value);
// Removes every value of that name (case-insensitive).
void removeHeader(Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Stop reading the body after maxBody + 1 bytes (0: no cap). The cap applies after
  // decompression; a response over the cap carries exactly maxBody + 1 bytes.
  size_t maxBody = 0;
  // Asked after each piece of the body with the status, the headers and the body so far; true
  // ends the transfer there, as a complete answer holding what has arrived.
  std::function<bool(int status, const Headers& headers, std::string_view body)> enough;
  // How many redirects led to this request; set by HTTPClient::send for each hop it follows.
  int redirects = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string url;  // the address that gave this answer (after redirects)
  std::string header(std::string_view name) const { return headerValue(headers, name); }
};

// A request that got no HTTP answer (refused connection, failed lookup, TLS failure, reset).
// It wraps base::errCanceled or base::errDeadlineExceeded when that is why the exchange ended,
// so those are found with Error::is.
class NetworkError : public base::ErrorValue {
 public:
  NetworkError(std::string text, base::Error cause = {})
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return cause_ ? text_ + ": " + cause_.message() : text_; }
  base::Error unwrap() const override { return cause_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  base::Error cause_;
};

// The answer's status and headers arrived but its body could not be read whole (the connection
// broke, the encoding was bad, or the context ended while the body was arriving).
class ReadError : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

// One hop: sends the request and returns the answer as it is (no redirects followed).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual base::Result<Response> roundTrip(const base::Context& ctx, const Request& req) = 0;
};

// The libcurl transport: NOPROXY for loopback hosts, no "Expect: 100-continue",
// Accept-Encoding gzip, CR/LF in header values refused before sending, cancellation through
// the context aborting the transfer at once. Connections are kept for reuse, but a request
// body that went out is never sent again by the transport itself: a connection that ends
// after it and before any answer is an error ("Empty reply from server"), and whether to
// repeat the request is the caller's decision.
std::shared_ptr<Transport> curlTransport();

class HTTPClient {
 public:
  explicit HTTPClient(std::shared_ptr<Transport> transport = curlTransport(),
                      base::Duration timeout = base::Duration(0))
      : transport_(std::move(transport)), timeout_(timeout) {}

  // Follows up to 10 redirects (301/302/303 as a body-less GET, 307/308 with the body) unless
  // told not to; Authorization and X-API-Key are dropped once the origin changes. The time-out
  // (0: none) bounds the whole exchange and ends it with an error that is errDeadlineExceeded.
  base::Result<Response> send(const base::Context& ctx, Request req) const;

  void setFollowRedirects(bool follow) { followRedirects_ = follow; }
  bool followRedirects() const { return followRedirects_; }
  base::Duration timeout() const { return timeout_; }
  void setTimeout(base::Duration t) { timeout_ = t; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  void setTransport(std::shared_ptr<Transport> t) { transport_ = std::move(t); }

 private:
  std::shared_ptr<Transport> transport_;
  base::Duration timeout_;
  bool followRedirects_ = true;
};

}  // namespace mcpclient
