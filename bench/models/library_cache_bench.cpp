// Serving a 15 MiB Library file from the sealed cache (read the file, open
// it with the data key) beside a plain read of the same bytes, in one run;
// prints the median of each, their ratio and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "relay/line_key.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out(fs::file_size(p), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main() {
  constexpr size_t kSize = 15 * 1024 * 1024;
  constexpr int kRuns = 20;
  line::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  std::string plain(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) plain[i] = static_cast<char>((i * 2654435761u) >> 13);

  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "sealed", std::ios::binary) << line::seal_bytes(key, plain).value();
  std::ofstream(dir / "plain", std::ios::binary) << plain;
  plain.clear();
  plain.shrink_to_fit();
  const long before = peak_kib();

  std::vector<double> opened, read;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto bytes = line::unseal_bytes(key, read_all(dir / "sealed"));
    opened.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!bytes || bytes->size() != kSize) return 1;
    t0 = Clock::now();
    auto raw = read_all(dir / "plain");
    read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (raw.size() != kSize) return 1;
  }
  fs::remove_all(dir);
  const double o = percentile(opened, 0.5), r = percentile(read, 0.5);
  std::printf("15 MiB cached Library file: read+unseal p50 %.2f ms, plain read p50 %.2f ms, ratio %.2fx; "
              "peak memory %.1f MiB (%.1f MiB before the reads)\n",
              o, r, r > 0 ? o / r : 0, peak_kib() / 1024.0, before / 1024.0);
  return 0;
}
