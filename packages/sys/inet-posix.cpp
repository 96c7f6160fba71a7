// Who owns the other end of a connection, from Linux's socket tables.
#include "packages/sys/files.hpp"
#include "packages/sys/inet.hpp"

namespace sys {

#ifdef __linux__
TCPPeerOwner tcpPeerOwner(const TCPEndpoint& local, const TCPEndpoint& peer) {
  // The tables report no size; one that cannot be read, or is absurdly large, tells nothing.
  constexpr size_t kMax = 64 << 20;
  // The kernel's tables are never held by another process: nothing waits.
  const base::Context ctx = base::Context::background();
  const auto v4 = readFile(ctx, "/proc/net/tcp", kMax);
  const auto v6 = readFile(ctx, "/proc/net/tcp6", kMax);
  const auto text = [](const base::Result<std::string>& t) {
    return t.ok() && t->size() <= kMax ? std::string_view(*t) : std::string_view();
  };
  return findTCPPeerOwner({text(v4), text(v6)}, local, peer);
}
#else
// macOS could tell the user through a sysctl of the connection list; it is not used yet, so the
// owner stays unknown there.
TCPPeerOwner tcpPeerOwner(const TCPEndpoint&, const TCPEndpoint&) {
  return {};
}
#endif

}  // namespace sys
