#pragma once
// Nimbo's own measured speed, read back from the timing lines in the logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regex.h"

namespace speed {

inline constexpr int64_t kWindowMs = 2'592'000'000;  // 30 days

struct Sample {
  int64_t at_secs;      // epoch seconds
  int64_t duration_ms;
};

// One timing sample of a log line "{unix seconds} {text}": the seconds and
// the number the step's pattern captures in the text (group 1); nothing
// before the cutoff or when the line does not read.
std::optional<std::pair<int64_t, int64_t>> read_timing(std::string_view log_line, int64_t cutoff_secs,
                                                       const rx::Regex& pattern);

// One report line for a step, or nothing when it has no samples.
std::optional<std::string> line(const std::string& label, const std::vector<Sample>& samples);

struct VoiceTurn {
  int64_t at_ms;    // epoch milliseconds
  int64_t wait_ms;  // end of the question to the first word of the reply
};

// The whole report over the last 30 days: the log-file steps, then the voice
// turns already read from the store for that window.
std::string report_with_voice(const std::vector<VoiceTurn>& voice_turns, int64_t now_ms);

}  // namespace speed

