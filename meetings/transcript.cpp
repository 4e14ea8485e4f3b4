// The live transcript of a call.
#include <cctype>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_transcribe.h"

namespace meeting_transcribe {

namespace {

int64_t now_ms() { return std::max<int64_t>(0, vclock::get().now_ms()); }

// Words for the continuation test: whitespace-split pieces keeping only
// their letters and digits, lower-cased.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& piece : text::split_white(s)) {
    std::string w;
    for (const auto& run : text::alnum_words(piece)) w += run;
    if (!w.empty()) out.push_back(text::to_lower(w));
  }
  return out;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

jsonx::ordered_json snapshot_json(const TranscriptSnapshot& s) {
  jsonx::ordered_json j;
  j["lines"] = jsonx::ordered_json::array();
  for (const auto& l : s.lines) j["lines"].push_back(line_json(l));
  j["partial_me"] = s.partial_me;
  j["partial_others"] = s.partial_others;
  return j;
}

bool continues(std::string_view a, std::string_view b) {
  auto wa = words_of(a), wb = words_of(b);
  if (wa.empty() || wb.empty() || wa.front() != wb.front()) return false;
  const size_t shorter = std::min(wa.size(), wb.size());
  size_t common = 0;
  while (common < shorter && wa[common] == wb[common]) ++common;
  return 10 * common >= 6 * shorter;
}

void Transcript::set_partial(Speaker side, std::string_view t) {
  if (!blank(t)) last_speech_ms = now_ms();
  std::lock_guard lock(partial_mutex(side));
  partial(side) = std::string(t);
}

void Transcript::append_final_in(Speaker side, std::optional<uint32_t> speaker_index, std::string_view t,
                                 std::optional<std::string> lang) {
  if (blank(t)) return;
  last_speech_ms = now_ms();
  Line line{text::trim(t), std::move(lang), speaker_index, side};
  log_meeting_said(line_label(line) + ": ", line.text);
  {
    std::lock_guard lock(lines_mutex_);
    lines_.push_back(std::move(line));
  }
  std::lock_guard lock(partial_mutex(side));
  partial(side).clear();
}

void Transcript::settle(Speaker side, std::string_view t) {
  const std::string trimmed = text::trim(t);
  if (!trimmed.empty()) {
    log_meeting_said(fmt::format("settled [{}]: ", side == Speaker::Me ? "You" : "Others"), trimmed);
    last_speech_ms = now_ms();
    std::lock_guard lock(lines_mutex_);
    Line* match = nullptr;
    const size_t n = lines_.size();
    for (size_t i = 0; i < std::min<size_t>(4, n); ++i) {
      Line& l = lines_[n - 1 - i];
      if (l.speaker != side) continue;
      if (continues(l.text, trimmed)) {
        match = &l;
        break;
      }
    }
    if (match) {
      if (trimmed.size() > match->text.size()) match->text = trimmed;
    } else {
      lines_.push_back(Line{trimmed, std::nullopt, std::nullopt, side});
    }
  }
  std::lock_guard lock(partial_mutex(side));
  partial(side).clear();
}

void Transcript::seed(std::vector<Line> lines) {
  std::lock_guard lock(lines_mutex_);
  lines_ = std::move(lines);
}

std::string Transcript::text() const {
  std::string out;
  {
    std::lock_guard lock(lines_mutex_);
    for (const auto& l : lines_) out += line_label(l) + ": " + l.text + "\n";
  }
  for (Speaker side : {Speaker::Me, Speaker::Others}) {
    std::string p;
    {
      std::lock_guard lock(partial_mutex(side));
      p = text::trim(side == Speaker::Me ? partial_me_ : partial_others_);
    }
    if (!p.empty()) out += std::string(side == Speaker::Me ? "You" : "Others") + ": " + p + "\n";
  }
  return out;
}

void Transcript::reset() {
  last_speech_ms = now_ms();
  {
    std::lock_guard lock(lines_mutex_);
    lines_.clear();
  }
  for (Speaker side : {Speaker::Me, Speaker::Others}) {
    std::lock_guard lock(partial_mutex(side));
    partial(side).clear();
  }
  dropped = 0;
}

TranscriptSnapshot Transcript::snapshot() const {
  std::lock_guard a(lines_mutex_);
  std::lock_guard b(me_mutex_);
  std::lock_guard c(others_mutex_);
  return TranscriptSnapshot{lines_, partial_me_, partial_others_};
}

}  // namespace meeting_transcribe
