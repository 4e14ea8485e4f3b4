// A query-cache hit (p99 target 20 µs), beside a bare locked map lookup.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "support/loopback_server.h"

using Clock = std::chrono::steady_clock;

int main() {
  testsupport::LoopbackServer server;
  std::string vec = "[";
  for (int i = 0; i < 1536; ++i) vec += (i ? "," : "") + std::to_string(i * 0.001);
  vec += "]";
  server.enqueue(testsupport::Reply::json(200, R"({"data":[{"index":0,"embedding":)" + vec + "}]}"));
  endpoints::Table t;
  t.openai = server.base_url();
  endpoints::set(t);
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  const std::string query = "  what did Priya say about the launch date?  ";
  if (!openai::embed_query(query)) {
    std::fprintf(stderr, "first query failed\n");
    return 1;
  }
  constexpr int kRuns = 100000;
  std::vector<double> hit, base;
  hit.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto v = openai::embed_query(query);
    hit.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!v) return 1;
  }
  std::mutex m;
  std::unordered_map<std::string, std::vector<float>> map{{"k", std::vector<float>(1536, 1.0f)}};
  base.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    std::vector<float> copy;
    {
      std::lock_guard lock(m);
      copy = map.find("k")->second;
    }
    base.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  double p99 = percentile(hit, 0.99), b99 = percentile(base, 0.99);
  std::printf("query-cache hit p50 %.2f us, p99 %.2f us (target <= 20 us); locked map copy p99 %.2f us; ratio %.1fx\n",
              percentile(hit, 0.5), p99, b99, b99 > 0 ? p99 / b99 : 0);
  return p99 <= 20.0 ? 0 : 2;
}
