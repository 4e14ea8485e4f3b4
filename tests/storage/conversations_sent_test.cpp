// What the user sent in a thread over a span of time, and how many of their
// messages are usable as writing samples.
#include <gtest/gtest.h>

#include "conversations_fixture.h"

namespace {

using namespace storage_test;

class Sent : public ConversationStore {
 protected:
  std::vector<std::string> texts(const std::vector<storage::SentMessage>& sent) {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m.text);
    return out;
  }
};

TEST_F(Sent, OwnMessagesOfAThreadBetweenTwoTimes) {
  auto jo = thread("WhatsApp", "Jo Park");
  auto sam = thread("WhatsApp", "Sam Lee");
  auto slack = thread("Slack", "Jo Park");
  ASSERT_TRUE(put(jo, out("before the window", kT0 - 1)));
  ASSERT_TRUE(put(jo, out("at the start", kT0)));
  ASSERT_TRUE(put(jo, in("Jo", "their reply", kT0 + 1)));
  ASSERT_TRUE(put(sam, out("to sam", kT0 + 2)));
  ASSERT_TRUE(put(slack, out("on slack", kT0 + 3)));
  ASSERT_TRUE(put(jo, out("at the end", kT0 + 2 * kHour)));
  ASSERT_TRUE(put(jo, out("too late", kT0 + 2 * kHour + 1)));

  using V = std::vector<std::string>;
  sqlite3* conn = s.db().raw_conn();
  // App and title compare without case; the ends are inclusive.
  EXPECT_EQ(texts(storage::held::own_messages_between(conn, "whatsapp", "JO PARK", kT0, kT0 + 2 * kHour)),
            (V{"at the start", "at the end"}));
  // An empty thread takes every conversation of the app.
  EXPECT_EQ(texts(storage::held::own_messages_between(conn, "WhatsApp", "", kT0, kT0 + 2 * kHour)),
            (V{"at the start", "to sam", "at the end"}));
  EXPECT_EQ(texts(storage::sent_in_thread_between(s, kT0, "WhatsApp", "Jo Park")), (V{"at the start", "at the end"}));
  auto sent = storage::sent_in_thread_between(s, kT0, "Slack", "Jo Park");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(one(fmt::format("SELECT text FROM messages WHERE id = {}", sent[0].id)), "on slack");

  for (int i = 0; i < 8; ++i) ASSERT_TRUE(put(sam, out(fmt::format("burst {}", i), kT0 + kHour + i, true)));
  auto six = storage::sent_in_thread_between(s, kT0, "WhatsApp", "Sam Lee");
  ASSERT_EQ(six.size(), 6u);  // at most six, oldest first
  EXPECT_EQ(six.front().text, "to sam");
  EXPECT_EQ(six.back().text, "burst 4");
}

TEST_F(Sent, SampleSizedMessagesAreCountedInCharacters) {
  auto c = thread("Signal", "Ana");
  const std::string e = "\u00e9";  // two bytes, one character
  auto of = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += e;
    return t;
  };
  for (size_t n : {11u, 12u, 400u, 401u}) ASSERT_TRUE(put(c, out(of(n), kT0)));
  ASSERT_TRUE(put(c, out(of(20), kT0 - 1)));
  ASSERT_TRUE(put(c, in("Ana", of(20), kT0)));
  EXPECT_EQ(storage::held::own_sample_count_since(s.db().raw_conn(), kT0), 2);
  EXPECT_EQ(storage::held::own_sample_count_since(s.db().raw_conn(), kT0 - 1), 3);
}

}  // namespace
