#pragma once
// The stored form of a meeting transcript: the live lines, then at most one
// cloud section per side of the call, each under its own heading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace meeting_transcribe {

// The two sides of a call: the microphone and the system audio.
enum class Speaker { Me, Others };
using CloudSide = Speaker;

// The heading that opens a side's cloud section.
std::string_view cloud_heading(CloudSide side);

// The stored transcript with the side's cloud section set to the trimmed
// cloud text: an earlier section of that side is replaced, the live lines
// and the other side's section stay as they are.
std::string merge_cloud_sections(std::string_view stored, CloudSide side, std::string_view cloud_text);

// The cloud sections of a stored transcript: everything from the first
// cloud heading of either side (empty when there is none).
std::string_view cloud_sections(std::string_view stored);

// One settled line of a call's transcript.
struct Line {
  std::string text;  // trimmed, never empty
  std::optional<std::string> lang;
  std::optional<uint32_t> speaker_index;
  Speaker speaker = Speaker::Others;
};

// "You" for the microphone side, "Speaker N" for a diarised line of the
// other side, else "Others".
std::string line_label(const Line& line);
// {speaker, speaker_index?, text, lang?}: the keys a page reads, in order.
jsonx::ordered_json line_json(const Line& line);

// The stored transcript read back into lines: "You: ", "Others: " and
// "Speaker N: " lines, cloud sections as plain lines of their side.
std::vector<Line> parse_lines(std::string_view transcript);

}  // namespace meeting_transcribe
