// What the speech provider sends on a live stream: interim and final
// results, utterance ends, errors and warnings, turned into the live
// transcript.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_stream.h"

namespace meeting_stream {

namespace {

using meeting_transcribe::log_meeting;

std::string side_label(Speaker side) { return side == Speaker::Me ? "You" : "Others"; }

bool same_speaker(const std::optional<uint32_t>& a, const std::optional<uint32_t>& b) { return a == b; }

std::string string_or(const jsonx::json& j, const char* key, std::string fallback) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return fallback;
}

bool bool_or(const jsonx::json& j, const char* key, bool fallback) {
  if (j.is_object() && j.contains(key) && j[key].is_boolean()) return j[key].get<bool>();
  return fallback;
}

std::optional<uint64_t> non_negative(const jsonx::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

void settle(Speaker side, std::string_view reason, Transcript& transcript, Pending& pending) {
  log_utterance(side, reason, pending);
  pending.flush(side, transcript);
}

}  // namespace

void Pending::push(std::optional<uint32_t> speaker, std::string_view t, const std::map<std::string, uint32_t>& langs) {
  if (!segments_.empty() && same_speaker(segments_.back().speaker, speaker)) {
    Segment& last = segments_.back();
    last.text += " ";
    last.text += t;
    for (const auto& [code, n] : langs) last.languages[code] += n;
    return;
  }
  segments_.push_back(Segment{std::string(t), speaker, langs});
}

std::string Pending::text() const {
  std::string out;
  for (const auto& s : segments_) {
    if (!out.empty()) out += " ";
    out += s.text;
  }
  return out;
}

void Pending::flush(Speaker side, Transcript& transcript) {
  auto segments = std::exchange(segments_, {});
  for (auto& s : segments) {
    std::optional<std::string> lang;
    uint32_t best = 0;
    // On a tie the code that sorts last wins: the map is in code order.
    for (const auto& [code, n] : s.languages)
      if (!lang || n >= best) {
        lang = code;
        best = n;
      }
    transcript.append_final_in(side, s.speaker, s.text, std::move(lang));
  }
  transcript.set_partial(side, "");
}

std::string Pending::languages() const {
  std::map<std::string, uint64_t> totals;
  for (const auto& s : segments_)
    for (const auto& [code, n] : s.languages) totals[code] += n;
  std::vector<std::pair<std::string, uint64_t>> order(totals.begin(), totals.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (const auto& [code, n] : order) out += fmt::format("{}{} {}", out.empty() ? "" : ", ", code, n);
  return out;
}

std::vector<WordGroup> group_words(const jsonx::json& words) {
  std::vector<WordGroup> groups;
  if (!words.is_array()) return groups;
  for (const auto& w : words) {
    auto speaker = w.is_object() && w.contains("speaker") ? non_negative(w["speaker"]) : std::nullopt;
    if (!speaker || *speaker > UINT32_MAX - 1) return {};
    std::string t = string_or(w, "punctuated_word", string_or(w, "word", ""));
    if (t.empty()) continue;
    const auto index = static_cast<uint32_t>(*speaker);
    if (groups.empty() || groups.back().speaker != index) groups.push_back(WordGroup{index, "", {}});
    WordGroup& g = groups.back();
    if (!g.text.empty()) g.text += " ";
    g.text += t;
    if (std::string lang = string_or(w, "language", ""); !lang.empty()) ++g.languages[lang];
  }
  return groups;
}

std::map<std::string, uint32_t> count_languages(const jsonx::json& words) {
  std::map<std::string, uint32_t> counts;
  if (!words.is_array()) return counts;
  for (const auto& w : words)
    if (std::string lang = string_or(w, "language", ""); !lang.empty()) ++counts[lang];
  return counts;
}

void log_utterance(Speaker side, std::string_view reason, const Pending& pending) {
  const std::string u = pending.text();
  if (text::trim(u).empty()) return;
  const int64_t now = std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const size_t n = text::split_white(u).size();
  const std::string langs = pending.languages();
  log_meeting(fmt::format("utterance end [{}] via {} at {} ({} words{}): {}", side_label(side), reason, now, n,
                          langs.empty() ? "" : "; " + langs, vlog::content(text::first_chars(u, 80))));
}

void handle_message(std::string_view message, Speaker side, Transcript& transcript, Pending& pending) {
  auto parsed = jsonx::parse_strict(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("type") || !(*parsed)["type"].is_string()) return;
  const jsonx::json& j = *parsed;
  const std::string type = j["type"].get<std::string>();
  if (type == "Error") {
    log_meeting(fmt::format("streaming transcript error ({}): {}", side_label(side), string_or(j, "message", std::string(message))));
    return;
  }
  if (type == "Warning") {
    log_meeting(fmt::format("streaming transcript warning ({}): {}", side_label(side),
                            string_or(j, "description", std::string(message))));
    return;
  }
  if (type == "UtteranceEnd") {
    settle(side, "UtteranceEnd", transcript, pending);
    return;
  }
  if (type != "Results") return;
  static const jsonx::json::json_pointer kFirst("/channel/alternatives/0");
  if (!j.contains(kFirst) || !j.at(kFirst).is_object()) return;
  const jsonx::json& alt = j.at(kFirst);
  const std::string t = text::trim(string_or(alt, "transcript", ""));
  if (bool_or(j, "is_final", false)) {
    if (!t.empty()) {
      const size_t n = text::split_white(t).size();
      const double confidence = alt.contains("confidence") && alt["confidence"].is_number() ? alt["confidence"].get<double>() : 1.0;
      if (confidence < 0.55 && n < 4) {
        log_meeting(fmt::format("dropped as noise ({}, {:.2f}): {}", side_label(side), confidence, vlog::content(t)));
      } else {
        const jsonx::json words = alt.contains("words") ? alt["words"] : jsonx::json();
        auto groups = group_words(words);
        if (!groups.empty()) {
          for (const auto& g : groups) pending.push(g.speaker + 1, g.text, g.languages);
        } else {
          pending.push(std::nullopt, t, count_languages(words));
        }
      }
    }
    if (bool_or(j, "speech_final", false))
      settle(side, "speech_final", transcript, pending);
    else
      transcript.set_partial(side, pending.text());
    return;
  }
  if (t.empty()) return;
  const std::string p = pending.text();
  transcript.set_partial(side, p.empty() ? t : p + " " + t);
}

}  // namespace meeting_stream
