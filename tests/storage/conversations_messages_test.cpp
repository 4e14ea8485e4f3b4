// Threads and messages: the stored hash format, re-captures recognised as
// one message (exact and near copies, estimated and real times), the person
// link of a new incoming message, and the thread readers and counters.
#include <gtest/gtest.h>

#include "conversations_fixture.h"
#include "storage/people/people.h"

namespace {

using namespace storage_test;

// Expected digests from CPython 3.11 (SipHash-1-3, zero keys with
// PYTHONHASHSEED=0) over the byte stream written out by hand:
//   PYTHONHASHSEED=0 python3 -c 'import struct; print("%016x" % (hash(
//     b"hello world\xff" + struct.pack("<q", 1700000000123) + b"incoming\xff" + b"jo\xff") % 2**64))'
TEST(MessageTextHash, MatchesTheByteStreamOracle) {
  EXPECT_EQ(storage::message_text_hash("  Hello World \n", 1'700'000'000'123, "incoming", " Jo "), "0b80085a5687570c");
  // Full Unicode lower-casing; an absent sender hashes as the empty text.
  EXPECT_EQ(storage::message_text_hash("\xC3\x89" "COLE \xC3\xA9t\xC3\xA9", -5, "outgoing", std::nullopt),
            "3080b6fdccd14d9e");
  EXPECT_EQ(storage::message_text_hash("x", -5, "outgoing", std::nullopt),
            storage::message_text_hash("x", -5, "outgoing", ""));
}

class Messages : public ConversationStore {
 protected:
  std::string c = thread("WhatsApp", "Jo Park");
  int64_t message_rows() { return count("SELECT count(*) FROM messages"); }
};

TEST_F(Messages, UpsertFindsTheThreadByKeyAndKeepsWhatAnUpdateDoesNotBring) {
  auto again = storage::upsert_conversation(s, "Slack", "WhatsApp|Jo Park", "", std::nullopt, kT0 + kMinute);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, c);
  ASSERT_TRUE(storage::upsert_conversation(s, "Slack", "WhatsApp|Jo Park", "Jo", "https://web.whatsapp.com/", kT0 + 2 * kMinute));
  ASSERT_TRUE(storage::upsert_conversation(s, "Slack", "WhatsApp|Jo Park", "", std::nullopt, kT0 + 3 * kMinute));
  EXPECT_EQ(rows("SELECT app_name, title, url, updated_at, last_message_at, message_count FROM conversations"),
            std::vector<std::string>{fmt::format("WhatsApp|Jo|https://web.whatsapp.com/|{}|{}|0", kT0 + 3 * kMinute, kT0)});
  EXPECT_EQ(c.size(), 36u);
  EXPECT_EQ(c[14], '4');
}

