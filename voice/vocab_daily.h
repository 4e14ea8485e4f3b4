#pragma once
// The daily vocabulary pass: names from the memory, then words that recur
// in what the user types and says on calls and links they paste often,
// shown to the model, which picks what the recogniser should be told.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace storage {
class Storage;
}
namespace vclock {
class Clock;
}

namespace vocab {

struct Candidate {
  std::string word;
  std::string example;
  std::string app;
  uint64_t count = 0;
};
using Dictionary = std::unordered_set<std::string>;

// Recurring unusual words of (text, app) entries, counted once per entry;
// at most 80, most seen first.
std::vector<Candidate> candidates(const std::vector<std::pair<std::string, std::string>>& entries,
                                  const Dictionary& dictionary, uint64_t min_count);
// Links and addresses pasted at least 3 times; at most 10, most seen first.
std::vector<std::pair<std::string, uint64_t>> repeated_links(const std::vector<std::string>& texts);

// The user's own lines ("You: " lines) of the transcripts not older than
// the cut-off: (time, transcript text) records.
std::vector<std::string> own_lines(const std::vector<std::pair<int64_t, std::string>>& transcripts, int64_t cutoff);

// The system word list, lower-cased; empty when the file cannot be read.
Dictionary read_dictionary(const std::filesystem::path& file);

struct DailyPace {
  const vclock::Clock* clock = nullptr;  // the process clock when null
  int64_t run_ms = 900;                  // the names walk stops for this pass after it
};

// At most once per local day; `words_file` is the dictionary to read. The
// names of the people the user knows are learned in short slices that stop
// after the pace's time and go on from a place kept in the store at the
// next call; true when the day's pass is done.
bool daily(const storage::Storage& store, const std::filesystem::path& words_file = "/usr/share/dict/words",
           const DailyPace& pace = {});

}  // namespace vocab
