// The start-up merge of duplicate threads: which threads become one, what
// the survivor keeps, how copies of one message collapse (and which repeats
// stay apart), and that a failure changes nothing.
#include <gtest/gtest.h>

#include "conversations_fixture.h"
#include "core/log.h"

namespace {

using namespace storage_test;

class Merge : public ConversationStore {
 protected:
  int64_t merge() {
    auto merged = storage::merge_duplicate_conversations(s);
    EXPECT_TRUE(merged) << (merged ? "" : merged.error());
    return merged.value_or(-1);
  }
  std::vector<std::string> threads() {
    return rows("SELECT app_name, title, thread_key, message_count FROM conversations ORDER BY thread_key");
  }
  std::vector<std::string> messages() {
    return rows("SELECT conversation_id, coalesce(sender, 'NULL'), text, ts_utc, ts_is_real, "
                "coalesce(reply_to_text, 'NULL') FROM messages ORDER BY id");
  }
};

TEST_F(Merge, ThreadsWhoseTitlesDifferOnlyByAnUnreadCounterBecomeOne) {
  auto older = thread("WhatsApp", "Jo", kT0);
  auto newer = thread("WhatsApp", "Jo (3)", kT0 + kHour);
  auto other_app = thread("Telegram", "Jo", kT0);
  ASSERT_TRUE(put(older, in("Jo", "are we still on?", kT0 + kMinute, true)));
  ASSERT_TRUE(put(newer, in("Jo", "are we still on?", kT0 + kMinute, true)));  // same hash: kept once
  ASSERT_TRUE(put(newer, in("Jo", "running late", kT0 + 2 * kHour, true)));
  ASSERT_TRUE(put(other_app, in("Jo", "hi", kT0)));
  ASSERT_TRUE(storage::set_conversation_extraction_ts(s, older, kT0 + kMinute));
  ASSERT_TRUE(storage::set_conversation_extraction_ts(s, newer, kT0 + 2 * kHour));

  EXPECT_EQ(merge(), 1);
  EXPECT_EQ(threads(), (std::vector<std::string>{"Telegram|Jo|Telegram|Jo|1", "WhatsApp|Jo|WhatsApp|Jo|2"}));
  EXPECT_EQ(one("SELECT id FROM conversations WHERE app_name = 'WhatsApp'"), older);
  EXPECT_EQ(one("SELECT last_extraction_ts FROM conversations WHERE app_name = 'WhatsApp'"),
            std::to_string(kT0 + 2 * kHour));
  EXPECT_EQ(one("SELECT last_message_at FROM conversations WHERE app_name = 'WhatsApp'"),
            std::to_string(kT0 + 2 * kHour));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM messages WHERE conversation_id = '{}'", newer)), 0);
}

TEST_F(Merge, AMailMovedInKeepsTheSurvivorKnownAsMail) {
  auto older = thread("Trojitá", "Lease", kT0);
  auto newer = thread("Trojitá", "Lease (1)", kT0 + kHour);
  ASSERT_TRUE(put(older, in("Priya", "draft attached", kT0 + kMinute, true)));
  ASSERT_TRUE(put(newer, in("Priya", "signed copy attached", kT0 + 2 * kHour, true)));
  ASSERT_TRUE(storage::set_conversation_is_mail(s, newer));

  EXPECT_EQ(merge(), 1);
  EXPECT_EQ(one("SELECT id || '|' || is_mail FROM conversations"), older + "|1");
  EXPECT_TRUE(storage::thread_filed_as_mail(s, "Trojitá", "Lease"));
}

TEST_F(Merge, CopiesAcrossThreadVariantsCollapseWhateverTheirDistance) {
  auto a = thread("WhatsApp", "Jo", kT0);
  auto b = thread("WhatsApp", "\xE2\x80\x8EJo (2)", kT0 + kMinute);
  // Estimated times five hours apart, one copy under each variant.
  ASSERT_TRUE(put(a, in("Jo", "Call me when you land", kT0)));
  ASSERT_TRUE(put(b, in("Maybe Jo", "call me when you land ", kT0 + 5 * kHour)));
  // Only the later copy has the real time and a reply text.
  ASSERT_TRUE(put(a, in("Jo", "the blue one", kT0 + kMinute)));
  auto later = in("Jo", "The blue one", kT0 + 3 * kHour, true);
  later.reply_to_text = "which bag?";
  ASSERT_TRUE(put(b, later));

  vlog::Capture log;
  EXPECT_EQ(merge(), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            fmt::format("{}|Jo|Call me when you land|{}|0|NULL", a, kT0),
                            fmt::format("{}|Jo|the blue one|{}|1|which bag?", a, kT0 + 3 * kHour),
                        }));
  EXPECT_EQ(one("SELECT text_hash FROM messages WHERE text = 'the blue one'"),
            storage::message_text_hash("the blue one", kT0 + 3 * kHour, "incoming", "Jo"));
  EXPECT_NE(log.text().find("[repair] collapsed 2 duplicate message rows while merging threads"), std::string::npos)
      << log.text();
}