TEST_F(Messages, CopiesAreOneMessageWithinThreeMinutesOrAtTheSameRealTime) {
  struct Case {
    const char* name;
    int64_t gap;
    bool first_real, second_real;
    int64_t rows;
  } cases[] = {
      {"estimated, 2 minutes", 120'000, false, false, 1},
      {"estimated, 4 minutes", 240'000, false, false, 2},
      {"estimated, exactly 3 minutes", 180'000, false, false, 1},
      {"real, equal", 0, true, true, 1},
      {"real, 1 ms apart", 1, true, true, 2},
      {"real then estimated, 2 minutes", 120'000, true, false, 1},
      {"real then estimated, 4 minutes", 240'000, true, false, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    exec("DELETE FROM messages");
    EXPECT_TRUE(put(c, in("Jo", "see you at the station", kT0, k.first_real)));
    EXPECT_EQ(put(c, in("Jo", "see you at the station", kT0 + k.gap, k.second_real)), k.rows == 2);
    EXPECT_EQ(message_rows(), k.rows);
  }
}

TEST_F(Messages, ARealCopyUpgradesAnEstimatedOne) {
  ASSERT_TRUE(put(c, in("Jo", "lunch on friday?", kT0)));
  EXPECT_FALSE(put(c, in("Jo", "lunch on friday?", kT0 - 90'000, true)));
  EXPECT_EQ(rows("SELECT ts_utc, ts_is_real, text_hash FROM messages"),
            std::vector<std::string>{fmt::format("{}|1|{}", kT0 - 90'000,
                                                 storage::message_text_hash("lunch on friday?", kT0 - 90'000,
                                                                            "incoming", "Jo"))});
  // The real time stays when an estimated copy comes by later.
  EXPECT_FALSE(put(c, in("Jo", "lunch on friday?", kT0 + kMinute)));
  EXPECT_EQ(one("SELECT ts_utc FROM messages"), std::to_string(kT0 - 90'000));
  EXPECT_EQ(storage::real_ts_for_message(s, c, "incoming", "Jo", "  lunch on friday? "), kT0 - 90'000);
  EXPECT_EQ(storage::real_ts_for_message(s, c, "incoming", "Ann", "lunch on friday?"), std::nullopt);
}

TEST_F(Messages, TextIsTrimmedAndComparedTrimmed) {
  ASSERT_TRUE(put(c, in("Jo", "  on my way \n", kT0)));
  EXPECT_FALSE(put(c, in("Jo", "on my way", kT0 + kMinute)));
  EXPECT_EQ(one("SELECT text FROM messages"), "on my way");
}

TEST_F(Messages, NearCopiesNeedNineTenthsOfTheWordsBothWays) {
  ASSERT_TRUE(put(c, in("Jo", "I booked the table for eight people near the old harbour tonight", kT0)));
  // Re-rendered with a capital and two exclamation marks: the same message.
  EXPECT_FALSE(put(c, in("Jo", "I booked the Table for eight people near the old harbour tonight!!", kT0 + kMinute)));
  // All its words are in the stored text, but they are few of that text's.
  EXPECT_TRUE(put(c, in("Jo", "booked the table tonight", kT0 + kMinute)));
  // One content word is never matched as a near copy.
  ASSERT_TRUE(put(c, in("Jo", "Thanks", kT0)));
  EXPECT_TRUE(put(c, in("Jo", "thanks!", kT0 + 1000)));
  EXPECT_EQ(message_rows(), 4);
}

TEST_F(Messages, ReplyTextIsFilledInButNeverReplaced) {
  ASSERT_TRUE(put(c, in("Jo", "yes that works", kT0)));
  auto with_reply = in("Jo", "yes that works", kT0 + 1000);
  with_reply.reply_to_text = "Tuesday at 6?";
  EXPECT_FALSE(put(c, with_reply));
  with_reply.reply_to_text = "Wednesday?";
  EXPECT_FALSE(put(c, with_reply));
  EXPECT_EQ(one("SELECT reply_to_text FROM messages"), "Tuesday at 6?");
}

TEST_F(Messages, SenderIsPartOfTheMessageAndAbsentEqualsEmpty) {
  ASSERT_TRUE(put(c, in("Jo", "happy birthday!", kT0)));
  EXPECT_TRUE(put(c, in("Ann", "happy birthday!", kT0)));
  auto none = out("happy birthday!", kT0);
  none.direction = "incoming";
  EXPECT_TRUE(put(c, none));
  none.sender = "";
  EXPECT_FALSE(put(c, none));
  EXPECT_EQ(message_rows(), 3);
}

TEST_F(Messages, NewIncomingSendersAreLinkedToPeople) {
  ASSERT_TRUE(put(c, in("Jo Park", "are you coming?", kT0)));
  auto person = one("SELECT person_id FROM messages WHERE sender = 'Jo Park'");
  EXPECT_EQ(one("SELECT display_name FROM people WHERE id = '" + person + "'"), "Jo Park");
  EXPECT_EQ(one("SELECT app_name FROM person_aliases"), "WhatsApp");

  auto mine = out("yes", kT0 + 1);
  mine.sender = "Sam Lee";
  ASSERT_TRUE(put(c, mine));
  ASSERT_TRUE(put(c, in("J", "ok", kT0 + 2)));
  ASSERT_TRUE(put(c, in("Me:", "noted", kT0 + 3)));
  EXPECT_EQ(rows("SELECT sender, person_id IS NULL FROM messages ORDER BY id"),
            (std::vector<std::string>{"Jo Park|0", "Sam Lee|1", "J|1", "Me:|1"}));
  EXPECT_EQ(count("SELECT count(*) FROM people"), 1);
}

TEST_F(Messages, AFailedInsertIsReported) {
  exec("CREATE TRIGGER no_messages BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto added = storage::insert_message_full(s, c, in("Jo", "hello there", kT0));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "failed to insert message");
}

TEST_F(Messages, TouchCountsRowsAndListingShowsOnlyCountedThreads) {
  ASSERT_TRUE(put(c, in("Jo", "first", kT0 + kMinute)));
  ASSERT_TRUE(put(c, out("second", kT0 + 2 * kMinute)));
  auto empty = thread("WhatsApp", "Ann");
  auto listed = storage::list_conversations(s, 10);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());  // nothing is counted before a touch

  ASSERT_TRUE(storage::touch_conversation(s, c, kT0 + 5 * kMinute));
  ASSERT_TRUE(storage::touch_conversation(s, c, kT0 + 4 * kMinute));
  auto got = storage::get_conversation(s, c);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->message_count, 2);
  EXPECT_EQ(got->last_message_at, kT0 + 5 * kMinute);
  listed = storage::list_conversations(s, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, c);

  EXPECT_EQ(storage::conversation_latest_ts(s, c), kT0 + 2 * kMinute);
  EXPECT_EQ(storage::conversation_latest_ts(s, empty), std::nullopt);
  auto messages = storage::get_conversation_messages(s, c);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ(messages->at(0).text, "first");
  EXPECT_EQ(messages->at(1).direction, "outgoing");

  ASSERT_TRUE(storage::mark_conversation_opened(s, c, kT0 + 7));
  EXPECT_EQ(storage::get_conversation(s, c)->last_opened_at, kT0 + 7);
  EXPECT_EQ(storage::conversation_json(*storage::get_conversation(s, c)).dump(),
            fmt::format(R"({{"id":"{}","app_name":"WhatsApp","thread_key":"WhatsApp|Jo Park","title":"Jo Park",)"
                        R"("url":null,"message_count":2,"last_message_at":{},"last_opened_at":{}}})",
                        c, kT0 + 5 * kMinute, kT0 + 7));
}

TEST_F(Messages, TheExtractionWatermarkOnlyRises) {
  ASSERT_TRUE(put(c, in("Jo", "first", kT0 + kMinute)));
  EXPECT_EQ(storage::get_conversation_extraction_ts(s, "nope"), 0);
  EXPECT_EQ(*storage::conversations_with_pending_extraction(s), std::vector<std::string>{c});
  ASSERT_TRUE(storage::set_conversation_extraction_ts(s, c, kT0 + kMinute));
  ASSERT_TRUE(storage::set_conversation_extraction_ts(s, c, kT0));
  EXPECT_EQ(storage::get_conversation_extraction_ts(s, c), kT0 + kMinute);
  EXPECT_TRUE(storage::conversations_with_pending_extraction(s)->empty());
}

TEST_F(Messages, ThreadMessagesBetweenTimesAreFoundByTitleAcrossApps) {
  auto other = thread("Telegram", "Jo Park");
  ASSERT_TRUE(put(c, in("Jo", "a", kT0)));
  ASSERT_TRUE(put(other, in("Jo", "b", kT0 + 1)));
  ASSERT_TRUE(put(c, in("Jo", "c", kT0 + 2)));
  auto got = storage::messages_for_thread_between(s, "Jo Park", kT0, kT0 + 2);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(0).text, "b");
  EXPECT_EQ(got->at(1).text, "c");
}

}  // namespace
