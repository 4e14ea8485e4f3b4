// Which call service a window shows, from its application name and its
// title or page address, and the offer key of a call.
#include "relay/call_service.h"

#include <array>

#include <fmt/format.h>

#include "core/app_names.h"
#include "core/text.h"
#include "relay/recognisers.h"
#include "storage/meetings/meetings.h"

namespace meeting_audio {

namespace {

// The lower-case hosts of the services' call links.
constexpr std::string_view kMeetHost = "meet.google.com";
constexpr std::string_view kZoomLinkHost = "zoom.us";
constexpr std::string_view kZoomCompanyHost = "zoom.com";
constexpr std::string_view kZoomGovHost = "zoomgov.com";
constexpr std::string_view kZoomClientName = "zoom.us";
constexpr std::string_view kTeamsWorkHost = "teams.microsoft.com";
constexpr std::string_view kTeamsPersonalHost = "teams.live.com";
constexpr std::string_view kWebexDomain = "webex.com";
constexpr std::array<std::string_view, 4> kRoomHosts = {"whereby.com", "app.gather.town", "meet.jit.si",
                                                        "around.co"};

bool has(std::string_view t, std::string_view part) { return t.find(part) != std::string_view::npos; }

bool has_after(std::string_view t, std::string_view host, std::string_view path) {
  return has(t, std::string(host) + std::string(path));
}

bool zoom_number(std::string_view w) {
  if (w.size() < 9 || w.size() > 11) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

bool has_zoom_number(std::string_view t) {
  for (auto w : conversations::ascii_words(t))
    if (zoom_number(w)) return true;
  return false;
}

}  // namespace

std::optional<std::string> meeting_service(std::string_view app, std::optional<std::string_view> title) {
  const std::string t = title ? text::to_lower(*title) : std::string();
  // The Linux clients count through the app table (zoom, teams-for-linux).
  if (app == "Zoom" || app_names::is(app, kZoomClientName) || app == "Zoom Workplace") {
    if (has(t, "meeting") || has(t, "webinar") || has_zoom_number(t)) return "Zoom";
  } else if (app == "Teams" || app_names::is(app, "Microsoft Teams") || app == "Microsoft Teams (work or school)") {
    if (has(t, "meeting") || has(t, "call with")) return "Microsoft Teams";
  } else if (app == "Webex" || app == "Webex Meetings" || app == "Cisco Webex Meetings") {
    if (has(t, "meeting") || has(t, "webex meeting")) return "Webex";
  }
  if (t.empty()) return std::nullopt;
  if (has(t, "is sharing your screen")) {
    if (has(t, kMeetHost)) return "Google Meet";
    if (has(t, "zoom")) return "Zoom";
    if (has(t, "teams")) return "Microsoft Teams";
    if (has(t, "webex")) return "Webex";
  }
  if ((has_after(t, kMeetHost, "/") || t.starts_with("meet")) && conversations::has_meet_code(t))
    return "Google Meet";
  if ((t.starts_with("meet \xe2\x80\x93 ") || t.starts_with("meet - ")) && has(t, "recording")) return "Google Meet";
  for (std::string_view p : {"/j/", "/s/", "/wc/", "/w/", "/my/"})
    if (has_after(t, kZoomLinkHost, p)) return "Zoom";
  if (has_after(t, kZoomCompanyHost, "/wc/join/") || has_after(t, kZoomGovHost, "/j/")) return "Zoom";
  const std::string bare = text::trim(t);
  if (bare == "zoom meeting" || bare == "zoom workplace meeting") return "Zoom";
  for (std::string_view p : {"/l/meetup-join/", "/meet/", "/light-meetings/launch"})
    if (has_after(t, kTeamsWorkHost, p)) return "Microsoft Teams";
  if (has_after(t, kTeamsPersonalHost, "/meet/")) return "Microsoft Teams";
  if (has_after(t, kWebexDomain, "/") && (has(t, "mtid=") || has(t, "/meet/") || has(t, "/join/"))) return "Webex";
  if (has_after(t, "gotomeet.me", "/") || has_after(t, "app.goto.com", "/meeting/") ||
      has_after(t, "meet.goto.com", "/") || has_after(t, "global.gotomeeting.com", "/join/"))
    return "GoTo Meeting";
  for (auto host : kRoomHosts) {
    const std::string h = std::string(host) + "/";
    size_t at = t.find(h);
    if (at == std::string::npos) continue;
    size_t next = at + h.size();
    if (next < t.size()) {
      char c = t[next];
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return "a meeting";
    }
  }
  return std::nullopt;
}

std::string offer_key(std::string_view service, const std::optional<std::string>& title) {
  if (!title) return std::string(service);
  if (auto code = storage::meet_code_in_text(*title)) return fmt::format("{}:{}", service, *code);
  return std::string(service);
}

}  // namespace meeting_audio