TEST_F(Merge, RepeatsInOneThreadStayApartUnlessTheyAreOneCapture) {
  auto c = thread("WhatsApp", "Ann (4)", kT0);
  // A daily greeting with its real times is sent again each day.
  ASSERT_TRUE(put(c, in("Ann", "Good morning", kT0, true)));
  ASSERT_TRUE(put(c, in("Ann", "Good morning", kT0 + kDay, true)));
  // Estimated copies the insert path kept apart (case differs, one word):
  // one minute apart they are one capture, an hour apart two messages.
  ASSERT_TRUE(put(c, in("Ann", "OK", kT0)));
  ASSERT_TRUE(put(c, in("Ann", "ok", kT0 + kMinute)));
  ASSERT_TRUE(put(c, in("Ann", "Ok", kT0 + kHour)));
  // Direction tells messages apart.
  ASSERT_TRUE(put(c, out("ok", kT0 + 2 * kMinute)));

  EXPECT_EQ(merge(), 0);  // canonicalised, not counted
  EXPECT_EQ(threads(), std::vector<std::string>{"WhatsApp|Ann|WhatsApp|Ann|5"});
  EXPECT_EQ(rows("SELECT text, ts_utc FROM messages ORDER BY id"),
            (std::vector<std::string>{fmt::format("Good morning|{}", kT0), fmt::format("Good morning|{}", kT0 + kDay),
                                      fmt::format("OK|{}", kT0), fmt::format("Ok|{}", kT0 + kHour),
                                      fmt::format("ok|{}", kT0 + 2 * kMinute)}));
}

TEST_F(Merge, WebThreadsOfTwoWebAppsStayApart) {
  auto whatsapp = thread("Google Chrome", "Jo", kT0, "https://web.whatsapp.com/");
  auto discord = thread("Google Chrome", "Jo (1)", kT0, "https://discord.com/channels/@me", "Google Chrome|Discord:Jo (1)");
  (void)whatsapp;
  (void)discord;
  EXPECT_EQ(merge(), 0);
  EXPECT_EQ(rows("SELECT title, thread_key FROM conversations ORDER BY thread_key"),
            (std::vector<std::string>{"Jo|Google Chrome|Discord:Jo", "Jo|Google Chrome|WhatsApp:Jo"}));
}

TEST_F(Merge, AThreadAlreadyHoldingTheNewKeyTakesTheOthersIn) {
  struct Case {
    const char* name;
    std::optional<std::string_view> url;
    const char* title;
    const char* next_key;  // the key a later pass gives it
  };
  // Keyed "Google Chrome|Jo" before its address named a web app, or before
  // its title changed: its own group is another, but it holds the key the
  // "Jo (2)" thread is given.
  const Case cases[] = {
      {"address came later", "https://web.whatsapp.com/", "Jo", "Google Chrome|WhatsApp:Jo"},
      {"title changed", std::nullopt, "Jo Smith", "Google Chrome|Jo Smith"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM messages; DELETE FROM conversations");
    auto other = thread("Google Chrome", "Jo (2)", kT0);
    auto holder = thread("Google Chrome", c.title, kT0 + kHour, c.url, "Google Chrome|Jo");
    ASSERT_TRUE(put(other, in("Jo", "from the other", kT0 + kMinute)));
    ASSERT_TRUE(put(holder, in("Jo", "from the holder", kT0 + 2 * kHour)));

    EXPECT_EQ(merge(), 1);
    EXPECT_EQ(rows("SELECT id, title, thread_key, message_count FROM conversations"),
              std::vector<std::string>{fmt::format("{}|{}|Google Chrome|Jo|2", holder, c.title)});
    EXPECT_EQ(rows("SELECT conversation_id, text FROM messages ORDER BY id"),
              (std::vector<std::string>{holder + "|from the other", holder + "|from the holder"}));
    // The next start's pass goes through as well.
    EXPECT_EQ(merge(), 0);
    EXPECT_EQ(rows("SELECT id, thread_key, message_count FROM conversations"),
              std::vector<std::string>{fmt::format("{}|{}|2", holder, c.next_key)});
  }
}

TEST_F(Merge, AFailingStatementChangesNothing) {
  auto a = thread("WhatsApp", "Jo", kT0);
  auto b = thread("WhatsApp", "Jo (3)", kT0 + 1);
  ASSERT_TRUE(put(a, in("Jo", "one", kT0)));
  ASSERT_TRUE(put(b, in("Jo", "two", kT0)));
  exec("CREATE TRIGGER keep_threads BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto before = std::make_pair(threads(), messages());
  auto merged = storage::merge_duplicate_conversations(s);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "failed to drop duplicate conversation");
  EXPECT_EQ(std::make_pair(threads(), messages()), before);
  EXPECT_TRUE(sqlite3_get_autocommit(s.db().raw_conn()));
}

TEST_F(Merge, AnEmptyDatabaseMergesNothing) {
  vlog::Capture log;
  EXPECT_EQ(merge(), 0);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
