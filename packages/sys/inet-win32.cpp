// Who owns the other end of a connection, on Windows.
#include "packages/sys/inet.hpp"

namespace sys {

// Windows lists no socket tables as Linux does (GetExtendedTcpTable could tell the owning
// process, but is not used): the owner stays unknown.
TCPPeerOwner tcpPeerOwner(const TCPEndpoint&, const TCPEndpoint&) {
  return {};
}

}  // namespace sys
