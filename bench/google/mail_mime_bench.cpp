// The MIME message of an e-mail carrying 18 MiB of attachments in three
// files, beside standard base64 of the same bytes, measured in the same
// run; prints the time ratio and the peak memory over the attachment bytes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "google/actions_run.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr size_t kTotal = actions::kMailAttachBudget;

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::vector<actions::MailFile> files() {
  std::vector<actions::MailFile> out;
  for (int i = 0; i < 3; ++i) {
    std::string bytes(kTotal / 3, '\0');
    for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 131 + i) & 0xff);
    out.push_back({"file" + std::to_string(i) + ".bin", "application/octet-stream", std::move(bytes)});
  }
  return out;
}

}  // namespace

int main() {
  double mime_best = 1e9, base_best = 1e9;
  size_t size = 0;
  // The MIME first, so the peak it reaches is its own.
  const long before = peak_kib();
  for (int r = 0; r < kRuns; ++r) {
    auto f = files();
    const auto t0 = Clock::now();
    std::string out;
    actions::append_mime(out, {"bo@example.com"}, "Plan", {}, "Hello", f);
    mime_best = std::min(mime_best, std::chrono::duration<double>(Clock::now() - t0).count());
    size = out.size();
  }
  const long mime_peak = peak_kib();
  for (int r = 0; r < kRuns; ++r) {
    auto f = files();
    std::string joined;
    for (const auto& x : f) joined += x.content;
    const auto t0 = Clock::now();
    const std::string encoded = actions::base64_standard(joined);
    base_best = std::min(base_best, std::chrono::duration<double>(Clock::now() - t0).count());
    if (encoded.empty()) return 1;
  }
  std::printf("mime of %zu attachment bytes: %.1f ms (%zu bytes out); base64 alone: %.1f ms; ratio %.2f (target <= 1.5)\n",
              kTotal, mime_best * 1e3, size, base_best * 1e3, mime_best / base_best);
  // The peak over what the process held before: the files and the message.
  std::printf("peak memory while building: %.2f x the attachment bytes (target <= 3); before %ld KiB, after %ld KiB\n",
              static_cast<double>(mime_peak - before) * 1024.0 / static_cast<double>(kTotal), before, mime_peak);
  return 0;
}
