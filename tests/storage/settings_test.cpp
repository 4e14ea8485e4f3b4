// Settings, their cache, the excluded-apps lists and standing instructions.
#include <regex>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "storage/instructions/instructions.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());

  // Writes behind the cache's back, as only a test would.
  void raw(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(s.db().raw_conn(), sql.c_str(), nullptr, nullptr, &err);
    std::string m = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << m;
  }
};

TEST_F(SettingsTest, IntegerAndBooleanReadingFollowTheStoredText) {
  struct Case {
    const char* stored;
    int64_t as_int;  // with the default 42
    bool as_bool;    // with the default true
  };
  const Case cases[] = {
      {"+5", 5, false},
      {"05", 5, false},
      {"-17", -17, false},
      {" 5", 42, false},
      {"5 ", 42, false},
      {"5.0", 42, false},
      {"-", 42, false},
      {"+-5", 42, false},
      {"", 42, false},
      {"9223372036854775807", INT64_MAX, false},
      {"9223372036854775808", 42, false},
      {"-9223372036854775808", INT64_MIN, false},
      {"true", 42, true},
      {"TRUE", 42, false},
      {"1", 1, false},
      {"yes", 42, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string key = "k" + std::to_string(n++);
    s.set_string_setting(key, c.stored);
    EXPECT_EQ(s.get_int_setting(key, 42), c.as_int);
    EXPECT_EQ(s.get_bool_setting(key, true), c.as_bool);
  }
  EXPECT_EQ(s.get_string_setting("never"), std::nullopt);
  EXPECT_EQ(s.get_int_setting("never", 7), 7);
  EXPECT_EQ(s.get_bool_setting("never", true), true);
}

TEST_F(SettingsTest, RepeatedReadsAreServedFromMemory) {
  EXPECT_EQ(s.get_string_setting("briefing_hour"), std::nullopt);
  raw("INSERT INTO settings (key, value) VALUES ('briefing_hour', '9')");
  // The absence was remembered: the table is asked only once per key.
  EXPECT_EQ(s.get_string_setting("briefing_hour"), std::nullopt);

  s.set_bool_setting("mcp_enabled", true);
  EXPECT_EQ(sqlite3_changes(s.db().raw_conn()), 1);
  raw("UPDATE settings SET value = 'false' WHERE key = 'mcp_enabled'");
  EXPECT_TRUE(s.get_bool_setting("mcp_enabled", false));
  s.set_int_setting("retention_days", -30);
  raw("DELETE FROM settings WHERE key = 'retention_days'");
  EXPECT_EQ(s.get_int_setting("retention_days", 0), -30);
}

TEST_F(SettingsTest, AFailedReadIsNotRemembered) {
  s.set_string_setting("seed", "x");  // the table exists and works
  raw("INSERT INTO settings (key, value) VALUES ('user_name', 'Ada')");
  raw("ALTER TABLE settings RENAME TO settings_away");
  EXPECT_EQ(s.get_string_setting("user_name"), std::nullopt);
  raw("ALTER TABLE settings_away RENAME TO settings");
  EXPECT_EQ(s.get_string_setting("user_name"), "Ada");
}

TEST_F(SettingsTest, AFailedWriteUnwindsAndLeavesTheCacheAlone) {
  s.set_string_setting("user_name", "Ada");
  raw("ALTER TABLE settings RENAME TO settings_away");
  try {
    s.set_string_setting("user_name", "Grace");
    FAIL() << "expected the write to fail";
  } catch (const storage::StorageError& e) {
    EXPECT_EQ(std::string(e.what()), "failed to write setting: no such table: settings");
  }
  raw("ALTER TABLE settings_away RENAME TO settings");
  // The lock is usable again and nothing changed.
  EXPECT_EQ(s.get_string_setting("user_name"), "Ada");
  s.set_string_setting("user_name", "Grace");
  EXPECT_EQ(s.get_string_setting("user_name"), "Grace");
}

TEST_F(SettingsTest, AValueThatIsNotUtf8ReadsAsAbsent) {
  raw("INSERT INTO settings (key, value) VALUES ('user_name', CAST(x'41ff42' AS TEXT)), "
      "('excluded_apps', CAST(x'5b2241c0af225d' AS TEXT)), ('nimbo_voice', 'Ünïcode ✓')");
  EXPECT_EQ(s.get_string_setting("user_name"), std::nullopt);
  EXPECT_EQ(s.get_int_setting("user_name", 3), 3);
  EXPECT_TRUE(storage::excluded_apps(s).empty());  // an overlong '/' inside the JSON
  EXPECT_EQ(s.get_string_setting("nimbo_voice"), "Ünïcode ✓");
  // Writing a good value replaces it.
  s.set_string_setting("user_name", "Ada");
  EXPECT_EQ(s.get_string_setting("user_name"), "Ada");
}

TEST_F(SettingsTest, ExcludedAppsAreCleanedAndKeepTheirOrder) {
  EXPECT_TRUE(storage::excluded_apps(s).empty());
  storage::set_excluded_apps(s, {"  Slack ", "", "   ", "Mail"});
  EXPECT_EQ(s.get_string_setting("excluded_apps"), R"(["Slack","Mail"])");
  EXPECT_EQ(storage::excluded_apps(s), (std::vector<std::string>{"Slack", "Mail"}));
  struct Case {
    const char* stored;
    std::vector<std::string> apps;
  };
  const Case cases[] = {
      {"not json", {}},
      {"{\"a\": 1}", {}},
      {"[\"A\", 3]", {}},
      {"[\"\xE2\x80\x8E" "Notes\xE2\x80\x8F \", \" Zed\"]", {"Notes", "Zed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    s.set_string_setting("excluded_apps", c.stored);
    EXPECT_EQ(storage::excluded_apps(s), c.apps);
  }

  EXPECT_TRUE(storage::excluded_since(s).empty());
  storage::set_excluded_since(s, {{"Slack", 1700000000000}, {"Mail", 5}});
  EXPECT_EQ(storage::excluded_since(s), (std::map<std::string, int64_t>{{"Mail", 5}, {"Slack", 1700000000000}}));
  s.set_string_setting("excluded_apps_since", "[1, 2]");
  EXPECT_TRUE(storage::excluded_since(s).empty());
}

TEST_F(SettingsTest, InstructionsListOldestFirstByKind) {
  vclock::ManualClock clock(1'700'000'000'000);
  vclock::install(&clock);
  auto first = storage::add_instruction(s, "ignore", "crypto news");
  clock.advance_ms(1000);
  auto video = storage::add_instruction(s, "video", "keep cuts short");
  clock.advance_ms(1000);
  auto second = storage::add_instruction(s, "ignore", "football");
  vclock::install(nullptr);

  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.id;
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.created_at, 1'700'000'000'000);
  auto ignored = storage::list_instructions(s, "ignore");
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].text, "crypto news");
  EXPECT_EQ(ignored[1].text, "football");
  EXPECT_EQ(ignored[1].created_at, 1'700'000'002'000);
  EXPECT_EQ(storage::list_instructions(s, "video").size(), 1u);

  storage::remove_instruction(s, "no-such-id");
  EXPECT_EQ(storage::list_instructions(s, "ignore").size(), 2u);
  storage::remove_instruction(s, first.id);
  ASSERT_EQ(storage::list_instructions(s, "ignore").size(), 1u);
  EXPECT_EQ(storage::list_instructions(s, "ignore")[0].id, second.id);
  EXPECT_EQ(storage::list_instructions(s, "video")[0].id, video.id);
}

}  // namespace
