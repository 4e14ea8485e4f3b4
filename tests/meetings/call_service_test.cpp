// Recognising call windows and naming the offer key of a call.
#include <gtest/gtest.h>

#include "meetings/meeting_audio.h"
#include "relay/recognisers.h"

namespace {

TEST(CallService, WindowsOfKnownServices) {
  struct Case {
    const char* app;
    std::optional<std::string> title;
    std::optional<std::string> service;
  };
  const std::vector<Case> cases = {
      {"Google Chrome", "Meet - abc-defg-hij - Google Chrome", "Google Meet"},
      {"firefox", "https://meet.google.com/abc-defg-hij", "Google Meet"},
      {"firefox", "https://meet.google.com/landing", std::nullopt},
      {"Zoom", "Zoom Meeting", "Zoom"},
      {"Zoom", "Zoom", std::nullopt},
      {"Zoom", "meeting id 123 4567 8901", "Zoom"},
      {"firefox", "https://zoom.us/j/12345678901?pwd=x", "Zoom"},
      {"Microsoft Teams", "Chat | Microsoft Teams", std::nullopt},
      {"Microsoft Teams", "Call with Ann | Microsoft Teams", "Microsoft Teams"},
      {"Microsoft Teams", "https://teams.microsoft.com/l/meetup-join/19x", "Microsoft Teams"},
      // The Linux clients, by the names they carry there.
      {"teams-for-linux", "Call with Ann | Microsoft Teams", "Microsoft Teams"},
      {"zoom", "Zoom Meeting", "Zoom"},
      {"firefox", "https://whereby.com/", std::nullopt},
      {"firefox", "https://whereby.com/standup", "a meeting"},
      {"firefox", "Meet – Weekly – Recording", "Google Meet"},
      {"firefox", "x.webex.com/meet/ann", "Webex"},
      {"Zoom", std::nullopt, std::nullopt},
      {"Slack", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = meeting_audio::meeting_service(c.app, c.title ? std::optional<std::string_view>(*c.title) : std::nullopt);
    EXPECT_EQ(got, c.service) << c.app << " / " << c.title.value_or("(none)");
  }
}

TEST(CallService, OfferKeys) {
  struct Case {
    const char* service;
    std::optional<std::string> title;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"Google Meet", "Meet - ABC-defg-hij", "Google Meet:abc-defg-hij"},
      {"Zoom", "Zoom Meeting", "Zoom"},
      {"Zoom", "Meeting 123 456 7890", "Zoom"},
      {"Zoom", "https://zoom.us/j/12345678901", "Zoom:12345678901"},
      {"Zoom", std::nullopt, "Zoom"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_audio::offer_key(c.service, c.title), c.key) << c.key;
  EXPECT_TRUE(conversations::has_meet_code("join abc-defg-hij now"));
  EXPECT_FALSE(conversations::has_meet_code("abc-defg-hijk"));
  EXPECT_FALSE(conversations::has_meet_code("ab1-defg-hij"));
}

}  // namespace
