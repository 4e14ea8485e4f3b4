// Reading a coding tool's output: 200,000 stream-json lines (text, tool
// uses, plain lines) through the line reader and the batcher into a
// counting sink, against splitting and parsing the same bytes alone in the
// same run. Targets: at most 1.5x the plain parse, and at least 20 events
// per report on a steady stream.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/coding_jobs.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kLines = 200'000;
constexpr int kRounds = 3;

std::string stream() {
  const std::string text =
      json{{"type", "assistant"},
           {"message", {{"content", {{{"type", "text"}, {"text", "Looking at the settings page and its tests now."}}}}}}}
          .dump();
  const std::string tool =
      json{{"type", "assistant"},
           {"message",
            {{"content",
              {{{"type", "tool_use"},
                {"name", "Edit"},
                {"input", {{"file_path", "/home/u/.local/share/Quillet/coding/7f3a/src/settings/page.tsx"}}}}}}}}}
          .dump();
  const std::string plain = "  PASS src/settings/page.test.tsx (4 tests)";
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    out += i % 3 == 0 ? text : i % 3 == 1 ? tool : plain;
    out += '\n';
  }
  return out;
}

template <class F>
void each_line(std::string_view bytes, F&& f) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    f(bytes.substr(start, nl - start));
    start = nl + 1;
  }
}

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

}  // namespace

int main() {
  const std::string bytes = stream();
  double best_plain = 1e18, best_read = 1e18;
  size_t events = 0, reports = 0, sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    size_t parsed = 0;
    each_line(bytes, [&](std::string_view line) { parsed += json::parse(line, nullptr, false).is_discarded() ? 0 : 1; });
    best_plain = std::min(best_plain, ms(t0));
    sink += parsed;

    events = reports = 0;
    auto t1 = Clock::now();
    coding::Batcher batch([&](const std::vector<nlohmann::ordered_json>& e) {
      events += e.size();
      ++reports;
    });
    each_line(bytes, [&](std::string_view line) {
      batch.add(coding::read_tool_line("claude", line).events);
      batch.tick();
    });
    batch.flush();
    best_read = std::min(best_read, ms(t1));
  }
  std::printf("coding stream: plain parse %.1f ms, reader and batcher %.1f ms, ratio %.2fx (target <= 1.5x)\n",
              best_plain, best_read, best_read / best_plain);
  std::printf("coding stream: %zu events in %zu reports, %.1f per report (target >= 20)\n", events, reports,
              reports ? double(events) / double(reports) : 0.0);
  return sink == 0 ? 1 : 0;
}
