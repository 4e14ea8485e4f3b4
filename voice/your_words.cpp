// The user's own dictation words and the words page's summary.
#include "voice/your_words.h"

#include "core/clock.h"
#include "core/text.h"
#include "storage/storage.h"

namespace vocab {
namespace {
constexpr int64_t kWeekMs = 604'800'000;
}

jsonx::ordered_json summary_json(const YourWordsSummary& s) {
  jsonx::ordered_json rows = jsonx::ordered_json::array();
  for (const auto& r : s.rows) rows.push_back(storage::vocab_row_json(r));
  return {{"learning", s.learning},
          {"this_week", {s.this_week.first, s.this_week.second}},
          {"last_week", {s.last_week.first, s.last_week.second}},
          {"rows", std::move(rows)}};
}

bool learning_on(const storage::Storage& store) { return store.get_string_setting("vocab_learning") != "off"; }

YourWordsSummary dictation_stats(const storage::Storage& store) {
  const int64_t now = vclock::get().now_ms();
  return {learning_on(store), storage::vocab_rows(store), storage::dictation_fix_counts(store, now - kWeekMs, now + 1),
          storage::dictation_fix_counts(store, now - 2 * kWeekMs, now - kWeekMs)};
}

YourWordsSummary set_learning(const storage::Storage& store, bool on) {
  store.set_string_setting("vocab_learning", on ? "on" : "off");
  return dictation_stats(store);
}

Result<YourWordsSummary> set_word_state(const storage::Storage& store, std::string_view id, std::string_view state) {
  if (state != "on" && state != "off") return fail("Unknown state.");
  storage::vocab_set_state(store, id, state);
  return dictation_stats(store);
}

Result<YourWordsSummary> add_your_word(const storage::Storage& store, std::string_view kind,
                                       std::optional<std::string_view> heard, std::string_view text) {
  if (kind != "word" && kind != "keep" && kind != "sound" && kind != "shortcut") return fail("Unknown kind.");
  const std::string said = text::to_lower(text::trim(heard.value_or("")));
  const std::string written = text::trim(text);
  if (written.empty() || ((kind == "sound" || kind == "shortcut") && said.empty()))
    return fail("Say what to write, and for a shortcut what to say.");
  for (const auto& id : storage::vocab_rows_all_for(store, kind, said, written)) storage::vocab_set_state(store, id, "on");
  storage::vocab_learn(store, kind, written, said, "you", "", "on", vclock::get().now_ms());
  return dictation_stats(store);
}

}  // namespace vocab
