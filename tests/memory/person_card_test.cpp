// Person cards on a real store with the chats the user had with the person
// and a loopback model: what the model is asked, which answers stand (a
// pronoun only with a quoted line from the chats, an app they really talk
// on), broken replies, the housekeeping step's choice and its record of a
// failed attempt, the one-day freshness check and the prompt line.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/log.h"
#include "loops/initiative.h"
#include "loops/loops_fixture.h"
#include "memory/person_card/person_card.h"
#include "storage/people/people.h"

namespace {

using loops_test::chat_reply;
using testsupport::Reply;
using V = std::vector<std::string>;

constexpr int64_t kNow = 1730206800000;  // Tue 29 Oct 2024, 13:00 UTC
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;

class PersonCards : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    clock.set_now_ms(kNow);
    person_card::set_hooks({.conversations = initiative::card_conversations});
    sign_in_with_key();
    s.set_string_setting("user_name", "Sam");
  }
  void TearDown() override {
    person_card::set_hooks({});
    LoopsAppTest::TearDown();
    unsetenv("TZ");
    tzset();
  }
  void person(const std::string& id, const std::string& name) {
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', 'person', {})", id,
                     name, kNow));
  }
  // A one-to-one chat; each line is "<" for the user's own or ">" for theirs,
  // then the text; one minute apart, the last at `last`.
  void chat(const std::string& id, const std::string& app, const std::string& title, const V& lines,
            int64_t last = kNow - kHour) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, is_group, created_at, updated_at, "
                     "last_message_at) VALUES ('{0}', '{1}', '{0}', '{2}', 0, {3}, {3}, {3})",
                     id, app, title, last));
    for (size_t i = 0; i < lines.size(); ++i) {
      const bool mine = lines[i][0] == '<';
      const std::string text = lines[i].substr(1);
      exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES "
                       "('{}', {}, '{}', '{}', '{}-{}', {})",
                       id, mine ? "NULL" : "'" + title + "'", mine ? "outgoing" : "incoming", text, id, i,
                       last - static_cast<int64_t>(lines.size() - 1 - i) * 60'000));
    }
  }
  // type=value|excerpt of the person's current facts, by type.
  V facts(const std::string& who = "mira") {
    auto guard = db_lock::lock(s.db());
    return storage_test::rows_of(guard.conn(),
                                 "SELECT fact_type || '=' || value || '|' || coalesce(source_excerpt, '') FROM "
                                 "person_facts WHERE person_id = '" +
                                     who + "' AND valid_until IS NULL ORDER BY fact_type");
  }
  std::string card(const std::string& who = "mira") {
    return one("SELECT name, summary, evidence, built_at FROM person_cards WHERE person_id = '" + who + "'");
  }
  void answer(const nlohmann::json& reply) { answer_text(reply.dump()); }
  void answer_text(const std::string& content) {
    server.enqueue_for("person_card", Reply::json(200, chat_reply(content)));
  }
  void with_mira() {
    person("mira", "Mira Shah");
    chat("w1", "WhatsApp", "Mira Shah",
         {">Main kal aa rahi hoon, she said the deck is fine!", "<Theek hai, see you at 10", ">Did you book the room?"});
  }
};

