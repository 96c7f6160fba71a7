#include "tests/standin/open_sockets.hpp"

namespace standin {

// Windows lists no handles of a process through a public call, but it gives out handle values
// as small multiples of four, the lowest free one first: a test process holds far fewer than the
// values walked here.
void visitOpenHandles(const std::function<bool(sys::Socket)>& visit) {
  constexpr sys::Socket kLastHandle = 1 << 16;
  for (sys::Socket h = 4; h <= kLastHandle; h += 4) {
    if (!visit(h)) return;
  }
}

}  // namespace standin
