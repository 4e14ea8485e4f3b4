// The mail shadow classifier at 20,000 stored examples: a prediction with
// the examples kept decoded in memory against one that reads and decodes
// every stored example, as the triage job asks once per mail row. Both run
// in the same process on the same store; the ratio is printed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/mail/classifier.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExamples = 20'000;
constexpr size_t kDim = 512;  // an on-device sentence embedding
constexpr int kQueries = 20;
const char* kLabels[] = {"security", "billing", "delivery", "event", "work"};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-mail-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    auto vector = [&] {
      std::vector<float> v(kDim);
      for (auto& x : v) x = noise(rng);
      return v;
    };
    auto fill0 = Clock::now();
    for (int i = 0; i < kExamples; ++i) {
      std::optional<std::string> label;
      if (i % 3) label = kLabels[i % 5];  // a third dropped as noise
      storage::record_mail_example(s, vector(), label, 1'700'000'000'000 + i);
    }
    std::printf("stored %d examples of %zu numbers in %.1f s\n", kExamples, kDim, ms_since(fill0) / 1000);

    std::vector<std::vector<float>> queries;
    for (int i = 0; i < kQueries; ++i) queries.push_back(vector());

    auto first0 = Clock::now();
    auto first = storage::predict_mail_label(s, queries[0]);
    const double first_ms = ms_since(first0);

    std::vector<double> cached, uncached;
    int disagreements = 0;
    for (const auto& q : queries) {
      auto t0 = Clock::now();
      auto a = storage::predict_mail_label(s, q);
      cached.push_back(ms_since(t0));
      t0 = Clock::now();
      auto b = storage::predict_mail_label_uncached_for_tests(s, q);
      uncached.push_back(ms_since(t0));
      if (a.has_value() != b.has_value() || (a && (a->label != b->label || a->confidence != b->confidence)))
        ++disagreements;
    }
    if (!first) std::printf("no prediction was made\n");
    std::printf("predict_mail_label, first call (decodes every example once): %.1f ms\n", first_ms);
    std::printf("predict_mail_label, cached: median %.2f ms over %d queries\n", median(cached), kQueries);
    std::printf("predict_mail_label, reading and decoding every example: median %.2f ms\n", median(uncached));
    std::printf("uncached / cached: %.1fx; predictions that differ: %d\n", median(uncached) / median(cached),
                disagreements);
  }
  fs::remove_all(dir);
  return 0;
}
