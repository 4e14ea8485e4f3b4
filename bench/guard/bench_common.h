#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench_guard {

// Median wall time of one call, in microseconds.
inline double median_us(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::micro>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace bench_guard
