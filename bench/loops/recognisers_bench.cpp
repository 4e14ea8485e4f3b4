// The message recognisers at size: the bounded meeting-time search against
// the literal one on messages of 200 and 1,000 words (targets 1 ms and
// 5 ms), each recogniser on 1 KB of text (20 us at the 99th percentile) and
// the same-person rule (1 us).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/timeref.h"
#include "loops/recognisers.h"

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A message that arranges a time early and then goes on for `words` words
// of talk, month-like words among them: the literal search reads every
// trailing run of them and every leading run of those.
std::string message(size_t words) {
  static const char* kFiller[] = {"we",     "went",  "over",  "the",   "numbers", "for",    "march", "and",
                                  "may",    "be",    "in",    "two",   "groups",  "on",     "the",   "market",
                                  "report", "notes", "said",  "ten",   "people",  "at",     "the",   "office",
                                  "then",   "sent",  "a",     "draft", "to",      "all",    "by",    "decision"};
  std::string out = "Sure, let's meet tomorrow at 5pm to go through it. ";
  for (size_t i = 0; i < words; ++i) out += std::string(kFiller[(i * 7 + i / 3) % 32]) + " ";
  return out;
}

double time_of(const std::function<void()>& f, int reps) {
  auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) f();
  return us_since(t0) / reps;
}

double p99_of(const std::function<void()>& f, int reps) {
  std::vector<double> v;
  v.reserve(reps);
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    v.push_back(us_since(t0));
  }
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(reps * 0.99)];
}

}  // namespace

int main() {
  setenv("TZ", "Europe/London", 1);
  tzset();
  const int64_t now = *timeref::local_time_on({2025, 3, 12}, 10, 0);

  for (size_t words : {200u, 1000u}) {
    const std::string text = message(words);
    const double bounded = time_of([&] { (void)resolution::arranged_meeting_time(text, now); }, 20) / 1000.0;
    fmt::print("arranged_meeting_time, {} words: {:.3f} ms (target {} ms)\n", words, bounded, words == 200 ? 1 : 5);
    // The literal search at 1,000 words takes tens of seconds: only on request.
    if (words == 200 || std::getenv("QUILLET_BENCH_LITERAL_1000")) {
      const double literal = time_of([&] { (void)resolution::arranged_meeting_time_literal_for_tests(text, now); }, 1) / 1000.0;
      fmt::print("  literal search: {:.1f} ms, {:.0f}x slower\n", literal, literal / bounded);
    }
  }

  std::string kb;
  while (kb.size() < 1024) kb += "ok so about the launch, I think we should push the copy review to next week. ";
  kb.resize(1024);
  struct Named {
    const char* name;
    std::function<void()> run;
  } recognisers[] = {
      {"is_request", [&] { (void)resolution::is_request(kb); }},
      {"only_acknowledges", [&] { (void)resolution::only_acknowledges(kb); }},
      {"is_reaction_notice", [&] { (void)resolution::is_reaction_notice(kb); }},
      {"mentioned_name", [&] { (void)resolution::mentioned_name("@" + kb); }},
      {"promises_action", [&] { (void)resolution::promises_action(kb); }},
  };
  for (const auto& r : recognisers)
    fmt::print("{} on 1 KB: p99 {:.2f} us (target 20 us)\n", r.name, p99_of(r.run, 20000));

  const double same = time_of([] { (void)resolution::same_person("Jonathon Smith", "Jonathan  Smith"); }, 200000);
  fmt::print("same_person: {:.3f} us (target 1 us)\n", same);
  return 0;
}
