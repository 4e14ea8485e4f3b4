// Browsers, web applications, site words and the source summaries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events_fixture.h"
#include "storage/events/events.h"
#include "storage/privacy/privacy.h"

namespace {

using namespace storage_test;
using storage::Storage;

TEST(Browsers, WholeNamesWithoutRegardToAsciiCase) {
  EXPECT_TRUE(storage::is_browser_app("safari"));
  EXPECT_TRUE(storage::is_browser_app("GOOGLE CHROME"));
  EXPECT_FALSE(storage::is_browser_app("Google Chrome Dev"));
  EXPECT_FALSE(storage::is_browser_app("Safari "));
}

TEST(WebApps, HostsAndSubHostsMatchByDot) {
  struct Case {
    const char* url;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"https://web.whatsapp.com/", "WhatsApp"},   {"https://eu.slack.com/x", "Slack"},
      {"https://notslack.com/", std::nullopt},      {"https://slack.com:443/", std::nullopt},
      {"MAIL.GOOGLE.COM/mail?x", "Gmail"},          {"https://twitter.com#a", "X"},
      {"https://outlook.live.com/owa", "Outlook"}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::web_app_name(c.url), c.name) << c.url;
}

TEST(WebApps, SiteWordsAndConversationApps) {
  EXPECT_TRUE(storage::title_matches_sites("General | sLaCk", {"Slack"}));
  EXPECT_FALSE(storage::title_matches_sites("General | Slack", {}));
  EXPECT_TRUE(storage::title_matches_sites("anything", {""}));
  EXPECT_TRUE(storage::conversation_matches_app("Slack", "google chrome", "https://x.slack.com/", "t", "Google Chrome"));
  EXPECT_FALSE(storage::conversation_matches_app(std::nullopt, "google chrome", "https://x.slack.com/", "t",
                                                 "Google Chrome"));
  EXPECT_TRUE(storage::conversation_matches_app(std::nullopt, "signal", std::nullopt, "t", "Signal"));
}

class SourcesTest : public EventStore {};

TEST_F(SourcesTest, SuggestionsLeaveOutBrowsersSystemAndExcludedApps) {
  storage::set_excluded_apps(s, {"Secret App"});
  auto many = [&](std::string app, int n) {
    for (int i = 0; i < n; ++i) add_at(kT0 - kHour + i, app, fmt::format("{} {}", app, i));
  };
  many("Safari", 30);
  many("finder", 25);
  many("secret app", 20);
  for (int a = 0; a < 14; ++a) many(fmt::format("App{:02}", a), 14 - a);
  auto lists = storage::source_suggestions(s, kT0);
  ASSERT_EQ(lists.apps.size(), 12u);
  EXPECT_EQ(lists.apps[0].name, "App00");
  EXPECT_EQ(lists.apps[0].captures, 14);
  EXPECT_FALSE(lists.apps[0].host);
  auto j = storage::source_suggestions_json(lists);
  EXPECT_EQ(j["apps"][0].dump(), fmt::format("{{\"name\":\"App00\",\"host\":null,\"captures\":14,\"last_seen\":{}}}",
                                             kT0 - kHour + 13));
}

TEST_F(SourcesTest, SitesAreNamedByWebAppOrByTheirTitles) {
  int64_t t = kT0 - kDay;
  auto page = [&](std::string url, std::string title) {
    int64_t id = add_at(t++, "Safari", fmt::format("p{}", t), std::string_view(title));
    storage::set_event_page_url(s, id, url);
  };
  page("https://web.whatsapp.com/", "WhatsApp");
  page("https://whatsapp.com/a", "WhatsApp");
  page("https://x.com/home", "Home / X");
  page("http://127.0.0.1:8080/", "Local");
  page("http://[::1]/", "Local");
  page("http://localhost/", "Local");
  // 3 of 9 titles name the label: kept, with the first title's capitals.
  for (int i = 0; i < 9; ++i) page("https://www.fooBar.io/p", i < 3 ? "The FooBar docs" : "Other page");
  // 2 of 9: dropped.
  for (int i = 0; i < 9; ++i) page("https://bazqux.dev/p", i < 2 ? "bazqux" : "Nothing");
  page("https://www.google.com/search", "google");
  auto sites = storage::source_suggestions(s, kT0).sites;
  std::vector<std::string> names;
  for (const auto& st : sites) names.push_back(st.name);
  // Newest first in the query: the later FooBar title spelling is read first.
  EXPECT_EQ(names, (std::vector<std::string>{"FooBar", "WhatsApp"}));
  EXPECT_EQ(sites[1].captures, 2);
  EXPECT_EQ(sites[1].last_seen, kT0 - kDay + 1);
}

TEST_F(SourcesTest, RecentHostsWithALimitOfZero) { EXPECT_TRUE(storage::recent_page_hosts(s, 0).empty()); }

}  // namespace
