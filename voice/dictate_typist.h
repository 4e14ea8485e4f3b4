#pragma once
// The dictation typist: types each settled sentence at the cursor of the
// focused box, has it polished and puts the polished text in its place
// after checking that the box still ends with what was typed, rechecks the
// whole dictation at let-go, and understands a few spoken commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice/dictate.h"

namespace dictate {

struct SpokenCommand {
  std::string text;
  bool take_back = false;
};
std::optional<SpokenCommand> spoken_command(std::string_view text);

std::string expand_shortcuts(const std::vector<Context::Shortcut>& shortcuts, std::string_view text);

// The text before and after a selection; offsets count code points. Before
// keeps its last 800 characters, after its first 300.
struct AroundCursor {
  std::string before, after;
};
AroundCursor split_at_cursor(std::string_view value, int64_t location, int64_t length);
// Every run of spaces, tabs, line breaks and no-break spaces as one space.
std::string collapse_spaces(std::string_view text);
// The last 4000 code points before the cursor of the focused box, empty
// for a box showing only its placeholder; none when it cannot be read.
std::optional<std::string> read_before_cursor();
std::string describe_focus();

// Runs the typist of one session to its end.
void run_typist(TypistStart start);

}  // namespace dictate

namespace dictation {
// Where a box's text and the expected text part: their lengths, the
// characters they share at the end and the 40 before that in each.
std::string field_diff(std::string_view field, std::string_view expected);
}  // namespace dictation
