#include "core/speed.h"

#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "core/app_paths.h"
#include "core/regex.h"
#include "core/text.h"

namespace speed {
namespace {

struct Step {
  const char* file;
  const char* pattern;
  const char* label;
};

constexpr Step kSteps[] = {
    {"meetings.log", R"(assist: first words in (\d+) ms)", "Live meeting help, first words of an answer card"},
    {"meetings.log", R"(assist: answered in (\d+) ms)", "Live meeting help, whole answer card"},
    {"meetings.log", R"(assist: web answer in (\d+) ms)", "Live meeting help, answers that needed the web"},
    {"perf.log", R"(\[chat\] answer took (\d+) ms)", "Ask Nimbo, whole answer in chat"},
    {"perf.log", R"(\[chat\] sorting took (\d+) ms)", "Ask Nimbo, sorting what kind of request it is"},
    {"perf.log", R"(\[ask-plan\] decided in (\d+) ms)",
     "Ask Nimbo, deciding whether to read memory, the web or neither"},
    {"perf.log", R"(\[ask-plan\] web search in (\d+) ms)", "Ask Nimbo, web searches made for an answer"},
};

constexpr const char* kVoiceLabel = "Talk (voice), from the end of a question to the first word of the reply";

std::string duration(int64_t ms) {
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

std::string day_of(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  if (strftime(buf, sizeof buf, "%-d %b", &tm) == 0) return "";
  return buf;
}

std::string read_file(const std::string& name) {
  std::ifstream in(app_paths::product_log_dir() / name, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> read_timing(std::string_view log_line, int64_t cutoff_secs,
                                                       const rx::Regex& pattern) {
  const size_t sp = log_line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  auto secs = text::parse_i64(log_line.substr(0, sp));
  if (!secs || *secs < cutoff_secs) return std::nullopt;
  const std::string_view rest = log_line.substr(sp + 1);
  auto m = pattern.find(rest);
  if (!m || m->groups.size() < 2 || !m->groups[1]) return std::nullopt;
  auto ms = text::parse_i64(m->group(rest, 1));
  if (!ms) return std::nullopt;
  return std::pair{*secs, *ms};
}

std::optional<std::string> line(const std::string& label, const std::vector<Sample>& samples) {
  if (samples.empty()) return std::nullopt;
  const Sample* latest = &samples.front();
  for (const auto& s : samples)
    if (s.at_secs >= latest->at_secs) latest = &s;
  std::vector<int64_t> d;
  d.reserve(samples.size());
  for (const auto& s : samples) d.push_back(s.duration_ms);
  std::stable_sort(d.begin(), d.end());
  const size_t n = d.size();
  const std::string day = day_of(latest->at_secs);
  if (n == 1) return fmt::format("- {}: once, {} on {}", label, duration(latest->duration_ms), day);
  const int64_t median = d[n / 2];
  const int64_t slow = d[std::min(n - 1, 9 * n / 10)];
  return fmt::format("- {}: {} times; usually {}, the slow one in ten {}, from {} to {}; latest {} on {}", label, n,
                     duration(median), duration(slow), duration(d.front()), duration(d.back()),
                     duration(latest->duration_ms), day);
}

std::string report_with_voice(const std::vector<VoiceTurn>& voice_turns, int64_t now_ms) {
  const int64_t cutoff_ms = now_ms - kWindowMs;
  const int64_t cutoff_secs = cutoff_ms / 1000;
  std::map<std::string, std::string> files;  // each file read once per report
  std::vector<std::string> lines;

  for (const Step& step : kSteps) {
    auto [it, inserted] = files.try_emplace(step.file);
    if (inserted) it->second = read_file(step.file);
    const std::string& content = it->second;
    auto re = rx::Regex::compile(step.pattern);
    std::vector<Sample> samples;
    if (re) {
      size_t pos = 0;
      while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        std::string_view l(content.data() + pos, (nl == std::string::npos ? content.size() : nl) - pos);
        pos = nl == std::string::npos ? content.size() : nl + 1;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (auto t = read_timing(l, cutoff_secs, *re)) samples.push_back({t->first, t->second});
      }
    }
    if (auto out = line(step.label, samples)) lines.push_back(*out);
  }

  std::vector<Sample> voice;
  for (const auto& t : voice_turns)
    if (t.at_ms >= cutoff_ms && t.at_ms <= now_ms) voice.push_back({t.at_ms / 1000, t.wait_ms});
  if (auto out = line(kVoiceLabel, voice)) lines.push_back(*out);

  if (lines.empty()) return "Nimbo has no timing records on this computer for the last 30 days.";
  std::string outtext = "Nimbo's own measured speed on this computer, last 30 days:";
  for (const auto& l : lines) outtext += "\n" + l;
  return outtext;
}

}  // namespace speed
