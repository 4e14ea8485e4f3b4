#pragma once
// The microphone's samples at its own rate turned into the 16 kHz 16-bit
// little-endian frames the agent socket and the speech recognisers take.
#include <cstddef>
#include <string>

namespace audio {

struct Resampler {
  double in_rate = 48000;
  // Fractional read position carried into the next buffer.
  double pos = 0;
};

// Linear interpolation; a buffer of one sample or none gives nothing and
// leaves the position as it was.
std::string resample_to_16k(Resampler& resampler, const float* samples, size_t n);

}  // namespace audio
