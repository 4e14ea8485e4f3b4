#include "core/meeting_transcript.h"

#include <algorithm>

#include "core/text.h"

namespace meeting_transcribe {

std::string_view cloud_heading(CloudSide side) {
  return side == CloudSide::Me ? "\n\n[cloud, You]\n" : "\n\n[cloud, Others]\n";
}

std::string merge_cloud_sections(std::string_view stored, CloudSide side, std::string_view cloud_text) {
  std::string_view heading = cloud_heading(side);
  std::string_view other = cloud_heading(side == CloudSide::Me ? CloudSide::Others : CloudSide::Me);
  std::string body = text::trim(cloud_text);
  size_t at = stored.find(heading);
  if (at == std::string_view::npos) return std::string(stored) + std::string(heading) + body;
  size_t next = stored.find(other, at + heading.size());
  std::string out(stored.substr(0, at));
  out += heading;
  out += body;
  if (next != std::string_view::npos) out += stored.substr(next);
  return out;
}

std::string_view cloud_sections(std::string_view stored) {
  size_t at = std::min(stored.find(cloud_heading(CloudSide::Me)), stored.find(cloud_heading(CloudSide::Others)));
  return at == std::string_view::npos ? std::string_view() : stored.substr(at);
}

// placeholder: replaced by the live transcript's line reader.
std::vector<Line> parse_lines(std::string_view) { return {}; }

}  // namespace meeting_transcribe
