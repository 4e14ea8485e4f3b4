#pragma once
// What the voice tools read of the conversation and share with its
// threads: the user's own turns (never the lines the app injects as
// theirs), the wait for a screen reading, the Notepad pieces line, the
// keep-awake guard of long work and the page a spoken screen name means.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice/in_flight.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace agent {

// A line the app handed the conversation as if the user said it: the
// screen reading and the work threads' other bracketed notes.
bool injected_line(std::string_view line);

// The user's own stored turns of the session, oldest first.
std::vector<std::string> user_turns_of(const storage::Storage& store, const std::optional<std::string>& session_id);
// Of the current voice conversation.
std::vector<std::string> user_turns(const storage::Storage& store);
// The last n of them, one per line, trimmed.
std::string recent_user_words(const storage::Storage& store, size_t n);

// While a screen reading runs, waits 150 ms and looks again, for at most
// 10 s; `sleep` waits on the calling thread.
void await_screen_reading(const std::function<void(int64_t ms)>& sleep);

// "\nYour pieces saved in their Notepad lately, ..." with the lines of the
// ten newest Notepad notes (five at most), or nothing.
std::string notepad_pieces(const storage::Storage& store, int64_t now_ms);

// Keeps the conversation from ending for quiet while the labelled work
// ("that piece") runs; the work's thread holds the guard.
InFlight hold_awake(shell::App& app, std::string label);

// " What they asked: “{question}”. Do that now: ..." (leading space).
std::string asked_note(std::string_view question);

// The main window's view a spoken screen name means, or none.
std::optional<std::string> view_for_screen(std::string_view screen);

}  // namespace agent
