#pragma once
// Which call service a window shows, from its application name and its title
// or page address, and the offer key of a call: what the capture engine and
// the call notes both go by.
#include <optional>
#include <string>
#include <string_view>

namespace meeting_audio {

// The call service of a window ("Zoom", "Microsoft Teams", "Webex",
// "Google Meet", "GoTo Meeting", "a meeting"), none when it is not a call.
std::optional<std::string> meeting_service(std::string_view app_name, std::optional<std::string_view> title);
// The offer key of a call found by its window: "{service}:{code}" with a
// Meet code or a 9-11 digit meeting number of the title, else the service.
std::string offer_key(std::string_view service, const std::optional<std::string>& title);

}  // namespace meeting_audio
