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
#include "writing/your_voice.h"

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

// The text to type: rewritten in the user's voice when it is offered to
// the rewrite (`rewritten`), else as given.
struct ToType {
  your_voice::Rewritten text;
  bool rewritten = false;
};
ToType prepare_typing(const storage::Storage& store, const your_voice::WritingContext& target, std::string_view talk,
                      std::string_view text, bool as_is, const screen_look::TypingTarget& choice);
// Types it into the box the "field" and "add_after" arguments choose,
// tagging the "mention" names; a rewritten text is recorded as a draft of
// the channel ("ask", "talk"). The boxes' report, or why nothing was typed.
std::expected<std::string, screen_look::TypeOutcome> type_prepared(
    const storage::Storage& store, std::string_view channel, const your_voice::WritingContext& target,
    const std::optional<std::string>& app, const ToType& prepared, std::string_view as_said, const nlohmann::json& args);
// With `send`, presses Return once the send check allows it: "Typed and
// sent. ...", or the report followed by " Not sent: {why}".
std::string send_if_asked(std::string report, std::string_view talk, bool send);

std::string look_at_screen();
std::string type_into_app(const storage::Storage& store, const nlohmann::json& args);
std::string type_saved_note(const storage::Storage& store, const nlohmann::json& args);

}  // namespace memory_tools
