#pragma once
// The user's own dictation words: adding one by hand, and the summary the
// words page shows (the vocabulary and this week's and last week's fixes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "storage/vocab/vocab.h"

namespace vocab {

struct YourWordsSummary {
  bool learning = true;
  std::vector<storage::vocab_store::VocabRow> rows;
  std::pair<int64_t, int64_t> this_week;  // (dictations, fixed ones)
  std::pair<int64_t, int64_t> last_week;
};
jsonx::ordered_json summary_json(const YourWordsSummary& summary);

// True unless the setting "vocab_learning" is exactly "off".
bool learning_on(const storage::Storage& store);

// The vocabulary with the dictation counts of the 7 days up to now and the
// 7 days before.
YourWordsSummary dictation_stats(const storage::Storage& store);

// Switches the learning of new words on or off.
YourWordsSummary set_learning(const storage::Storage& store, bool on);

// Switches one entry on or off; "Unknown state." for any other state, with
// nothing changed.
Result<YourWordsSummary> set_word_state(const storage::Storage& store, std::string_view id, std::string_view state);

// Adds a word, a word to keep as written, a sound-alike or a shortcut the
// user typed in, switching any matching entry back on; "Unknown kind." for
// another kind.
Result<YourWordsSummary> add_your_word(const storage::Storage& store, std::string_view kind,
                                       std::optional<std::string_view> heard, std::string_view text);

}  // namespace vocab
