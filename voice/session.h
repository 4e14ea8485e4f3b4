#pragma once
// Where a spoken conversation with Nimbo starts and ends: the checks, the
// voice session row, the Settings message, the conversation slot, the
// audio and session threads, and the title the session gets at its end.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace agent {

extern std::atomic<bool> STARTING;

// Refuses a second conversation (the words go to the running one) and
// answers at once; the conversation runs on its own threads.
Result<void> start_session(shell::App& app, std::optional<std::string> first_words);
// Safe to call when nothing runs.
void stop_conversation();

// The sentence a window shows when the session thread ended with an error.
std::string session_error_message(std::string_view error);

// Titles the ended session from its exchanges (at least two), falling back
// to the first eight words the user said.
void title_conversation(const storage::Storage& store, std::string_view session_id);
// The title step, replaceable by tests; the model's title by default.
void set_title_source(std::function<Result<std::string>(std::string_view text)> source);

// Advanced at each voice session start, so that work asked for in one
// session can tell when another has begun.
extern std::atomic<uint64_t> SESSION_COUNTER;

// The id of the newest voice session row, if one was written.
std::optional<std::string> current_session_id();
// The session the conversation's turns are stored in; tests set their own.
void set_current_session_id(std::optional<std::string> id);

void emit_activity(shell::App& app, std::string_view text);
void resume_hands_free();
void hold_to_talk_log(bool held, bool hold_mode);

}  // namespace agent
