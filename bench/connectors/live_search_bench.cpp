// The live search of four spaces that each answer after 200 ms, beside the
// slowest single space and the same four searches made one after another.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/supermemory.h"
#include "support/loopback_server.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  testsupport::LoopbackServer server(std::chrono::seconds(120));
  const std::string body =
      nlohmann::json{{"results", {{{"id", "m1"}, {"memory", "likes green tea"}}}}}.dump();
  server.set_responder([&body](const testsupport::RecordedRequest&) -> std::optional<testsupport::Reply> {
    return testsupport::Reply::stream(200, {{"Content-Type", "application/json"}})
        .piece(body, std::chrono::milliseconds(200));
  });
  const std::string base = server.base_url();
  supermemory::set_addresses([base] { return supermemory::Addresses{base, base + "/oauth", base + "/mcp", base}; });
  const std::vector<std::string> spaces = {"one", "two", "three", "four"};
  const int rounds = 5;

  double live = 0, slowest = 0, sequential = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto hits = supermemory::search_all_spaces(spaces, "what do I drink?", "token");
    live += ms_since(t0);
    if (hits.size() != spaces.size()) std::printf("unexpected hit count %zu\n", hits.size());

    double round_slowest = 0, round_sum = 0;
    for (const auto& s : spaces) {
      auto [path, req] = supermemory::search_request(s, "what do I drink?");
      auto t1 = Clock::now();
      (void)supermemory::search_one_space(path, req, "token");
      double one = ms_since(t1);
      round_slowest = std::max(round_slowest, one);
      round_sum += one;
    }
    slowest += round_slowest;
    sequential += round_sum;
  }
  live /= rounds;
  slowest /= rounds;
  sequential /= rounds;
  std::printf("live search of 4 spaces: %.1f ms; slowest single space %.1f ms; one after another %.1f ms\n", live,
              slowest, sequential);
  std::printf("ratio to the slowest space: %.2fx (target <= 1.3x); ratio to the sequential sum: %.2fx\n",
              live / slowest, live / sequential);
  return 0;
}
