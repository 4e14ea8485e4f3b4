// Word rules shared by the command bodies.
#include "commands/shared_pieces.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "voice/speech_words.h"

namespace commands {

bool task_matches_words(const storage::Task& task, std::string_view query) {
  const auto wanted = text::alnum_words(text::to_lower(query));
  if (wanted.empty()) return false;
  auto holds_all = [&](std::string_view field) {
    const auto words = text::alnum_words(text::to_lower(field));
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const auto& w) { return std::find(words.begin(), words.end(), w) != words.end(); });
  };
  return (task.contact && holds_all(*task.contact)) ||
         (task.source_window_title && holds_all(*task.source_window_title)) || holds_all(task.description);
}

std::vector<std::string> vocab_hints(const storage::Storage& store, size_t limit) {
  auto rows = storage::vocab_rows(store);
  std::erase_if(rows, [](const auto& row) { return !vocab::hint_score(row, "") || row.kind != "word"; });
  std::ranges::stable_sort(rows, [](const auto& a, const auto& b) { return a.count > b.count; });
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (out.size() >= limit) break;
    out.push_back(row.text);
  }
  return out;
}

}  // namespace commands
