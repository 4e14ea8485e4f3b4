#pragma once
// Services of the meeting recorder that the capture engine calls.
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace meeting_audio {

// placeholder: the call service a window shows; none until the meeting
// recorder arrives.
std::optional<std::string> meeting_service(std::string_view app_name, std::optional<std::string_view> title);
// placeholder: one pass of the call watcher; does nothing until then.
void watch_tick(shell::App& app, std::string_view app_name, const std::optional<std::string>& title);

}  // namespace meeting_audio

namespace meeting_transcribe {

// placeholder: appends to meetings.log; until the meeting recorder arrives
// the line is only printed.
void log_meeting(std::string_view line);

}  // namespace meeting_transcribe
