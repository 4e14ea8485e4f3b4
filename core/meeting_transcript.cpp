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

std::string line_label(const Line& line) {
  if (line.speaker == Speaker::Me) return "You";
  if (line.speaker_index) return "Speaker " + std::to_string(*line.speaker_index);
  return "Others";
}

jsonx::ordered_json line_json(const Line& line) {
  jsonx::ordered_json j;
  j["speaker"] = line.speaker == Speaker::Me ? "me" : "others";
  if (line.speaker_index) j["speaker_index"] = *line.speaker_index;
  j["text"] = line.text;
  if (line.lang) j["lang"] = *line.lang;
  return j;
}

namespace {

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::vector<Line> parse_lines(std::string_view transcript) {
  std::vector<Line> out;
  Speaker section = Speaker::Others;
  size_t pos = 0;
  while (pos <= transcript.size()) {
    size_t nl = transcript.find('\n', pos);
    std::string_view raw = transcript.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? transcript.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = text::trim(raw);
    if (line.empty()) continue;
    if (line == "[cloud, You]") {
      section = Speaker::Me;
      continue;
    }
    if (line == "[cloud, Others]") {
      section = Speaker::Others;
      continue;
    }
    Line l;
    l.speaker = section;
    l.text = line;
    if (line.starts_with("You: ")) {
      l.speaker = Speaker::Me;
      l.text = text::trim(std::string_view(line).substr(5));
    } else if (line.starts_with("Others: ")) {
      l.speaker = Speaker::Others;
      l.text = text::trim(std::string_view(line).substr(8));
    } else if (line.starts_with("Speaker ")) {
      std::string_view rest = std::string_view(line).substr(8);
      size_t sep = rest.find(": ");
      if (sep != std::string_view::npos)
        if (auto n = parse_u32(rest.substr(0, sep))) {
          l.speaker = Speaker::Others;
          l.speaker_index = n;
          l.text = text::trim(rest.substr(sep + 2));
        }
    }
    if (l.text.empty()) continue;
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace meeting_transcribe
