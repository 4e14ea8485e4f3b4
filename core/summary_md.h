#pragma once
// Meeting summaries are Markdown written by a model. The pages get them cut
// into blocks (headings, paragraphs, bullet lists with bold runs), with the
// bullets that repeat the user's own notes marked, and a note without a
// title of its own takes a short one from its summary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace summary_md {

// A run of text; strong when it stood between a pair of "**".
struct Span {
  bool strong = false;
  std::string text;
};

struct Bullet {
  std::vector<Span> spans;  // never empty
  bool mine = false;        // repeats a line of the user's own notes
  uint8_t depth = 0;        // 0 at the margin, 1 indented
};

struct Heading {
  std::string text;
};
struct Paragraph {
  std::vector<Span> spans;  // never empty
};
struct Bullets {
  std::vector<Bullet> items;  // never empty
};
using Block = std::variant<Heading, Paragraph, Bullets>;

std::vector<Block> parse(std::string_view text);

// The runs of a line: paired "**" give strong runs; an unpaired "**" stays
// in the text. At least one span (an empty plain one for "" or "****").
std::vector<Span> spans(std::string_view text);

// The summary's first heading with text; else the first sentence (up to
// ".", "!" or "?") of the first paragraph whose first sentence has 12 bytes
// or more, shortened at a word to under 58 characters plus "…" when it has
// 59 or more; else the fallback.
std::string display_title(const std::optional<std::string>& summary, std::string_view fallback);

// Sets `mine` on every bullet from the user's own notes; notes without a
// line of words change nothing.
void mark_mine(std::vector<Block>& blocks, std::string_view own_notes);

// The comparison key of a line: its lower-cased words (runs of letters and
// digits) joined by single spaces.
std::string normalise(std::string_view text);

// The keys of the user's note lines, list marks removed, blank ones left
// out, in order.
std::vector<std::string> note_keys(std::string_view own_notes);

// The JSON forms the pages receive, keys in a fixed order.
jsonx::ordered_json to_json(const Span& span);
jsonx::ordered_json to_json(const Bullet& bullet);
jsonx::ordered_json to_json(const Block& block);
jsonx::ordered_json to_json(const std::vector<Block>& blocks);

}  // namespace summary_md
