// Linear resampling of microphone buffers to 16 kHz signed 16-bit bytes.
#include "platform/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace audio {

std::string resample_to_16k(Resampler& resampler, const float* samples, size_t n) {
  std::string out;
  if (n <= 1) return out;
  const double step = resampler.in_rate / 16000.0;
  const double last = static_cast<double>(n - 1);
  out.reserve(static_cast<size_t>(last / step + 2) * 2);
  double p = resampler.pos;
  while (p < last) {
    auto i = static_cast<size_t>(std::floor(p));
    float f = static_cast<float>(p - static_cast<double>(i));
    float value = (1.0f - f) * samples[i] + f * samples[i + 1];
    // NaN clamps to itself; take it as silence.
    value = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
    auto s = static_cast<int16_t>(std::clamp(value * 32767.0f, -32768.0f, 32767.0f));
    auto u = static_cast<uint16_t>(s);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
    p += step;
  }
  resampler.pos = std::max(0.0, p - last);
  return out;
}

}  // namespace audio
