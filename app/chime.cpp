// The chime: the user's chime.wav, else two short notes of our own, played
// on a sound-server stream of its own without keeping the caller.
#include "app/chime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "app/overlay.h"
#include "core/app_paths.h"
#include "platform/pulse_playback.h"

namespace voice_out {

namespace {

constexpr double kFileVolume = 0.6;
constexpr double kToneVolume = 0.35;
// A chime is short; a longer file is cut here.
constexpr double kMostSeconds = 5.0;
constexpr std::uintmax_t kMostFileBytes = 16u << 20;

uint32_t le(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void put16(std::string& out, double v) {
  auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
  out.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xff));
  out.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
}

// One sample of the given width and kind as -1..1.
double sample_at(std::string_view b, size_t at, int bytes, bool is_float) {
  if (is_float) {
    uint32_t bits = le(b, at, 4);
    float f;
    static_assert(sizeof f == 4);
    std::memcpy(&f, &bits, 4);
    return std::isfinite(f) ? static_cast<double>(f) : 0.0;
  }
  if (bytes == 1) return (static_cast<double>(static_cast<unsigned char>(b[at])) - 128.0) / 128.0;
  uint32_t v = le(b, at, bytes);
  const int bits = bytes * 8;
  int64_t s = v;
  if (v & (1u << (bits - 1))) s -= int64_t{1} << bits;
  return static_cast<double>(s) / static_cast<double>(int64_t{1} << (bits - 1));
}

std::string scaled(std::string_view pcm, double volume) {
  std::string out;
  out.reserve(pcm.size());
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    auto s = static_cast<int16_t>(le(pcm, i, 2));
    put16(out, s / 32767.0 * volume);
  }
  return out;
}

// Two rising notes with a soft start and a fading tail.
std::string tone(int rate) {
  std::string out;
  const double notes[] = {880.0, 1318.5};
  const double note_s = 0.09;
  const auto n = static_cast<size_t>(note_s * rate);
  for (double f : notes) {
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double attack = std::min(1.0, t / 0.005);
      const double decay = std::exp(-t * 18.0);
      put16(out, std::sin(2 * M_PI * f * t) * attack * decay);
    }
  }
  return out;
}

void play(ChimeSound sound) {
  try {
    std::thread([sound = std::move(sound)] {
      auto player = pulse::Playback::open(sound.rate, "Nimbo chime");
      if (!player || !player->write(sound.pcm)) return;
      const auto ms = static_cast<int64_t>(sound.pcm.size() / 2 * 1000 / static_cast<size_t>(sound.rate));
      const auto latency = player->latency_usec().value_or(0) / 1000;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms + static_cast<int64_t>(latency) + 100));
      player->stop();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no chime; nothing else depends on it.
  }
}

}  // namespace

std::optional<ChimeSound> read_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  int format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::optional<std::string_view> data;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string_view id = b.substr(at, 4);
    const size_t size = le(b, at + 4, 4);
    const size_t body = at + 8;
    const size_t len = std::min(size, b.size() - body);
    if (id == "fmt " && len >= 16) {
      format = static_cast<int>(le(b, body, 2));
      channels = static_cast<int>(le(b, body + 2, 2));
      rate = le(b, body + 4, 4);
      bits = static_cast<int>(le(b, body + 14, 2));
      if (format == 0xFFFE && len >= 26) format = static_cast<int>(le(b, body + 24, 2));
    } else if (id == "data") {
      data = b.substr(body, len);
    }
    if (size > b.size() - body) break;
    at = body + size + (size & 1);
  }
  const bool is_float = format == 3 && bits == 32;
  if (!data || !(format == 1 || is_float) || channels < 1 || channels > 8) return std::nullopt;
  if (rate < 8000 || rate > 192000 || !(bits == 8 || bits == 16 || bits == 24 || bits == 32)) return std::nullopt;
  const size_t width = static_cast<size_t>(bits / 8);
  const size_t frame = width * static_cast<size_t>(channels);
  const size_t frames = std::min(data->size() / frame, static_cast<size_t>(kMostSeconds * rate));
  if (frames == 0) return std::nullopt;
  ChimeSound out;
  out.rate = static_cast<int>(rate);
  out.volume = 1.0;
  out.from_file = true;
  out.pcm.reserve(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += sample_at(*data, f * frame + static_cast<size_t>(c) * width, static_cast<int>(width), is_float);
    put16(out.pcm, sum / channels);
  }
  return out;
}

ChimeSound chime_sound(const std::filesystem::path& wav) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(wav, ec) && std::filesystem::file_size(wav, ec) <= kMostFileBytes && !ec) {
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto sound = read_wav(bytes)) {
      sound->pcm = scaled(sound->pcm, kFileVolume);
      sound->volume = kFileVolume;
      return *sound;
    }
  }
  constexpr int kRate = 24000;
  return ChimeSound{scaled(tone(kRate), kToneVolume), kRate, kToneVolume, false};
}

void chime() { play(chime_sound(app_paths::data_dir() / "chime.wav")); }

}  // namespace voice_out
