// The footage of the clips folder at size: edits::footage_in over 2,000
// small movie files in 40 folders (each with a real moov/mvhd header),
// against a plain recursive listing of the same tree in the same run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "writing/edits_clips.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string box(const std::string& type, const std::string& payload) {
  return be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-bench-clips-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  for (int f = 0; f < 40; ++f)
    for (int c = 0; c < 50; ++c) {
      const fs::path p = dir / fmt::format("Shoot {}", f) / (c % 5 ? "" : "b-roll") / fmt::format("IMG_{:04}.mov", c);
      fs::create_directories(p.parent_path());
      const std::string mvhd = std::string(4, '\0') + be32(3'800'000'000u + c) + be32(0) + be32(600) +
                               be32(600 * (c + 1)) + std::string(80, '\0');
      std::ofstream(p, std::ios::binary) << box("ftyp", "qt  ") << box("moov", box("mvhd", mvhd))
                                         << box("mdat", std::string(512, 'x'));
    }

  constexpr int kRounds = 20;
  auto t0 = Clock::now();
  size_t listed = 0;
  for (int r = 0; r < kRounds; ++r)
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) ++listed;
  const double plain = ms_since(t0) / kRounds;

  t0 = Clock::now();
  size_t clips = 0;
  for (int r = 0; r < kRounds; ++r)
    for (const auto& [key, group] : edits::footage_in(dir)) clips += group.size();
  const double grouped = ms_since(t0) / kRounds;

  std::printf("plain listing: %.2f ms (%zu files); footage_in: %.2f ms (%zu clips); ratio %.1fx\n", plain,
              listed / kRounds, grouped, clips / kRounds, grouped / plain);
  fs::remove_all(dir);
  return clips == listed ? 0 : 1;
}
