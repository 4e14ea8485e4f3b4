#pragma once
// The chime's sound: chime.wav from the data folder when it can be read,
// else a short tone of our own, as mono 16-bit samples at a volume.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voice_out {

struct ChimeSound {
  std::string pcm;  // signed 16-bit little-endian mono, the volume applied
  int rate = 0;
  double volume = 0;
  bool from_file = false;
};

// A RIFF WAVE file's samples (integer PCM of 8, 16, 24 or 32 bits, or
// 32-bit float; channels mixed down) as mono 16-bit at its rate; none for
// anything else.
std::optional<ChimeSound> read_wav(std::string_view bytes);

// The file at `wav` at 0.6 when it exists and reads, else the tone at 0.35.
ChimeSound chime_sound(const std::filesystem::path& wav);

}  // namespace voice_out
