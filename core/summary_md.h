#pragma once
// Meeting summaries are Markdown written by a model; the meeting notes show
// them cut into blocks and take a short title from them when a note has no
// title of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace summary_md {

// placeholder: one block of a summary (a heading, a paragraph or a list),
// in the JSON form the pages receive.
struct Block {
  jsonx::ordered_json json;
};

// placeholder: the summary cut into blocks; none until the summary reader
// arrives.
std::vector<Block> to_markdown(std::string_view summary);

// placeholder: marks the list items that repeat a line of the user's own
// notes; nothing is marked until the summary reader arrives.
void mark_my_notes(std::vector<Block>& blocks, std::string_view my_notes);

// The summary's first heading with text; else the first sentence (up to
// ".", "!" or "?") of the first paragraph whose first sentence has 12 bytes
// or more, shortened at a word to under 58 characters plus "…" when it has
// 59 or more; else the fallback.
std::string display_title(const std::optional<std::string>& summary, std::string_view fallback);

}  // namespace summary_md
