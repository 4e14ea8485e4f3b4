// The open loop named by the user's words.
#include "assistant/open_task.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "storage/storage.h"

namespace agent {

std::vector<std::string> query_words(std::string_view lowercased) {
  std::vector<std::string> out;
  for (auto& w : text::alnum_words(lowercased))
    if (is_task_word(w)) out.push_back(std::move(w));
  return out;
}

bool is_task_word(std::string_view word) {
  static constexpr std::array<std::string_view, 11> kStop = {"the",  "one",  "and",  "for",   "task", "that",
                                                             "this", "with", "item", "about", "reply"};
  return word.size() >= 3 && std::ranges::find(kStop, word) == kStop.end();
}

bool is_mention_word(std::string_view word) {
  static constexpr std::array<std::string_view, 19> kStop = {
      "help",  "with",  "this",  "that",  "what",   "okay",   "task",   "some",  "about",  "start",
      "nimbo", "tasks", "could", "would", "thing",  "please", "should", "things", "started"};
  return word.size() >= 4 && std::ranges::find(kStop, word) == kStop.end();
}

bool task_matches(std::string_view query, const std::vector<std::string>& words, const storage::Task& task) {
  if (storage::descriptions_similar(task.description, query)) return true;
  const std::string description = text::to_lower(task.description);
  if (!words.empty() &&
      std::ranges::all_of(words, [&](const std::string& w) { return description.find(w) != std::string::npos; }))
    return true;
  return task.contact && words.size() == 1 && text::to_lower(*task.contact).find(words[0]) != std::string::npos;
}

std::variant<storage::Task, std::string> find_open_task(const storage::Storage& store, std::string_view words) {
  const std::string trimmed = text::trim(words);
  if (trimmed.empty()) return std::string("Which task? Say a few words of it.");
  if (auto by_id = storage::get_task(store, trimmed); by_id && by_id->status == "open") return *by_id;
  const auto query = query_words(text::to_lower(trimmed));
  std::vector<storage::Task> matches;
  for (auto& task : storage::list_tasks(store)) {
    if (task.status == "open" && task_matches(trimmed, query, task)) matches.push_back(std::move(task));
  }
  if (matches.empty())
    return fmt::format("No open task matches {}. Call open_loops for the list and ask which one.",
                       text::quoted(trimmed));
  if (matches.size() > 1) {
    std::string list;
    for (size_t i = 0; i < matches.size() && i < 5; ++i)
      list += fmt::format("{}- [{}] {}", i ? "\n" : "", matches[i].id, matches[i].description);
    return fmt::format("Several open tasks match {} -- ask which:\n{}", text::quoted(trimmed), list);
  }
  if (auto fresh = storage::get_task(store, matches[0].id)) return *fresh;
  return std::string("that task just disappeared");
}

bool is_screen_reading(std::string_view line) {
  // Trailing white space cannot change either test.
  const std::string rest = text::trim(line);
  if (!rest.starts_with('[')) return false;
  for (std::string_view mark : {"reading of my screen", "What my screen shows", "has been read. Call whats_in_front"})
    if (rest.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace agent
