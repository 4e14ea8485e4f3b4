// The line's back-end records: what reads, the exact failure texts, the
// array form and the writers' member order.
#include "relay/line_records.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using line::read_record_text;

template <class T>
std::string error_of(std::string_view text) {
  auto r = read_record_text<T>(text);
  return r ? "read" : r.error();
}

TEST(LineRecords, StatusReplyDefaultsAndFailures) {
  auto s = read_record_text<line::StatusWire>(R"({"configured":true,"number":"+91","state":"none","extra":{"x":[1]}})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->configured);
  EXPECT_EQ(s->carrier, std::nullopt);
  EXPECT_EQ(s->task, std::nullopt);
  EXPECT_EQ(s->messages, std::nullopt);
  EXPECT_TRUE(s->synced.empty() && s->logins.empty() && s->cards.empty());

  // The task is kept as sent, key order included; null is absent.
  s = read_record_text<line::StatusWire>(
      R"({"configured":false,"number":"","state":"linked","task":{"z":1,"a":{"y":2,"b":3}},"cards":[)"
      R"({"id":"c1","brand":"visa","last4":"4242","cap_purchase":500000,"cap_month":900000,"currency":"INR","added_at":"t"}]})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(jsonx::dump(*s->task), R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_EQ(s->cards.size(), 1u);
  EXPECT_EQ(s->cards[0].cap_purchase, 500000);
  EXPECT_EQ(read_record_text<line::StatusWire>(R"({"configured":true,"number":"","state":"x","task":null})")->task,
            std::nullopt);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"configured":true,"number":"+91"})", "missing field `state`"},
      {R"({"configured":true,"number":"","state":"a","state":"b"})", "duplicate field `state`"},
      {R"({"configured":"yes","number":"","state":"a"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"configured":true,"number":"","state":"a","synced":null})", "invalid type: null, expected a sequence"},
      {R"({"configured":true,"number":"","state":"a","cards":[{"id":"c","brand":"b","last4":"1","cap_purchase":"5",)"
       R"("cap_month":1,"currency":"INR","added_at":"t"}]})",
       "invalid type: string \"5\", expected i64"},
      {R"({"configured":true,"number":"","state":"a","cards":[5]})", "invalid type: integer `5`, expected struct Card"},
      {R"({"configured":true,"number":"","state":"a","cards":[["c","b","1",5,5,"INR"]]})",
       "invalid length 6, expected struct Card with 7 elements"},
      {R"({"configured":true,"number":"","state":"a","logins":[{"site":"a","signed_in_at":"t","site":"b"}]})",
       "duplicate field `site`"},
      {R"([true,null,"n"])", "invalid length 3, expected struct Wire with 15 elements"},
      {R"("status")", "invalid type: string \"status\", expected struct Wire"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<line::StatusWire>(c.text), c.error) << c.text;
  // A key repeated where no record reads it is skipped with its value.
  EXPECT_EQ(error_of<line::StatusWire>(R"({"configured":true,"number":"","state":"a","x":1,"x":2})"), "read");
  // Outside JSON deeper than 128 levels is refused before it is walked.
  EXPECT_EQ(error_of<line::StatusWire>(R"({"configured":true,"number":"","state":"a","task":)" + std::string(200, '[') +
                                       std::string(200, ']') + "}"),
            "nested more than 128 levels deep");
  EXPECT_NE(error_of<line::StatusWire>("<html>oops</html>"), "read");
  EXPECT_NE(error_of<line::StatusWire>(""), "read");
}

TEST(LineRecords, ArrayFormReadsInTableOrder) {
  auto card = read_record_text<line::Card>(R"(["c1","visa","4242",100,200,"INR","2025-01-01"])");
  ASSERT_TRUE(card.has_value()) << card.error();
  EXPECT_EQ(card->last4, "4242");
  EXPECT_EQ(card->cap_month, 200);
  EXPECT_EQ(error_of<line::Card>(R"(["c1","visa","4242",100,200,"INR","t",9])"),
            "invalid length 8, expected fewer elements in array");
  // In the array form an optional member still takes its place.
  EXPECT_EQ(error_of<line::Login>(R"(["github.com","t"])"), "invalid length 2, expected struct Login with 3 elements");
  EXPECT_EQ(read_record_text<line::Login>(R"(["github.com","t",null])")->last_used_at, std::nullopt);
}

