// Recognition hints built from the vocabulary, the world's entities, open
// loops and recent reading.
#include "voice/speech_words.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "memory/memory_search.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"

namespace vocab {

std::optional<int64_t> hint_score(const storage::vocab_store::VocabRow& row, std::string_view context) {
  if (row.state != "on" || (row.kind != "word" && row.kind != "sound")) return std::nullopt;
  int64_t score = row.source == "you"         ? 80
                  : row.source == "corrected" ? 70
                  : row.source == "calls"     ? 25
                  : row.source == "typed"     ? 20
                                              : 10;
  score += std::min<int64_t>(row.count, 20);
  if (!context.empty()) {
    std::string_view apps = row.apps;
    for (size_t start = 0;;) {
      const size_t comma = apps.find(',', start);
      if (apps.substr(start, comma - start) == context) {
        score += 30;
        break;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return score;
}

std::vector<std::string> rank_terms(const storage::Storage& store, std::string_view app_name, size_t limit) {
  const std::string app = text::to_lower(text::trim(app_name));
  struct Ranked {
    int64_t score;
    const storage::vocab_store::VocabRow* row;
  };
  auto rows = storage::vocab_rows(store);
  std::vector<Ranked> ranked;
  for (const auto& row : rows)
    if (auto score = hint_score(row, app)) ranked.push_back({*score, &row});
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.row->last_at > b.row->last_at;
  });
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& r : ranked) {
    if (out.size() >= limit) break;
    std::string t = text::trim(r.row->text);
    if (text::split_white(t).size() >= 4 || text::char_count(t) > 40) continue;
    if (!taken.insert(text::to_lower(t)).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> speech_context_words(const storage::Storage& store) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  auto add = [&](std::string w) {
    if (!w.empty() && seen.insert(w).second) words.push_back(std::move(w));
  };
  for (const auto& task : storage::list_tasks(store)) {
    if (task.status != "open") continue;
    if (words.size() >= 40) break;
    for (auto& w : memory_search::query_terms(task.description)) add(std::move(w));
    if (task.contact) add(*task.contact);
  }
  for (const auto& event : storage::list_events(store, 30)) {
    std::vector<std::string> found;
    if (event.window_title) found = memory_search::query_terms(*event.window_title);
    for (auto& w : memory_search::query_terms(text::first_chars(event.content, 300))) found.push_back(std::move(w));
    for (auto& w : found) {
      add(std::move(w));
      if (words.size() >= 80) return words;
    }
  }
  return words;
}

std::vector<std::string> meeting_keyterms(const storage::Storage& store) {
  std::vector<std::string> terms = rank_terms(store, "", 26);
  std::set<std::string> taken;
  for (const auto& t : terms) taken.insert(text::to_lower(t));
  for (const auto& w : storage::vocab_removed(store)) taken.insert(text::to_lower(w));
  auto add = [&](const std::string& t) {
    if (taken.insert(text::to_lower(t)).second) terms.push_back(t);
  };
  for (const auto& e : storage::world_entities_for(store, {}, 200)) {
    std::string name = text::trim(e.name);
    if (name.size() < 2 || text::char_count(name) > 48) continue;
    add(name);
    if (terms.size() >= 53) break;
  }
  for (const auto& w : speech_context_words(store)) {
    if (terms.size() >= 80) break;
    add(w);
  }
  return terms;
}

}  // namespace vocab