TEST_F(PersonCards, ACardFromTheChats) {
  with_mira();
  answer({{"pronoun", " She "},
          // Case and punctuation differ from the chat: still found in it.
          {"pronoun_evidence", {"main kal aa rahi hoon -- SHE SAID the deck is fine"}},
          {"reach_on", "whatsapp"},
          {"writes_in", "Roman Hinglish"},
          {"summary", " A colleague; waiting on the room booking. "}});
  vlog::Capture log;
  EXPECT_TRUE(person_card::refresh(s, "Mira Shah", kNow));

  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "person_card");
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  const std::string system = body["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("You keep an assistant's card on one person in the reader's life")) << system;
  for (const char* rule : {"Only when a line SHOWS it: someone refers to them as he/she, or their own words are gendered",
                           "NEVER from the name alone. With no such line, null.", "Answer JSON:"})
    EXPECT_NE(system.find(rule), std::string::npos) << rule;
  EXPECT_EQ(body["messages"][1]["content"],
            "THE PERSON: Mira Shah\nTHE READER: Sam\nTHEIR CONVERSATIONS:\n"
            "[c1] WhatsApp chat \"Mira Shah\" (last message Tue 29 Oct, 12:00 PM)\n"
            "  Tue 29 Oct, 11:58 AM Mira Shah: Main kal aa rahi hoon, she said the deck is fine!\n"
            "  Tue 29 Oct, 11:59 AM Reader: Theek hai, see you at 10\n"
            "  Tue 29 Oct, 12:00 PM Mira Shah: Did you book the room?");

  EXPECT_EQ(facts(), (V{"pronoun=she|main kal aa rahi hoon -- SHE SAID the deck is fine",
                        "reach_on=WhatsApp|most recent back-and-forth",
                        "writes_in=Roman Hinglish|the reader's own messages to them"}));
  EXPECT_EQ(card(), fmt::format("Mira Shah|A colleague; waiting on the room booking.|[\"main kal aa rahi hoon -- SHE "
                                "SAID the deck is fine\"]|{}",
                                kNow));
  EXPECT_NE(log.text().find("[person-card] <9 bytes withheld>: she (quoted), talks on WhatsApp, in <14 bytes "
                            "withheld>\n"),
            std::string::npos)
      << log.text();
}

TEST_F(PersonCards, OnlyWhatTheChatsProveStands) {
  with_mira();
  const std::string in_chat = "Main kal aa rahi hoon, she said the deck is fine!";
  struct Case {
    const char* name;
    std::string reply;
    V facts;
    std::string evidence;  // the card's stored evidence
    std::string summary;
  };
  const Case cases[] = {
      {"he with a line of five letters and digits", R"({"pronoun": "he", "pronoun_evidence": ["Did y-o!"]})", {}, "[]",
       ""},
      {"five good lines keep three", nlohmann::json{{"pronoun", "she"},
                                                   {"pronoun_evidence", {in_chat, "see you at 10", "Did you book",
                                                                         "the room?", "deck is fine"}}}
                                         .dump(),
       {"pronoun=she|" + in_chat + " / see you at 10 / Did you book"},
       R"(["Main kal aa rahi hoon, she said the deck is fine!","see you at 10","Did you book"])", ""},
      {"a line not in the chats", R"({"pronoun": "she", "pronoun_evidence": ["she told me she is moving"]})", {}, "[]",
       ""},
      {"they", nlohmann::json{{"pronoun", "they"}, {"pronoun_evidence", {in_chat}}}.dump(), {}, "[]", ""},
      {"an app with no chat", R"({"reach_on": "Telegram", "writes_in": "NULL", "summary": "null"})", {}, "[]", ""},
      {"writes_in null", R"({"reach_on": "WHATSAPP", "writes_in": null, "summary": "Old friend."})",
       {"reach_on=WhatsApp|most recent back-and-forth"}, "[]", "Old friend."},
      {"wrong types", R"({"pronoun": 5, "pronoun_evidence": "Did you book the room?", "reach_on": ["WhatsApp"],
                          "writes_in": {"lang": "English"}, "summary": 7})",
       {}, "[]", ""},
      {"in a code fence", "```json\n{\"writes_in\": \"English\", \"summary\": \"Fenced.\"}\n```",
       {"writes_in=English|the reader's own messages to them"}, "[]", "Fenced."},
      {"in prose", "Here is the card: {\"summary\": \"In prose.\"} Hope it helps.", {}, "[]", "In prose."},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM person_facts");
    exec("DELETE FROM person_cards");
    answer_text(c.reply);
    EXPECT_TRUE(person_card::refresh(s, "Mira Shah", kNow)) << c.name;
    EXPECT_EQ(facts(), c.facts) << c.name;
    EXPECT_EQ(card(), fmt::format("Mira Shah|{}|{}|{}", c.summary, c.evidence, kNow)) << c.name;
  }
}

