// The helper card's window calls on the window-less shell: a shown card
// reaches the pages, the opacity setting, share protection, and the
// help-now key claim.
#include <gtest/gtest.h>

#include <mutex>

#include "app/headless_shell.h"
#include "core/log.h"
#include "meetings/card_window.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

TEST(CardWindow, OpacityIsAPercentFrom40To100) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  EXPECT_EQ(meeting_assist::card_opacity(db), 100u) << "unset";
  struct Case {
    const char* stored;
    unsigned read;
  } cases[] = {{"15", 40}, {"250", 100}, {"abc", 100}, {"55", 55}, {"-3", 40}, {"", 100}, {" 70", 100}};
  for (const auto& c : cases) {
    db.set_string_setting("helper_card_opacity", c.stored);
    EXPECT_EQ(meeting_assist::card_opacity(db), c.read) << '"' << c.stored << '"';
  }
}

TEST(CardWindow, ShareProtectionIsNeverReportedSetOnThisDesktop) {
  shell::HeadlessApp app;
  {
    vlog::Capture log;
    meeting_assist::apply_share_protection(app);
    EXPECT_EQ(log.text(), "") << "no windows, nothing to say";
  }
  ASSERT_TRUE(app.create_window({.label = "notch"}));
  ASSERT_TRUE(app.create_window({.label = "card"}));
  vlog::Capture log;
  meeting_assist::apply_share_protection(app);
  EXPECT_EQ(log.text(),
            "[assist] could not set share protection on card: not available on this desktop\n"
            "[assist] could not set share protection on notch: not available on this desktop\n");
}

TEST(CardWindow, AShownCardReachesThePagesWithItsPayload) {
  shell::HeadlessApp app;
  ASSERT_TRUE(app.create_window({.label = "card"}));
  std::mutex mu;
  std::vector<nlohmann::json> seen;
  app.listen("helper-card", [&](const nlohmann::json& p) {
    std::lock_guard lock(mu);
    seen.push_back(p);
  });
  meeting_assist::emit_card_payload(app, {{"id", "c1"}, {"title", "Ship date"}});
  meeting_assist::emit_card_payload(app, nullptr);
  meeting_assist::hide_card(app);
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["id"], "c1");
  EXPECT_TRUE(seen[1].is_null()) << "a card that could not be written still shows";
}

TEST(CardWindow, HelpNowKeyClaim) {
  shell::HeadlessApp app;  // its shortcut service always refuses
  struct Case {
    const char* what;
    bool quick_ask_holds;
    bool overlay_holds;
    bool claim;
    const char* log;
  } cases[] = {
      {"quick ask holds the key", true, false, true, ""},
      {"the overlay's chord", false, true, true,
       "[meeting] assist: Alt+Space is the overlay's chord here -- help-now has no key this call\n"},
      {"another app holds it", false, false, true,
       "[meeting] assist: could not claim Alt+Space (global shortcuts need a display) -- another app holds it\n"},
      {"giving it back is quiet", false, false, false, ""},
  };
  for (const auto& c : cases) {
    meeting_assist::set_key_hooks({.quick_ask_holds_space = [&c] { return c.quick_ask_holds; },
                                   .overlay_holds_space = [&c] { return c.overlay_holds; }});
    vlog::Capture log;
    meeting_assist::claim_help_key(app, c.claim);
    EXPECT_EQ(log.text(), c.log) << c.what;
  }
  meeting_assist::set_key_hooks({});
}

}  // namespace
