/*
 * Gathers a descriptor's bytes chunk by chunk until readSome gives zero bytes or the limit is
 * passed.
 */
#include "packages/sys/read_to_limit.hpp"

#include "packages/sys/files.hpp"

namespace sys {

base::Result<std::string> readToLimit(const base::Context& ctx, int fd, const std::string& path,
                                      size_t limit) {
  std::string data;
  char buf[64 * 1024];
  while (data.size() <= limit) {
    // One byte past the limit at most.
    const size_t room = limit - data.size();
    // With limit 4 and no data yet, 5 bytes are asked for. Testing room first keeps SIZE_MAX + 1
    // from wrapping to 0.
    const size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    auto n = readSome(ctx, fd, buf, want, path);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

}  // namespace sys
