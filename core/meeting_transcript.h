#pragma once
// The stored form of a meeting transcript: the live lines, then at most one
// cloud section per side of the call, each under its own heading.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace meeting_transcribe {

// The two sides of a call: the microphone and the system audio.
enum class CloudSide { Me, Others };

// The heading that opens a side's cloud section.
std::string_view cloud_heading(CloudSide side);

// The stored transcript with the side's cloud section set to the trimmed
// cloud text: an earlier section of that side is replaced, the live lines
// and the other side's section stay as they are.
std::string merge_cloud_sections(std::string_view stored, CloudSide side, std::string_view cloud_text);

// The cloud sections of a stored transcript: everything from the first
// cloud heading of either side (empty when there is none).
std::string_view cloud_sections(std::string_view stored);

// placeholder: one line of a stored transcript, in the JSON form the pages
// receive.
struct Line {
  jsonx::ordered_json json;
};

// placeholder: the stored transcript cut into lines; none until the live
// transcript arrives.
std::vector<Line> parse_lines(std::string_view transcript);

}  // namespace meeting_transcribe
