// Spoken-reference and socket message tests.
#include "voice/spoken_refs.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "assistant/open_task.h"
#include "assistant/voice_messages.h"
#include "core/clock.h"
#include "core/text.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/world/world.h"

namespace agent {

using json = nlohmann::json;

bool mentions_card(std::string_view utterance) {
  if (text::split_white(utterance).size() < 9) return true;
  static constexpr std::array<std::string_view, 12> kPhrases = {
      "read it",     "read the",   "read that", "the plan",  "on screen",  "the card",
      "first one",   "second one", "next one",  "start it",  "explain it", "again"};
  std::string lower = text::to_lower(utterance);
  return std::ranges::any_of(kPhrases, [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

bool asks_for_note(std::string_view utterance) {
  static constexpr std::array<std::string_view, 10> kPhrases = {
      "note", "notes", "notepad", "write it down", "write this down", "write that down", "jot", "save this", "save it",
      "likh"};
  std::string padded = fmt::format(" {} ", text::to_lower(utterance));
  for (std::string_view p : kPhrases)
    for (std::string_view end : {" ", ".", ","})
      if (padded.find(fmt::format(" {}{}", p, end)) != std::string::npos) return true;
  return false;
}

std::optional<storage::Task> open_task_mentioned_in(const storage::Storage& store, std::string_view utterance) {
  std::vector<std::string> words;
  for (auto& w : text::alnum_words(text::to_lower(utterance)))
    if (is_mention_word(w)) words.push_back(std::move(w));
  if (words.empty()) return std::nullopt;
  std::vector<std::pair<size_t, storage::Task>> ranked;
  for (auto& task : storage::list_tasks(store)) {
    if (task.status != "open") continue;
    const std::string description = text::to_lower(task.description);
    const auto n = static_cast<size_t>(
        std::ranges::count_if(words, [&](const std::string& w) { return description.find(w) != std::string::npos; }));
    if (n > 0) ranked.emplace_back(n, std::move(task));
  }
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.first > b.first; });
  if (ranked.empty() || (ranked.size() > 1 && ranked[0].first == ranked[1].first)) return std::nullopt;
  return storage::get_task(store, ranked[0].second.id);
}

std::string json_text(const json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(std::string(key));
  return it != value.end() && it->is_string() ? text::trim(it->get_ref<const std::string&>()) : std::string();
}

uint64_t now_ms() {
  int64_t v = vclock::get().now_ms();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (const auto& w : text::split_white(s)) out += (out.empty() ? "" : " ") + w;
  return out;
}

bool matches_injected(std::string_view transcript, const std::vector<std::string>& lines) {
  std::string t = collapse_spaces(transcript);
  if (t.size() < 8) return false;
  return std::ranges::any_of(lines, [&](const std::string& line) {
    return line.find(t) != std::string::npos || t.find(line) != std::string::npos;
  });
}

std::vector<std::string> not_said_replies(const json& request) {
  std::vector<std::string> out;
  if (!request.is_object()) return out;
  auto it = request.find("functions");
  if (it == request.end() || !it->is_array()) return out;
  for (const auto& f : *it)
    if (auto reply = not_said_response(f)) out.push_back(std::move(*reply));
  return out;
}

std::optional<std::string> event_type(const ServerMessage& message) {
  if (message.binary) return std::string("audio");
  json j = json::parse(message.data, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("type");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  static constexpr std::array<std::string_view, 9> kQuiet = {
      "Error", "Welcome", "Warning", "History", "LatencyReport", "PromptUpdated", "SettingsApplied", "InjectionRefused",
      "UserStartedSpeaking"};
  const auto& type = it->get_ref<const std::string&>();
  if (std::ranges::find(kQuiet, type) != kQuiet.end()) return std::nullopt;
  return type;
}

bool is_agent_output(const ServerMessage& message) {
  if (message.binary) return true;
  json j = json::parse(message.data, nullptr, false);
  if (!j.is_object() || json_text(j, "type") != "ConversationText") return false;
  auto role = j.find("role");
  return role == j.end() || !role->is_string() || role->get_ref<const std::string&>() != "user";
}

std::optional<storage::Workstream> find_workstream(const std::vector<storage::Workstream>& streams,
                                                   std::string_view name) {
  for (const auto& w : streams)
    if (text::ascii_iequal(w.title, name) || storage::descriptions_similar(w.title, name)) return w;
  return std::nullopt;
}

std::optional<ForgetTarget> forget_target(const storage::Storage& store, std::string_view name_in) {
  std::string name = text::trim(name_in);
  if (auto person = storage::find_person_by_name(store, name))
    return ForgetTarget{"person", *person, storage::person_display_name(store, *person).value_or(name)};
  std::vector<std::string> words;
  for (const auto& w : text::split_white(text::to_lower(name))) words.push_back(w);
  for (const auto& e : storage::world_entities_for(store, words, 6))
    if (text::ascii_iequal(e.name, name)) return ForgetTarget{"entity", e.kind + ":" + e.name, e.name};
  if (auto w = find_workstream(storage::list_workstreams(store), name))
    return ForgetTarget{"workstream", w->id, w->title};
  return std::nullopt;
}

}  // namespace agent
