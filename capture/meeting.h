#pragma once
// Whether a call is going on in another app and when its window shows it
// has ended, read from windows and from the open recording streams.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atspi.h"

namespace capture {

struct MeetingDetails {
  std::vector<std::string> names;
  std::optional<std::string> code;
};

enum class MeetingWindowState { InCall, Ended, NoMeetingWindow };

// The recorder's slot for the details of a live meeting window.
struct DetailsSlot {
  std::mutex mu;
  std::optional<MeetingDetails> details;
};

std::optional<std::string> messaging_call_app(ax::Accessibility& ax, std::string_view app_name,
                                              const std::optional<std::string>& window_title);
MeetingWindowState meeting_window_ended(ax::Accessibility& ax, DetailsSlot& slot);
// Whether a process running from `app_path` (the app's executable, or a
// folder it lives in) records from a microphone, leaving out this app's own
// processes.
bool mic_in_use_by(std::string_view app_path, std::string_view own_path);
// The same test over a given list of recording processes' executables.
bool mic_in_use_among(const std::vector<std::string>& recording_exes, std::string_view app_path,
                      std::string_view own_path);
std::string own_bundle_path();
std::vector<std::string> meeting_roster(std::string_view text);

}  // namespace capture