TEST_F(PersonCards, AnUnreadableReplyStoresNothing) {
  with_mira();
  const char* replies[] = {
      "no card today",
      "} backwards {",
      R"({"summary": "one"} {"summary": "two"})",
      R"({"summary": "one", "summary": "two"})",
      R"({"summary": "cut short")",
  };
  for (const char* reply : replies) {
    answer_text(reply);
    EXPECT_EQ(person_card::refresh_outcome(s, "Mira Shah", kNow), person_card::Outcome::unreadable) << reply;
  }
  EXPECT_EQ(card(), "<none>");
  EXPECT_EQ(facts(), V{});
}

TEST_F(PersonCards, NoModelCallWithoutAPersonOrAnyLine) {
  EXPECT_EQ(person_card::refresh_outcome(s, "Nobody Known", kNow), person_card::Outcome::no_person);
  person("raj", "Raj Patel");
  EXPECT_EQ(person_card::refresh_outcome(s, "Raj Patel", kNow), person_card::Outcome::no_lines);
  chat("r1", "Slack", "Raj Patel", {});  // a chat with nothing read in it
  EXPECT_EQ(person_card::refresh_outcome(s, "Raj Patel", kNow), person_card::Outcome::no_lines);
  // Unwired, nobody has a conversation.
  person_card::set_hooks({});
  with_mira();
  EXPECT_EQ(person_card::refresh_outcome(s, "Mira Shah", kNow), person_card::Outcome::no_lines);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(card("raj"), "<none>");
}

TEST_F(PersonCards, TheHousekeepingStepPicksWhoNeedsACard) {
  with_mira();
  // A card two days old, and no message since: not picked.
  storage::save_person_card(s, "mira", "Mira Shah", "Colleague.", {}, kNow - 2 * kDay);
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE id = 'w1'", kNow - 3 * kDay));
  person_card::refresh_due(s);
  EXPECT_EQ(server.request_count(), 0u);
  // A new message after the card: picked.
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE id = 'w1'", kNow - kHour));
  answer({{"summary", "Colleague; the room is booked."}});
  person_card::refresh_due(app);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(card(), fmt::format("Mira Shah|Colleague; the room is booked.|[]|{}", kNow));
  // Fresh now: the next cycle has no one to pick.
  person_card::refresh_due(s);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PersonCards, AFailedAttemptIsRecorded) {
  with_mira();
  storage::save_person_card(s, "mira", "Mira Shah", "Colleague.", {"she said so, in a line"}, kNow - 4 * kDay);
  const std::string kept = "Mira Shah|Colleague.|[\"she said so, in a line\"]|";

  // The model fails: the card keeps its text, its build time moves, and
  // the person waits for a new message.
  server.set_fallback(Reply::json(500, R"({"error": {"message": "boom"}})"));
  vlog::Capture log;
  person_card::refresh_due(s);
  EXPECT_EQ(card(), kept + std::to_string(kNow));
  EXPECT_NE(log.text().find("[person-card] <9 bytes withheld>: model unavailable: "), std::string::npos) << log.text();
  const size_t calls = server.request_count();
  person_card::refresh_due(s);
  EXPECT_EQ(server.request_count(), calls);

  // An unreadable reply after a new message: the same.
  clock.advance_ms(kHour);
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE id = 'w1'", kNow + kHour - 1));
  answer_text(R"({"summary": "a", "summary": "b"})");
  person_card::refresh_due(s);
  EXPECT_EQ(card(), kept + std::to_string(kNow + kHour));

  // Nothing to read: an empty card is recorded.
  exec("DELETE FROM messages");
  clock.advance_ms(kHour);
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE id = 'w1'", kNow + 2 * kHour - 1));
  const size_t before = server.request_count();
  person_card::refresh_due(s);
  EXPECT_EQ(server.request_count(), before);
  EXPECT_EQ(card(), fmt::format("Mira Shah||[]|{}", kNow + 2 * kHour));

  // A person who never had a card, and the model unreachable: an empty
  // card marks the attempt.
  person("raj", "Raj Patel");
  chat("r1", "Slack", "Raj Patel", {">Are we still on?"}, kNow + 2 * kHour);
  unsetenv("OPENAI_API_KEY");
  person_card::refresh_due(s);
  EXPECT_EQ(card("raj"), fmt::format("Raj Patel||[]|{}", kNow + 2 * kHour));
}

