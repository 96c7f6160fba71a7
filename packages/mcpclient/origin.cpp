/*
 * Reduces URLs to comparable origin strings and recognises loopback hosts from their text alone,
 * without a name lookup. Both URL functions start from base::parseURL, and a URL that fails to
 * parse gives an empty origin or false. isLoopbackURL leaves the host to IsLoopbackHost, so the
 * two agree on what loopback means.
 */
#include "packages/mcpclient/origin.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/sys/inet.hpp"

namespace mcpclient {
namespace {

// ::1, and the first bytes of ::ffff:127.x.y.z.
constexpr std::array<uint8_t, 16> kIPv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr std::array<uint8_t, 13> kMappedLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127};

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (base::equalFold(host, "localhost")) return true;
  if (auto v4 = sys::parseIPv4(host)) return (*v4)[0] == 127;
  if (auto v6 = sys::parseIPv6(host)) {
    return *v6 == kIPv6Loopback ||
           std::equal(kMappedLoopback.begin(), kMappedLoopback.end(), v6->begin());
  }
  return false;
}

std::string originOf(std::string_view url) {
  auto parsed = base::parseURL(url);
  if (!parsed.ok()) return "";
  const base::URL& u = *parsed;
  if ((u.scheme != "http" && u.scheme != "https") || u.hasUser) return "";
  std::string host = base::toLower(u.hostname());
  if (host.empty()) return "";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string port = u.port();
  // An https URL without a port and one that spells out 443 thus give the same string.
  if (port.empty()) port = u.scheme == "https" ? "443" : "80";
  return u.scheme + "://" + host + ":" + port;
}

bool isLoopbackURL(std::string_view url) {
  auto parsed = base::parseURL(url);
  return parsed.ok() && IsLoopbackHost(parsed->hostname());
}

std::string quotedAddress(std::string_view address) {
  if (address.size() <= 120) return base::quote(address);
  // Cutting before quoting means no escape is split; 121 bytes become the first 120 plus the dots.
  return base::quote(std::string(address.substr(0, 120)) + "...");
}

}  // namespace mcpclient
