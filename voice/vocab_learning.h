#pragma once
// Learning from what the user corrected after a dictation: the words they
// changed, what the model says each change teaches, and the vocabulary
// rows that follow; the reader of the model's vocabulary replies.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace vocab {

struct ReplyItem {
  std::string kind, word, heard, source, text;
};
// The "items" of the reply's text from its first "{" to its last "}".
std::vector<ReplyItem> parse_items(std::string_view reply);

// Words split at white space, their ends cleaned of all but letters,
// digits, apostrophes, hyphens and full stops, trailing full stops dropped.
std::vector<std::string> split_words(std::string_view text);

// The dictated stretch of the box's text between the surroundings it was
// typed into; none when they are gone or too little of it matches.
std::optional<std::string> find_dictated_region(std::string_view value, std::string_view before, std::string_view after,
                                                std::string_view typed);

// (typed, now) pairs of one to four words each, in text order.
using Span = std::pair<std::string, std::string>;
std::vector<Span> changed_spans(std::string_view typed, std::string_view region);

void learn_from_fixes(const storage::Storage& store, std::string_view app_name, std::string_view heard,
                      const std::vector<Span>& spans);

// Forty seconds after a dictation, on a thread of its own: what the user
// changed is recorded and learned from. Returns at once.
void after_dictation(shell::App& app, std::string_view app_name, std::string_view heard, std::string_view typed,
                     std::string_view before, std::string_view after);

}  // namespace vocab
