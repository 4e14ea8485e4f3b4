#include "capture/meeting.h"

#include <array>
#include <chrono>

#include "capture/text.h"
#include "capture/tree.h"
#include "core/app_names.h"
#include "core/clock.h"
#include "core/meeting_log.h"
#include "core/text.h"
#include "relay/call_service.h"
#include "platform/pulse.h"
#include "platform/x11.h"
#include "relay/recognisers.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/text_helpers/text_helpers.h"
#include "storage/storage.h"

namespace capture {

namespace {

template <size_t N>
bool in_ieq(std::string_view s, const std::array<std::string_view, N>& list) {
  return app_names::among(s, list).has_value();
}

// Call and mail apps by canonical name; the app-name table gives their Linux
// names.
constexpr std::array<std::string_view, 11> kCallApps = {"Slack",     "Messages", "WhatsApp", "Microsoft Teams",
                                                        "Discord",   "zoom.us",  "Zoom",     "Telegram",
                                                        "Messenger", "Signal",   "Google Chat"};
constexpr std::array<std::string_view, 3> kMailApps = {"Mail", "Outlook", "Microsoft Outlook"};
constexpr std::array<std::string_view, 7> kOtherCallApps = {"webex", "tuple", "skype", "around", "cisco webex meetings",
                                                            "facetime", "whereby"};

struct MicCache {
  std::mutex mu;
  std::optional<int64_t> measured_ns;
  bool answer = false;
} g_mic;

}  // namespace

std::string own_bundle_path() { return x11::exe_path(static_cast<int>(::getpid())).value_or(""); }

bool mic_in_use_among(const std::vector<std::string>& exes, std::string_view app_path, std::string_view own_path) {
  if (app_path.empty()) return false;
  if (!own_path.empty() && x11::path_within(app_path, own_path)) return false;
  for (const auto& exe : exes) {
    if (!own_path.empty() && x11::path_within(exe, own_path)) continue;
    if (x11::path_within(exe, app_path)) return true;
  }
  return false;
}

bool mic_in_use_by(std::string_view app_path, std::string_view own_path) {
  if (app_path.empty()) return false;
  auto pids = pulse::recording_pids();
  if (!pids || pids->empty()) return false;
  std::vector<std::string> exes;
  for (int pid : *pids)
    if (auto e = x11::exe_path(pid)) exes.push_back(*e);
  return mic_in_use_among(exes, app_path, own_path);
}

std::optional<std::string> messaging_call_app(ax::Accessibility& ax, std::string_view app_name0,
                                              const std::optional<std::string>& title) {
  const std::string app_name = text::trim(app_name0);
  if (app_name.starts_with("Quillet") || app_name.starts_with("Vellory") || app_name.starts_with("Nimbo AI"))
    return std::nullopt;
  if (in_ieq(app_name, kMailApps)) return std::nullopt;
  const bool candidate = storage::is_browser_app(app_name) || in_ieq(app_name, kCallApps) ||
                         in_ieq(app_name, kOtherCallApps);
  if (!candidate) return std::nullopt;
  bool mic = false;
  {
    std::lock_guard lock(g_mic.mu);
    const int64_t now = vclock::get().mono_ns();
    if (!g_mic.measured_ns || now - *g_mic.measured_ns >= 5'000'000'000) {
      auto front = ax.front_app();
      g_mic.answer = front && front->exe_path && mic_in_use_by(*front->exe_path, own_bundle_path());
      g_mic.measured_ns = now;
    }
    mic = g_mic.answer;
  }
  if (!mic) return std::nullopt;
  if (title)
    if (auto name = conversations::messaging_app_name(*title)) return name;
  return std::string(app_name0);
}

MeetingWindowState meeting_window_ended(ax::Accessibility& ax, DetailsSlot& slot) {
  const std::string own = own_bundle_path();
  for (const auto& app : ax.running_apps()) {
    const std::string name = clean_text(app.name);
    if (name.empty()) continue;
    if (!storage::is_browser_app(name) && !meeting_audio::meeting_service(name, "meeting")) continue;
    const bool mic = mic_in_use_by(app.exe_path.value_or(""), own);
    auto element = ax.application(app.pid);
    if (!element) {
      if (mic) return MeetingWindowState::InCall;
      continue;
    }
    auto windows = app_windows(ax, *element);
    if (windows.empty()) {
      ax.set_web_accessibility(*element, false, true);
      if (mic) return MeetingWindowState::InCall;
      continue;
    }
    for (const auto& w : windows) {
      auto title = ax.string_attr(w, "AXTitle");
      if (!meeting_audio::meeting_service(name, title ? std::optional<std::string_view>(*title) : std::nullopt))
        continue;
      WindowRead r = read_window_tree(ax, w);
      std::string joined;
      for (const auto& t : r.texts) joined += (joined.empty() ? "" : "\n") + t;
      const std::string lower = text::to_lower(joined);
      std::optional<std::string_view> phrase;
      for (std::string_view p : {"you've left the meeting", "you have left the meeting"})
        if (lower.find(p) != std::string::npos) {
          phrase = p;
          break;
        }
      if (phrase)
        meeting_transcribe::log_meeting(fmt::format("meeting window shows the call has ended (matched \"{}\")", *phrase));
      if (mic || !phrase) {
        MeetingDetails d;
        d.names = meeting_roster(joined);
        if (title) d.code = storage::meet_code_in_text(*title);
        std::lock_guard lock(slot.mu);
        slot.details = std::move(d);
        return MeetingWindowState::InCall;
      }
      return MeetingWindowState::Ended;
    }
    if (mic) return MeetingWindowState::InCall;
  }
  return MeetingWindowState::NoMeetingWindow;
}

std::vector<std::string> meeting_roster(std::string_view t) {
  static constexpr std::array<std::string_view, 21> kNoise = {
      "protected by", "recaptcha", "you lost your network", "your camera", "your microphone", "the presentation by",
      "meeting details", "people", "chat with everyone", "present now", "turn on", "turn off",
      "is on the main screen", "joined as", "add others", "your meeting", "no one can join", "learn more",
      "returning to home screen", "rejoin", "submit feedback"};
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    std::string_view raw = t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? t.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = text::trim(raw);
    if (line.empty() || line.size() > 48) continue;
    const std::string lower = text::to_lower(line);
    bool noise = false;
    for (auto n : kNoise) noise = noise || lower.find(n) != std::string::npos;
    if (noise || storage::is_call_window_label(line) || lower.starts_with("url:") || lower.find("://") != std::string::npos ||
        conversations::has_meet_code(line) || !conversations::looks_like_sender_name(line))
      continue;
    auto parts = storage::names_in_title(line);
    if (parts.size() < 2) parts = {line};
    for (auto& p : parts) {
      bool dup = false;
      for (const auto& n : names) dup = dup || text::ascii_iequal(n, p);
      if (!dup) names.push_back(p);
    }
  }
  return storage::merge_names(std::move(names));
}

}  // namespace capture
