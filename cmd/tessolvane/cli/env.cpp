/*
 * Standard input is read here, and the replaceable sleep, clock and jitter hooks of a run are
 * resolved. readInputLine draws its bytes through readInput, so it shares that function's
 * end-of-input, error and context handling. Each env method calls its hook when one is set and
 * otherwise falls back to the context, the system clock or a per-thread generator.
 */
#include "cmd/tessolvane/cli/env.hpp"

#include <iostream>
#include <random>

#include "packages/sys/files.hpp"

namespace tessolvane {

base::Result<size_t> readInput(const base::Context& ctx, std::istream* in, char* buf, size_t size) {
  if (base::Error err = ctx.err()) return err;
  if (in == nullptr) return size_t{0};
  if (in == &std::cin) return sys::readSome(ctx, 0, buf, size, "standard input");
  in->read(buf, static_cast<std::streamsize>(size));
  // A read that meets the end sets fail and eof but not bad, so gcount still reports the bytes
  // that arrived.
  if (in->bad()) return base::newError("read standard input: input/output error");
  return static_cast<size_t>(in->gcount());
}

base::Result<std::string> readInputLine(const base::Context& ctx, std::istream* in, size_t max) {
  std::string line;
  char c = 0;
  // One byte at a time, so nothing past the line is taken from the descriptor.
  while (line.size() < max) {
    auto n = readInput(ctx, in, &c, 1);
    if (!n.ok()) return n.error();
    if (*n == 0 || c == '\n') break;
    line += c;
  }
  return line;
}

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
    // A part already ending in a separator gets no second one: "a/" and "b" give "a/b" on both
    // systems.
    if (!out.empty() && out.back() != '/' && !(windows && out.back() == '\\')) {
      out += windows ? '\\' : '/';
    }
    out += p;
  }
  return out;
}

}  // namespace tessolvane
