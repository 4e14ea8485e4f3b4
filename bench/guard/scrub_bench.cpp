// scrub and scrub_outgoing on 4 KB and 64 KB of mixed text (prose in several
// scripts, numbers, dates, links, file names, and a few secrets), and on
// 64 KB of one piece repeated (where a finder that reads past its window
// from each word it starts at costs the square of the text), beside the
// code before the grammar of secrets (scrub_before) on the same text.
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/scrub.h"
#include "core/text.h"
#include "scrub_before.h"
#include "support/scrub_long_pieces.h"

namespace {

// 64 KB of one piece, again and again.
std::string repeated(std::string_view piece) {
  std::string t;
  while (t.size() < 64 * 1024) t += piece;
  return t;
}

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

  // Layouts where credential words repeat: a policy document, a deploy log,
  // a Wi-Fi list, a FAQ, and the pieces the long-input test checks.
  const std::string_view pieces[] = {
      "Change the password for the shared drive every 90 days.\n",
      "deploy step 3: ./migrate --db-pass=$DB_PASS --host=db1 ok\n",
      "Network Office-5G, key rotation every quarter by IT\n",
      "Q: what's the PIN?\n",
      // Many secrets, each a find the others are held against.
      "door code 1357 ",  "otp 482913 pin 4821 ",
      // Digits said one by one beside a code's word, a word and its
      // number before a join, a word of contrast before a code.
      "otp 4 8 1 7 ", "wifi room 302: ", "gate code instead ",
      // Opening quotation marks that no closing one follows.
      "pin \xe2\x80\x9e" "1 ", "password: \xc2\xab" "x ",
      // A number near an identity word whose numbers carry a check, and
      // a question that names a document.
      "her PESEL? it's 92071860913 ", "4405 to mój BSN ", "SSN? ",
  };
  // A base64 run of 64 KB.
  std::string base64;
  {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 b64(11);
    while (base64.size() < 64 * 1024) base64 += kAlphabet[b64() % kAlphabet.size()];
  }
  std::vector<std::string_view> all(std::begin(pieces), std::end(pieces));
  all.insert(all.end(), std::begin(testsupport::kScrubLongPieces), std::end(testsupport::kScrubLongPieces));
  all.push_back(base64);
  double worst = 0, worst_before = 0;
  std::string_view worst_piece;
  for (std::string_view p : all) {
    const std::string t = repeated(p);
    scrub::scrub(t);
    double s = bench_guard::median_us(3, [&] { auto r = scrub::scrub(t); });
    double o = bench_guard::median_us(3, [&] { auto r = scrub::scrub_outgoing(t); });
    double sb = bench_guard::median_us(1, [&] { auto r = scrub_before::scrub(t); });
    double ob = bench_guard::median_us(1, [&] { auto r = scrub_before::scrub_outgoing(t); });
    std::string shown = p.data() == base64.data() ? "a 64 KB base64 run" : text::replace_all(std::string(p), "\n", "\\n");
    fmt::print("scrub 64 KB of \"{}\" repeated: {:8.3f} ms, outgoing {:8.3f} ms; before {:8.3f} ms, {:8.3f} ms ({:.2f}x, {:.2f}x)\n",
               shown, s / 1000, o / 1000, sb / 1000, ob / 1000, s / sb, o / ob);
    const double w = std::max(s, o);
    if (w > worst) {
      worst = w;
      worst_before = std::max(sb, ob);
      worst_piece = p;
    }
  }
  fmt::print("scrub 64 KB, worst repeated piece \"{}\": {:.3f} ms (target <= 40 ms, {}); before {:.3f} ms ({:.2f}x)\n",
             worst_piece.data() == base64.data() ? "a 64 KB base64 run" : text::replace_all(std::string(worst_piece), "\n", "\\n"), worst / 1000,
             worst / 1000 <= 40.0 ? "met" : "MISSED", worst_before / 1000, worst / worst_before);
  return 0;
}
