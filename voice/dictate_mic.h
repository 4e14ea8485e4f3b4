#pragma once
// The dictation microphone: the default source recorded plainly (no echo
// canceller) at its own rate and channels, mixed to one channel over the
// channels that carry sound, gathered in a sink the session empties.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "voice/dictate.h"

namespace dictate {

// Interleaved samples of `channels` channels to one channel: the mean of
// the live channels (largest finite magnitude above 1e-4); zeros when none
// is live; empty when there are no frames or no channels.
std::vector<float> mix_to_mono(const float* interleaved, size_t frames, size_t channels);

// Opens the default source of the sound server; `device` names another
// (tests).
Result<std::unique_ptr<Microphone>> start_microphone(std::string_view device = "@DEFAULT_SOURCE@");

}  // namespace dictate
