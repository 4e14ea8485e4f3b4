// The home-feed source key of app and site names: the first rule that
// matches wins, and "mail" counts only as the whole name.
#include <gtest/gtest.h>

#include "core/home_source.h"

namespace {

TEST(HomeSourceOf, TakesTheFirstRuleThatMatches) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Mail", "gmail"},           {"mail", "gmail"},
      {"Mailbird", "memory"},      {"Gmail", "gmail"},
      {"Microsoft Outlook", "gmail"}, {"Google Calendar", "calendar"},
      {"CALENDLY", "calendar"},    {"calendar.google.com", "calendar"},
      {"docs.google.com", "drive"}, {"Google Sheets", "drive"},
      {"Google Drive", "drive"},   {"GitHub Desktop", "github"},
      {"Slack", "slack"},          {"WhatsApp", "whatsapp"},
      {"LinkedIn", "linkedin"},    {"zoom.us", "meet"},
      {"Microsoft Teams", "meet"}, {"Google Meet", "meet"},
      {"Slack calendar", "calendar"}, {"Firefox", "memory"},
      {"", "memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(home::source_of(c.name), c.want) << c.name;
}

}  // namespace
