// The voice tools' readers of the conversation and their shared waits.
#include "voice/tool_helpers.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "voice/conversation_memory.h"
#include "voice/live_loop.h"
#include "voice/session.h"

namespace agent {

bool injected_line(std::string_view line) {
  // Speech never transcribes to a bracket; the app's own notes all open with one.
  const size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '[';
}

std::vector<std::string> user_turns_of(const storage::Storage& store, const std::optional<std::string>& session_id) {
  std::vector<std::string> out;
  if (!session_id) return out;
  for (auto& turn : storage::get_session_turns(store, *session_id))
    if (turn.speaker == "user" && !text::trim(turn.text).empty() && !injected_line(turn.text))
      out.push_back(std::move(turn.text));
  return out;
}

std::vector<std::string> user_turns(const storage::Storage& store) {
  return user_turns_of(store, current_session_id());
}

std::string recent_user_words(const storage::Storage& store, size_t n) {
  const auto turns = user_turns(store);
  std::string out;
  for (size_t i = turns.size() > n ? turns.size() - n : 0; i < turns.size(); ++i)
    out.append(out.empty() ? "" : "\n").append(text::trim(turns[i]));
  return out;
}

void await_screen_reading(const std::function<void(int64_t)>& sleep) {
  const auto& clock = vclock::get();
  const int64_t from = clock.mono_ns();
  // Counted as well, so a clock that stands still cannot hold the caller.
  for (int looks = 0; looks < 67 && SCREEN_READING.load(std::memory_order_acquire) &&
                      clock.mono_ns() - from < 10'000'000'000;
       ++looks)
    sleep(150);
}

std::string notepad_pieces(const storage::Storage& store, int64_t now_ms) {
  const std::string lines = note_lines(storage::list_nimbo_notes(store, 10), now_ms, 5);
  if (lines.empty()) return {};
  return "\nYour pieces saved in their Notepad lately, newest first (type_saved_note types one back word for "
         "word):\n" +
         lines;
}

InFlight hold_awake(shell::App& app, std::string label) {
  return InFlight::promised(tasks::emitter(app), std::move(label));
}

std::optional<std::string> view_for_screen(std::string_view screen) {
  const std::string key = snake_key(text::to_lower(text::trim(screen)));
  static constexpr std::pair<std::string_view, std::string_view> kViews[] = {
      {"today", "today"},       {"loops", "tasks"},       {"tasks", "tasks"},
      {"open_loops", "tasks"},  {"memory", "world"},      {"notepad", "notepad"},
      {"meetings", "meetings"}, {"episodes", "sessions"}, {"episodic_memory", "sessions"},
      {"settings", "settings"}};
  for (const auto& [name, view] : kViews)
    if (key == name) return std::string(view);
  return std::nullopt;
}

}  // namespace agent
