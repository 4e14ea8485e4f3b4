// Vocabulary learning's two counters: the change spans of a 400-word
// dictation against its edited copy, and the candidate words of 3,000
// messages. Against each, the plain splitting of the same texts into words
// in the same run; the ratios are what the comparison and the counting cost
// on top of reading the words.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/guard/bench_common.h"
#include "core/text.h"
#include "voice/vocab_daily.h"
#include "voice/vocab_learning.h"

namespace {

constexpr int kRuns = 30;

std::string words(int n, int seed, int changed_every) {
  static const char* kWords[] = {"meet", "Ravi", "at", "the", "Kubernetes", "review", "tomorrow", "about",
                                 "Quillet", "launch", "and", "send", "notes", "to", "Dari", "after"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    const bool changed = changed_every && i % changed_every == 0;
    out += (i ? " " : "") + std::string(changed ? "Johnn" : kWords[(i * 5 + seed) % 16]);
  }
  return out;
}

}  // namespace

int main() {
  const std::string typed = words(400, 3, 0), now = words(400, 3, 37);
  size_t spans = 0;
  const double diff = bench_guard::median_us(kRuns, [&] { spans = vocab::changed_spans(typed, now).size(); });
  const double split = bench_guard::median_us(kRuns, [&] {
    (void)vocab::split_words(typed);
    (void)vocab::split_words(now);
  });
  std::printf("changed_spans at 400 words a side (%zu spans): median %.1f us over %d runs\n", spans, diff, kRuns);
  std::printf("splitting both into words: median %.1f us\n", split);
  std::printf("changed_spans / splitting: %.1fx\n", diff / split);

  std::vector<std::pair<std::string, std::string>> messages;
  for (int i = 0; i < 3000; ++i) messages.emplace_back(words(12 + i % 20, i, 0) + fmt::format(" ticket{}", i % 50), "Slack");
  const vocab::Dictionary dictionary{"meet", "at", "the", "review", "tomorrow", "about", "launch", "and", "send", "notes", "to", "after"};
  size_t found = 0;
  const double counted = bench_guard::median_us(kRuns, [&] { found = vocab::candidates(messages, dictionary, 3).size(); });
  const double tokens = bench_guard::median_us(kRuns, [&] {
    size_t n = 0;
    for (const auto& m : messages) n += text::split_white(m.first).size();
    (void)n;
  });
  std::printf("candidates over %zu messages (%zu found): median %.2f ms over %d runs\n", messages.size(), found,
              counted / 1000, kRuns);
  std::printf("tokenising them: median %.2f ms\n", tokens / 1000);
  std::printf("candidates / tokenising: %.1fx\n", counted / tokens);
  return 0;
}
