/*
 * Supplies sleeping, time and jitter, each from a replacement function when one is set, otherwise
 * from the context, system clock or random generator.
 */
#include "cmd/tessolvane/env.hpp"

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
  // Each thread has its own generator, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> dist(0, 999'999'999);
  return base::Duration(dist(rng));
}

}  // namespace tessolvane
