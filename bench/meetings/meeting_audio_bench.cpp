// Meeting audio costs, each against a baseline measured in the same run:
// the recogniser (48 kHz floats resampled and decoded, with its partials
// written into a transcript) against the bare decoder on the same 16 kHz
// samples; and the "meeting-transcript" snapshot with its JSON at 5,000
// lines against an empty transcript.
#include <pocketsphinx.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "meetings/meeting_transcribe.h"
#include "platform/sphinx.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::vector<int16_t> speech() {
  std::ifstream in(std::string(QUILLET_TESTS_DIR) + "/meetings/fixtures/goforward.raw", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> one(bytes.size() / 2);
  for (size_t i = 0; i < one.size(); ++i)
    one[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                        (static_cast<uint8_t>(bytes[2 * i + 1]) << 8)));
  std::vector<int16_t> all;
  for (int k = 0; k < 8; ++k) all.insert(all.end(), one.begin(), one.end());
  return all;
}

double json_ms(const meeting_transcribe::Transcript& t, int rounds) {
  size_t bytes = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) bytes += meeting_transcribe::snapshot_json(t.snapshot()).dump().size();
  double ms = ms_since(t0) / rounds;
  if (bytes == 0) fmt::print("");
  return ms;
}

}  // namespace

int main() {
  // The recogniser's settled lines go to the meetings log: keep it out of
  // the user's own.
  char home[] = "/tmp/quillet-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  unsetenv("XDG_STATE_HOME");
  const auto pcm = speech();
  const double audio_ms = static_cast<double>(pcm.size()) / 16.0;

  // Baseline: the decoder alone, fed the 16 kHz samples in 100 ms pieces.
  auto decoder = sphinx::Decoder::acquire();
  if (!decoder) {
    fmt::print(stderr, "no speech model: {}\n", decoder.error());
    return 1;
  }
  auto t0 = Clock::now();
  for (size_t i = 0; i < pcm.size(); i += 1600)
    (*decoder)->process(pcm.data() + i, std::min<size_t>(1600, pcm.size() - i));
  (*decoder)->finish();
  const double bare_ms = ms_since(t0);
  decoder->reset();

  // The recogniser: the same audio as 48 kHz floats, 120 ms per batch.
  std::vector<float> f48;
  f48.reserve(pcm.size() * 3);
  for (size_t i = 0; i + 1 < pcm.size(); ++i)
    for (int k = 0; k < 3; ++k)
      f48.push_back((static_cast<float>(pcm[i]) * (3 - k) + static_cast<float>(pcm[i + 1]) * k) / 3.0f / 32768.0f);
  auto transcript = std::make_shared<meeting_transcribe::Transcript>();
  t0 = Clock::now();
  auto r = meeting_transcribe::start_recogniser(transcript, meeting_transcribe::Speaker::Others, {}, std::nullopt);
  for (size_t i = 0; i < f48.size(); i += 5760) {
    r->feed(f48.data() + i, std::min<size_t>(5760, f48.size() - i), 48000);
    if (r->ended) {
      r->end(*transcript);
      r = meeting_transcribe::start_recogniser(transcript, meeting_transcribe::Speaker::Others, {}, std::nullopt);
    }
  }
  r->end(*transcript);
  const double rec_ms = ms_since(t0);
  fmt::print("recogniser: {:.1f} ms for {:.0f} ms of audio (real-time factor {:.3f}); bare decoder {:.1f} ms "
             "({:.3f}); ratio {:.2f}\n",
             rec_ms, audio_ms, rec_ms / audio_ms, bare_ms, bare_ms / audio_ms, rec_ms / bare_ms);

  meeting_transcribe::Transcript empty, full;
  std::vector<meeting_transcribe::Line> lines;
  for (int i = 0; i < 5000; ++i)
    lines.push_back({fmt::format("line {} of the call with a few more words in it", i), std::nullopt,
                     std::nullopt, i % 2 ? meeting_transcribe::Speaker::Me : meeting_transcribe::Speaker::Others});
  full.seed(std::move(lines));
  const double empty_ms = json_ms(empty, 2000), full_ms = json_ms(full, 20);
  fmt::print("snapshot + JSON: {:.3f} ms at 5,000 lines, {:.4f} ms empty; ratio {:.0f}\n", full_ms, empty_ms,
             full_ms / std::max(empty_ms, 1e-6));
}
