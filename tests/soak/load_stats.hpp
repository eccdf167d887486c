// The load clients' bookkeeping: latencies of answered calls and the line
// they print at the end (format in soak_protocol.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace soak {

using clock_type = std::chrono::steady_clock;

// Gathers one run's figures: the caller raises made itself, then hands each call to answer or
// lose, while the clock runs from construction. One latency is kept per answered call, and print
// picks the percentiles from them.
struct load_stats {
  long made = 0, answered = 0, lost = 0;
  int last_status = 0;
  std::vector<uint32_t> micros;
  clock_type::time_point start = clock_type::now();

  void answer(clock_type::time_point began) {
    ++answered;
    micros.push_back(
        uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - began).count()));
  }
  void lose(int status) {
    ++lost;
    last_status = status;
  }
  double elapsed() const { return std::chrono::duration<double>(clock_type::now() - start).count(); }
  uint32_t percentile(double p) {
    if (micros.empty()) return 0;
    // Rounds down to an index: with 200 samples, 0.99 * 199 = 197.01 gives 197. p must lie in 0 to
    // 1, and nth_element reorders micros, so arrival order is lost.
    size_t at = size_t(p * double(micros.size() - 1));
    std::nth_element(micros.begin(), micros.begin() + long(at), micros.end());
    return micros[at];
  }
  void print() {
    uint32_t p50 = percentile(0.50), p99 = percentile(0.99);
    std::printf("made=%ld answered=%ld lost=%ld p50_us=%u p99_us=%u last_status=%d seconds=%.2f\n", made, answered,
                lost, p50, p99, last_status, elapsed());
    std::fflush(stdout);
  }
};

} // namespace soak
