#pragma once
// The tools that reach into the app the user is working in: reading the
// window behind the assistant, typing a text into a box there (sending it
// only when asked), and typing a saved Notepad piece. The box choice and
// the writing target serve the spoken typing tools as well.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/screen_look.h"
#include "writing/voice_channel.h"

namespace storage {
class Storage;
}

namespace memory_tools {

// The box a text goes into: the trimmed "field" (none when missing, not a
// string or blank) and whether it may go after text already there.
screen_look::TypingTarget box_choice(const nlohmann::json& args);

// The writing-voice channel for an app and a thread: that thread when the
// conversation store knows it in that app, else the thread the user last
// opened there in the past 15 minutes, else no thread.
your_voice::WritingContext writing_target(const storage::Storage& store, std::string_view app,
                                          std::string_view thread);

// "User: {}" with the user's latest request of this chat, which the model
// checks read as what was asked.
std::string request_line();

// Whether a text to type is offered to the rewrite in the user's voice: not
// when typed as is, into a named field, longer than 600 characters, or with
// a blank line in it.
bool offered_to_rewrite(std::string_view text, bool as_is, const screen_look::TypingTarget& choice);

std::string look_at_screen();
std::string type_into_app(const storage::Storage& store, const nlohmann::json& args);
std::string type_saved_note(const storage::Storage& store, const nlohmann::json& args);

}  // namespace memory_tools
