#pragma once
// Quick notes to open loops: the to-dos a model finds in a note ("find"),
// or the note's first line as one loop ("as_written").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace shell {
class App;
}

namespace quick_note {

struct NoteTodo {
  std::string title;  // at most 120 characters
  std::optional<std::string> deadline;
  std::string why;
};

struct Tallies {
  std::vector<storage::Task> added;
  std::vector<std::string> already_open;
};

extern const std::string_view kNoteTodosPrompt;

// The to-dos of a "find" reply: at most 8, titles cut to 120 characters,
// deadline words kept only when the note holds them, similar titles once.
std::vector<NoteTodo> read_todos(std::string_view reply, std::string_view note);

// One loop from a note unless a similar loop is open.
void add_todo(const storage::Storage& storage, std::string_view title, std::optional<std::string_view> deadline,
              std::string_view note, std::string_view confidence, std::string_view reasoning, Tallies& tallies);

Result<Tallies> note_to_loops(shell::App& app, const storage::Storage& storage, std::string_view note,
                              std::string_view mode);

// {"added": [loop records], "already_open": [titles]}.
nlohmann::ordered_json tallies_json(const Tallies& tallies);

// Runs "find" on a thread of its own and reports with "note-todos".
void check_in_background(shell::App& app, std::string note_id, std::string note);

}  // namespace quick_note
