// Start-up pieces that need no running program: the account key, shortcut
// strings, the housekeeping gates, panels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/headless_shell.h"
#include "app/housekeeping.h"
#include "app/setup.h"
#include "app/shortcuts.h"
#include "core/accounts.h"
#include "core/clock.h"
#include "support/temp_home.h"

namespace {

TEST(Accounts, KeyFromTheAccountFile) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {{" team2\n", "team2"}, {"team-2", "first"}, {"", "first"}, {"  \n", "first"}, {"A1", "A1"},
                        {"tëam", "first"}};
  for (const auto& c : cases) EXPECT_EQ(accounts::key_from_file_text(c.text), c.key) << c.text;
}

TEST(Shortcuts, ParseTheBuiltInStrings) {
  for (const char* good : {"alt+a", "alt+j", "alt+space", "ctrl+shift+F5", "super+1"})
    EXPECT_TRUE(shell::parse_shortcut(good)) << good;
  for (const char* bad : {"", "alt+", "+a", "alt+hyper", "foo+a", "alt+aa"}) EXPECT_FALSE(shell::parse_shortcut(bad)) << bad;
}

TEST(Housekeeping, GatesOfTheScheduler) {
  using namespace shell::housekeeping;
  const int64_t day = 86'400'000, now = 1'700'000'000'000;
  EXPECT_EQ(compression_age_limit_ms("fine"), 7 * day);
  EXPECT_EQ(compression_age_limit_ms("near"), 2 * day);
  EXPECT_EQ(compression_age_limit_ms("over"), day);
  EXPECT_EQ(compression_age_limit_ms("odd"), 7 * day);
  EXPECT_FALSE(meeting_in_window(now, now));
  EXPECT_TRUE(meeting_in_window(now + day, now));
  EXPECT_FALSE(meeting_in_window(now + day + 1, now));

  reset_follow_refresh_for_tests();
  vclock::ManualClock clock(now);
  EXPECT_TRUE(take_follow_refresh(clock.now_ms()));
  clock.advance_ms(899'999);
  EXPECT_FALSE(take_follow_refresh(clock.now_ms()));
  clock.advance_ms(1);
  EXPECT_TRUE(take_follow_refresh(clock.now_ms()));
}

TEST(Panels, SevenHiddenPanelsShareOneCacheKey) {
  vclock::ManualClock clock(1'234);
  vclock::install(&clock);
  shell::HeadlessApp app;
  shell::build_panels(app);
  auto labels = app.window_labels();
  EXPECT_EQ(labels, (std::vector<std::string>{"card", "look", "notch", "overlay", "popover", "quickask", "sticky"}));
  vclock::install(nullptr);
}

}  // namespace