TEST_F(PersonCards, TheFreshnessCheckRebuildsAfterADay) {
  with_mira();
  storage::save_person_card(s, "mira", "Mira Shah", "Colleague.", {}, kNow - 23 * kHour);
  person_card::refresh_if_stale(s, "Mira Shah", kNow);
  EXPECT_EQ(server.request_count(), 0u);
  person_card::refresh_if_stale(s, "Nobody Known", kNow);
  EXPECT_EQ(server.request_count(), 0u);
  // A day and more: rebuilt. A failure stores nothing.
  server.set_fallback(Reply::json(500, "{}"));
  person_card::refresh_if_stale(s, "Mira Shah", kNow + 2 * kHour);
  EXPECT_GE(server.request_count(), 1u);
  EXPECT_EQ(card(), fmt::format("Mira Shah|Colleague.|[]|{}", kNow - 23 * kHour));
}

TEST_F(PersonCards, TheCardLine) {
  with_mira();
  person("raj", "Raj Patel");
  struct Case {
    const char* name;
    std::string who, relation, summary;
    std::string line;
  };
  const Case cases[] = {
      {"a context and a summary", "Mira Shah", "sister", "Waiting on the deck.",
       "THEIR CARD: Mira Shah (sister). Where things stand: Waiting on the deck.\n"},
      {"a context only", "Mira Shah", "sister", "", "THEIR CARD: Mira Shah (sister)\n"},
      {"a summary only", "Raj Patel", "", "Asked for the invoice.",
       "THEIR CARD: Raj Patel. Where things stand: Asked for the invoice.\n"},
      {"neither", "Raj Patel", "", "", ""},
      {"nobody", "Nobody Known", "", "Anything.", ""},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM person_facts");
    exec("DELETE FROM person_cards");
    auto id = storage::find_person_by_name(s, c.who);
    if (id && !c.relation.empty()) storage::set_person_fact_user_confirmed(s, *id, "relation", c.relation);
    if (id) storage::save_person_card(s, *id, c.who, c.summary, {}, kNow);
    EXPECT_EQ(person_card::card_block(s, c.who), c.line) << c.name;
  }
}

TEST_F(PersonCards, TextHelpers) {
  // The virama is neither a letter nor a digit.
  EXPECT_EQ(person_card::alnum_only("Hé, 10 — नमस्ते!"), "Hé10नमसते");
  const auto j = nlohmann::json::parse(R"({"a": "  x ", "b": "Null", "c": "   ", "d": 3})");
  EXPECT_EQ(person_card::json_text(j, "a"), "x");
  for (const char* key : {"b", "c", "d", "missing"}) EXPECT_EQ(person_card::json_text(j, key), std::nullopt) << key;
  const std::string key = person_card::alnum_only("main kal aa rahi hoon");
  EXPECT_EQ(person_card::evidence_line(key, " Kal aa rahi! "), "Kal aa rahi!");
  EXPECT_EQ(person_card::evidence_line(key, "kal aa"), std::nullopt);  // five letters
  EXPECT_EQ(person_card::evidence_line(key, nlohmann::json(12345678)), std::nullopt);
}

}  // namespace