TEST(LineRecords, SyncCountsHaveNoDefaults) {
  EXPECT_EQ(error_of<line::SyncCounts>("{}"), "missing field `profile`");
  EXPECT_EQ(error_of<line::SyncCounts>(R"({"profile":true,"people":-1,"loops":0,"meetings":0,"notes":0,"procedures":0})"),
            "invalid value: integer `-1`, expected u64");
  const line::SyncCounts c{true, 300, 120, 4, 5, 6};
  const std::string text = jsonx::dump(line::to_json(c));
  EXPECT_EQ(text, R"({"profile":true,"people":300,"loops":120,"meetings":4,"notes":5,"procedures":6})");
  EXPECT_EQ(read_record_text<line::SyncCounts>(text).value(), c);
}

TEST(LineRecords, ThreadAndPagesReplies) {
  auto t = read_record_text<line::ThreadBody>(
      R"({"messages":[{"id":"m1","dir":"in","blob":"b","at":"t","seen":true}]})");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->messages[0].blob, "b");
  EXPECT_EQ(error_of<line::ThreadBody>(R"({"messages":[{"id":"m1","dir":"in","blob":"b","at":"t","at":"u"}]})"),
            "duplicate field `at`");
  EXPECT_EQ(error_of<line::ThreadBody>("{}"), "missing field `messages`");
  auto p = read_record_text<line::PagesBody>(R"({"pages":[{"site":"a.com","chars":12,"at":"t"}]})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->pages[0].chars, 12);
  EXPECT_EQ(error_of<line::PagesBody>(R"({"pages":[{"site":"a.com","chars":1.5,"at":"t"}]})"),
            "invalid type: floating point `1.5`, expected i64");
  // The thread as the setting keeps it.
  const line::ThreadMessage m{"m1", "out", "hi \"you\"", "t"};
  const std::string kept = "[" + jsonx::dump(line::to_json(m)) + "]";
  EXPECT_EQ(kept, R"([{"id":"m1","dir":"out","text":"hi \"you\"","at":"t"}])");
  EXPECT_EQ(line::read_thread_text(kept).value(), std::vector<line::ThreadMessage>{m});
}

TEST(LineRecords, TasksInPageForm) {
  const std::string task = R"({"id":"t1","state":"done","title":"Buy","step":2,"steps":[{"z":1,"a":2},"s"],)"
                           R"("started_at":"s","pages":3)";
  auto body = read_record_text<line::TaskListBody>(R"({"tasks":[)" + task + "}," + task + R"(,"receipt":null}]})");
  ASSERT_TRUE(body.has_value()) << body.error();
  ASSERT_EQ(body->tasks.size(), 2u);
  for (const auto& t : body->tasks)
    EXPECT_EQ(jsonx::dump(line::to_page_json(t, std::nullopt)),
              R"({"id":"t1","state":"done","title":"Buy","site":null,"step":2,"steps":[{"z":1,"a":2},"s"],)"
              R"("started_at":"s","ended_at":null,"outcome":null,"pages":3,"receipt":null})");
  const line::PageReceipt r{1999, "INR", "at", "Shop", "Two books", std::nullopt};
  EXPECT_EQ(jsonx::dump(line::to_json(r)),
            R"({"amount_minor":1999,"currency":"INR","at":"at","merchant":"Shop","summary":"Two books","order_id":null})");
  EXPECT_EQ(error_of<line::TaskListBody>(R"({"tasks":[{"id":"t1","state":"done","title":"Buy","step":2,)"
                                         R"("started_at":"s","pages":3}]})"),
            "missing field `steps`");
  EXPECT_EQ(error_of<line::TaskListBody>(R"({"tasks":[)" + task + R"(,"receipt":{"amount_minor":1,"currency":"INR","at":"t"}}]})"),
            "missing field `blob`");
}

}  // namespace
