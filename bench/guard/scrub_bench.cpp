// scrub and scrub_outgoing on 4 KB and 64 KB of mixed text (prose in several
// scripts, numbers, dates, links, file names, and a few secrets), beside the
// code before the grammar of secrets (scrub_before) on the same text.
#include <fmt/format.h>

#include <random>
#include <string>

#include "bench_common.h"
#include "core/scrub.h"
#include "core/text.h"
#include "scrub_before.h"

namespace {

std::string mixed_text(size_t bytes, uint32_t seed) {
  const char* pieces[] = {
      "Meeting notes for the quarterly plan, ",
      "Привет, как дела? ",
      "会议在下午三点开始。",
      "call me at +1 415 555 0132 tomorrow ",
      "order 1234567 shipped on 2024-03-15 ",
      "see https://example.com/docs/Ab3dE5gH7jK9mN1pQ3sT/view?ref=abc ",
      "report_final.pdf attached ",
      "commit 3930ca9d1f7e2b84c6a05e1f9d3b7a2c4e6f8a10 ",
      "your verification code is 482913 ",
      "AKIAIOSFODNN7EXAMPLE ",
      "card 4111 1111 1111 1111 ",
      "token q8Zp3Lx9Vw2Rt7Ky5Mn4Bc6Hd1Jf0Gs ",
      "naïve café résumé 🙂 ",
      "account number 000123456789 ",
      "request f47ac10b-58cc-4372-a567-0e02b2c3d479 ",
  };
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) out += pieces[rng() % std::size(pieces)];
  return text::cut_bytes(out, bytes);
}

}  // namespace

int main() {
  struct Size {
    size_t bytes;
    double target_ms;
  } sizes[] = {{4 * 1024, 2.0}, {64 * 1024, 20.0}};
  for (const auto& sz : sizes) {
    std::string t = mixed_text(sz.bytes, 42);
    scrub::scrub(t);  // compile the patterns outside the timing
    scrub_before::scrub(t);
    int runs = sz.bytes > 10000 ? 30 : 200;
    double base = bench_guard::median_us(runs, [&] { auto l = text::to_lower(t); });
    double s = bench_guard::median_us(runs, [&] { auto r = scrub::scrub(t); });
    double o = bench_guard::median_us(runs, [&] { auto r = scrub::scrub_outgoing(t); });
    double sb = bench_guard::median_us(runs, [&] { auto r = scrub_before::scrub(t); });
    double ob = bench_guard::median_us(runs, [&] { auto r = scrub_before::scrub_outgoing(t); });
    fmt::print("scrub {:>5} KB: {:7.3f} ms (target <= {:.0f} ms, {}), {:6.1f}x one lower-casing pass; before {:7.3f} ms ({:.2f}x)\n",
               sz.bytes / 1024, s / 1000, sz.target_ms, s / 1000 <= sz.target_ms ? "met" : "MISSED", s / base, sb / 1000,
               s / sb);
    fmt::print("scrub_outgoing {:>5} KB: {:7.3f} ms (target <= {:.0f} ms, {}); before {:7.3f} ms ({:.2f}x)\n",
               sz.bytes / 1024, o / 1000, sz.target_ms, o / 1000 <= sz.target_ms ? "met" : "MISSED", ob / 1000, o / ob);
  }
  std::string digits(64 * 1024, '7');
  double d = bench_guard::median_us(10, [&] { auto r = scrub::scrub(digits); });
  double db = bench_guard::median_us(10, [&] { auto r = scrub_before::scrub(digits); });
  fmt::print("scrub 64 KB of one digit run: {:.3f} ms; before {:.3f} ms\n", d / 1000, db / 1000);
  std::string groups;
  std::mt19937 rng(7);
  while (groups.size() < 64 * 1024) groups += std::to_string(rng() % 100000) + " ";
  double g = bench_guard::median_us(10, [&] { auto r = scrub::scrub(groups); });
  double gb = bench_guard::median_us(10, [&] { auto r = scrub_before::scrub(groups); });
  fmt::print("scrub 64 KB of spaced digit groups: {:.3f} ms; before {:.3f} ms\n", g / 1000, gb / 1000);
  return 0;
}
