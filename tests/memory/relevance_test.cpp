// Whether a message is meant for the reader (named Sam): the text tests,
// the thread rule, the model judge against a loopback provider, and the
// start-up re-check of stored mention flags.
#include <gtest/gtest.h>

#include "app/setup_threads.h"
#include "core/log.h"
#include "memory/relevance.h"
#include "memory_fixture.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"

namespace {

using memory_test::chat_reply;
using memory_test::kNow;
using relevance::MessageRecord;
using testsupport::Reply;

const std::vector<std::string> kSam{" Sam "};

TEST(Relevance, NamesAndGreetings) {
  struct Case {
    const char* text;
    bool mentions;
    bool only_greeting;
  } cases[] = {
      {"ping @sam", true, false},
      {"Samantha called", false, false},  // no boundary after "sam"
      {"thanks, Sam!", true, false},
      {"Hi Sam", true, true},
      {"Welcome Sam", true, true},
      {"hi there   Sam", true, true},
      {"Hey Sam, hi Sam", true, true},
      {"Hi, Sam", true, false},  // a comma before the name
      {"Sam, can you look", true, false},  // the name opens the message
      {"@Sam", true, false},
      {"Hi Sam, and Sam please send it", true, false},
      {"this Sam thing", true, false},
      {"chi Sam", true, false},  // "chi" is not the greeting "hi"
      {"nothing here", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relevance::mentions_reader(c.text, kSam), c.mentions) << c.text;
    EXPECT_EQ(relevance::named_only_in_greeting(c.text, kSam), c.only_greeting) << c.text;
  }
  // A name of two characters never matches.
  EXPECT_FALSE(relevance::mentions_reader("hi al, @al", {"Al"}));
  EXPECT_FALSE(relevance::named_only_in_greeting("Hi Al", {"Al"}));
  EXPECT_FALSE(relevance::mentions_reader("ping @sam", {}));
}

TEST(Relevance, ThreadRule) {
  auto in = [](std::string text, std::optional<std::string> sender = std::nullopt, bool addressed = false) {
    return MessageRecord{"incoming", std::move(text), std::move(sender), addressed};
  };
  struct Case {
    MessageRecord message;
    const char* title;
    bool for_reader;
  } cases[] = {
      {{"outgoing", "Sam, done", std::nullopt, false}, "Morgan Lee", false},
      {in("thanks Sam Park"), "Design team", true},
      {in("see attached", std::nullopt, true), "Design team", true},
      // Calling on somebody else, even in a one-to-one thread.
      {in("@Morgan Lee can you check this"), "Morgan Lee", false},
      {in("@Sam can you check this"), "Morgan Lee", true},  // the reader's first name goes on
      // A group handle, or a lower-case handle, does not call on anyone.
      {in("@channel please review", std::string("Morgan Lee")), "Morgan Lee", true},
      {in("@Channel please review"), "Design team", false},
      {in("@Team please review"), "Morgan Lee", true},
      // The sender decides the thread when known and not the user.
      {in("can you review", std::string("Morgan Lee")), "Morgan Lee", true},
      {in("can you review", std::string("Priya")), "Morgan Lee", false},
      {in("can you review", std::string("You")), "Morgan Lee", true},
      {in("can you review"), "   ", false},
      {in("can you review"), "#general", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relevance::is_for_reader(c.message, c.title, {"Sam Park"}), c.for_reader) << c.message.text;
}

class Judge : public memory_test::MemoryTest {
 protected:
  std::optional<std::string> judge(const std::string& reply, std::string context = "Priya: lunch?\nYou: sure") {
    server.enqueue(Reply::json(200, chat_reply(reply)));
    return relevance::judge_addressed(context, "Priya", "can you send the deck", "");
  }
};

TEST_F(Judge, Verdicts) {
  struct Case {
    std::string reply;
    std::string context;
    std::optional<std::string> verdict;
  } cases[] = {
      {R"({"sender_last_spoke_to":"reader","personal_direct_ask":false,"open_to_group":false,"reason":" Send Priya the deck "})",
       "Priya: lunch?\nYou: sure", "Send Priya the deck"},
      {R"({"sender_last_spoke_to":"reader","personal_direct_ask":true,"open_to_group":true,"reason":"x"})",
       "Priya: lunch?\nYou: sure", std::nullopt},
      // Nobody else speaks: "someone_else" reads as not established, so only
      // a personal ask counts.
      {R"({"sender_last_spoke_to":"someone_else","personal_direct_ask":true,"reason":null})",
       "Priya: lunch?\r\nYou: sure", "Continues your exchange with Priya"},
      {R"({"sender_last_spoke_to":"someone_else","personal_direct_ask":true,"reason":"x"})",
       "Priya: lunch?\nDev: me too", std::nullopt},
      {R"({"sender_last_spoke_to":"nobody_established","personal_direct_ask":false,"reason":"x"})",
       "Priya: lunch?", std::nullopt},
      {R"({"sender_last_spoke_to":"reader","personal_direct_ask":false,"open_to_group":"no","reason":""})",
       "Priya: lunch?", "Continues your exchange with Priya"},
      {"```json\n{\"sender_last_spoke_to\":\"reader\",\"personal_direct_ask\":false}\n```", "Priya: hi",
       "Continues your exchange with Priya"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.reply, c.context), c.verdict) << c.reply;

  server.enqueue(Reply::json(200, chat_reply("")));
  EXPECT_EQ(relevance::judge_addressed("Priya: hi", "Priya", "send it", "Runs the bakery"), std::nullopt);
  auto body = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(server.requests().back().header("x-nimbo-purpose"), "addressed");
  EXPECT_EQ(body["messages"][1]["content"],
            "WHAT NIMBO KNOWS ABOUT Priya: Runs the bakery\n\nTHREAD CONTEXT:\nPriya: hi\n\n"
            "CANDIDATE MESSAGE (from Priya): send it");
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with(
      "You are Nimbo, judging whether an unaddressed message in a group or multi-person thread is actually meant "
      "for the reader"));
}

TEST_F(Judge, FailuresAreNotAddressedWithOneLine) {
  vlog::Capture log;
  EXPECT_EQ(judge(R"({"sender_last_spoke_to":"reader","personal_direct_ask":"yes"})"), std::nullopt);
  EXPECT_NE(log.text().find("[resolution] addressed: unparseable response: "), std::string::npos) << log.text();
  // The reply may retell the thread: it stays out of the log.
  EXPECT_EQ(log.text().find("personal_direct_ask"), std::string::npos) << log.text();

  server.enqueue(Reply::json(500, "down"));
  EXPECT_EQ(relevance::judge_addressed("Priya: hi", "Priya", "send it", ""), std::nullopt);
  EXPECT_NE(log.text().find("[resolution] addressed: model call failed: "), std::string::npos) << log.text();
}

TEST_F(Judge, RecheckClearsMentionsThatAreOnlyGreetings) {
  storage::learn_self_identities(store, {"Sam"});
  auto slack = storage::upsert_conversation(store, "Slack", "Slack|Design", "Design", std::nullopt, kNow);
  auto mail = storage::upsert_conversation(store, "Mail", "Mail|Offer", "Offer", std::nullopt, kNow);
  ASSERT_TRUE(slack && mail);
  auto put = [&](const std::string& conversation, std::string text, int64_t at) {
    storage::NewMessage m;
    m.sender = "Priya";
    m.direction = "incoming";
    m.text = std::move(text);
    m.ts_utc = at;
    m.source_event_id = 1;
    m.mentions_me = true;
    ASSERT_TRUE(storage::insert_message_full(store, conversation, m));
  };
  put(*slack, "Hi Sam", kNow);
  put(*slack, "Sam, can you look", kNow + 1);
  put(*slack, "hey @sam", kNow + 2);
  put(*mail, "Dear Sam, the offer", kNow + 3);  // mail keeps its own rule
  vlog::Capture log;
  shell::recheck_mentions(store);
  EXPECT_NE(log.text().find("[mentions] recheck: 2/4 cleared as not addressed to the reader"), std::string::npos)
      << log.text();
  auto left = storage::flagged_mentions(store);
  ASSERT_TRUE(left);
  std::vector<std::string> texts;
  for (const auto& m : *left) texts.push_back(m.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Sam, can you look", "hey @sam"}));
}

}  // namespace
