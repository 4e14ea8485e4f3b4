// conversations::extract on a 2,000-line chat window, with no model to
// reach (the run ends where a model call would start), beside splitting
// the same text into lines, measured in the same run; prints the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "jobs/structure.h"
#include "models/endpoints.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 2000;
constexpr int kRuns = 5;

std::string window(int run) {
  std::string text = "URL: https://app.example.com/chat\n";
  const char* speakers[] = {"Anna Lee", "Raj", "Mei"};
  for (int i = 0; i < kLines; ++i) {
    if (i % 5 == 0) text += fmt::format("{}\n", speakers[(i / 5) % 3]);
    else text += fmt::format("message {} of run {} about the launch plan and the budget\n", i, run);
  }
  return text;
}

size_t split_lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  for (size_t at; (at = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(at + 1))
    lines.push_back(rest.substr(0, at));
  return lines.size();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-extract-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  unsetenv("OPENAI_API_KEY");
  endpoints::Table t;
  t.openai = "http://127.0.0.1:9";  // nothing listens: no model is reached
  t.backend = "http://127.0.0.1:9";
  endpoints::set(t);
  double extract_s = 0, split_s = 0;
  size_t lines = 0;
  {
    auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
    for (int run = 0; run < kRuns; ++run) {
      const std::string text = window(run);
      auto [again, id] = storage::insert_event(store, "Slack", std::nullopt, std::string("launch"), "ax", text,
                                               fmt::format("h{}", run), static_cast<int64_t>(text.size()), 0, 0, 0.5);
      auto t0 = Clock::now();
      conversations::extract(store, nullptr, id, {}, std::nullopt, std::nullopt);
      extract_s += std::chrono::duration<double>(Clock::now() - t0).count();
      t0 = Clock::now();
      for (int k = 0; k < 100; ++k) lines += split_lines(text);
      split_s += std::chrono::duration<double>(Clock::now() - t0).count() / 100;
    }
  }
  fs::remove_all(dir);
  std::printf("extract: %.2f ms per %d-line window\n", extract_s * 1000 / kRuns, kLines);
  std::printf("split into lines: %.4f ms per window (%zu lines)\n", split_s * 1000 / kRuns, lines / (100 * kRuns));
  std::printf("ratio extract / split: %.0f\n", extract_s / split_s);
  return 0;
}
