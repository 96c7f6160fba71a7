#include "cmd/tessolvane/cli/env.hpp"

#include <random>

namespace tessolvane {

base::Error env::wait(const base::Context& ctx, base::Duration d) const {
  if (sleep) return sleep(ctx, d);
  return ctx.sleep(d);
}

base::Time env::clock() const {
  if (now) return now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

base::Duration env::randomJitter() const {
  if (jitter) return jitter();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> dist(0, 999'999'999);
  return base::Duration(dist(rng));
}

std::string pathJoin(std::string_view goos, std::initializer_list<std::string_view> parts) {
  const bool windows = goos == "windows";
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '/' && !(windows && out.back() == '\\')) {
      out += windows ? '\\' : '/';
    }
    out += p;
  }
  return out;
}

}  // namespace tessolvane
