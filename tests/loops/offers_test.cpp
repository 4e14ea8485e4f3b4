// The offer gate against a real offer log, with a counting decision in
// place of the model; and the remind-me-later times.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "loops/offers.h"
#include "loops_fixture.h"
#include "storage/loops/loops.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace {

using loops_test::kNow;
constexpr int64_t kHour = 3'600'000;

class WeighTest : public loops_test::LoopsDbTest {
 protected:
  offers::Decide counting(std::optional<offers::Offer> result) {
    return [this, result](const storage::Storage&, const next_step::Moment&) {
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens the overlap of two weighings
      return result;
    };
  }
  next_step::Moment moment(const std::string& name, const std::string& key) { return {key, "x", "", {}, name}; }
  std::atomic<int> calls{0};
  offers::Offer offer{"o1", "email", "Ann", "answer", "why", "Send?", {{"Yes", "send it"}}};
};

TEST_F(WeighTest, TwoWeighingsAtOnceMakeOneCallAndShareTheOffer) {
  std::optional<offers::Offer> a, b;
  std::thread t1([&] { a = offers::weigh_once(s, moment("answer", "c:1"), false, 0, kNow, counting(offer)); });
  std::thread t2([&] { b = offers::weigh_once(s, moment("answer", "c:1"), false, 0, kNow, counting(offer)); });
  t1.join();
  t2.join();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, "o1");
  EXPECT_EQ(b->id, "o1");
  ASSERT_TRUE(storage::decide_offer(s, "o1", "dismissed", kNow + 1));
  EXPECT_FALSE(offers::weigh_once(s, moment("answer", "c:1"), true, 0, kNow + 2, counting(offer)));
  EXPECT_EQ(calls, 1);
}

TEST_F(WeighTest, ANoneIsWeighedAgainOnlyWhenAllowedAndOldEnough) {
  const int64_t six = 6 * kHour;
  EXPECT_FALSE(offers::weigh_once(s, moment("meeting_prep", "t"), true, six, kNow, counting(std::nullopt)));
  EXPECT_EQ(one("SELECT state, kind, offer FROM offer_log"), "none||NULL");
  EXPECT_FALSE(offers::weigh_once(s, moment("meeting_prep", "t"), true, six, kNow + 5 * kHour, counting(offer)));
  EXPECT_FALSE(offers::weigh_once(s, moment("meeting_prep", "t"), false, six, kNow + 7 * kHour, counting(offer)));
  EXPECT_EQ(calls, 1);
  auto again = offers::weigh_once(s, moment("meeting_prep", "t"), true, six, kNow + six + 1, counting(offer));
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(one("SELECT state, id FROM offer_log"), "shown|o1");
}

TEST_F(WeighTest, AnswerOfferWeighsOnlyWhenAskedTo) {
  exec("INSERT INTO sessions (id, title, kind, source_app, started_at, status) VALUES ('c', 't', 'chat', 'a', 0, 'open')");
  EXPECT_EQ(offers::answer_offer(s, "c", true, kNow, counting(offer)), nullptr);  // no Nimbo turn
  storage::insert_session_turn(s, "c", "nimbo", "Hello");
  storage::insert_session_turn(s, "c", "user", "When is the demo?");
  storage::insert_session_turn(s, "c", "nimbo", "Friday at 10.");
  storage::insert_session_turn(s, "c", "user", "thanks");
  std::optional<std::string> question;
  auto recording = [&](const storage::Storage&, const next_step::Moment& m) -> std::optional<offers::Offer> {
    ++calls;
    question = m.question;
    EXPECT_EQ(m.what_happened, "Friday at 10.");
    EXPECT_EQ(m.key, "c:2");
    return offer;
  };
  EXPECT_EQ(offers::answer_offer(s, "c", false, kNow, recording), nullptr);
  EXPECT_EQ(one("SELECT count(*) FROM offer_log"), "0");
  auto made = offers::answer_offer(s, "c", true, kNow, recording);
  EXPECT_EQ(made.dump(), "[2," + offers::offer_text(offer) + "]");
  EXPECT_EQ(question, "When is the demo?");
  EXPECT_EQ(offers::answer_offer(s, "c", false, kNow, recording), made);
  EXPECT_EQ(calls, 1);
}

TEST_F(WeighTest, MeetingPrepTextKeepsFourPredictions) {
  setenv("TZ", "UTC", 1);
  tzset();
  add("call", "Pricing call", fmt::format("contact = 'Ann', deadline_ts = {}", kNow + kHour));
  add("past", "Old call", fmt::format("contact = 'Ann', deadline_ts = {}", kNow - 60'000));
  std::string what;
  auto recording = [&](const storage::Storage&, const next_step::Moment& m) -> std::optional<offers::Offer> {
    ++calls;
    what = m.what_happened;
    EXPECT_EQ(m.people, std::vector<std::string>{"Ann"});
    return std::nullopt;
  };
  EXPECT_EQ(offers::meeting_prep_offer(s, "past", kNow, recording), nullptr);
  EXPECT_EQ(offers::meeting_prep_offer(s, "gone", kNow, recording), nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(offers::meeting_prep_offer(s, "call", kNow, recording), nullptr);
  EXPECT_EQ(what, "A call with Ann at Tue 14 Nov, 11:13 PM: Pricing call");
  EXPECT_EQ(one("SELECT state FROM offer_log WHERE moment = 'meeting_prep'"), "none");
}

TEST_F(WeighTest, MeetingNotesLeaveTheUserOutUnlessTheNameIsOneCharacter) {
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, participants, summary) VALUES "
                   "('n1', 'Zoom', {}, '{}', 'We agreed on the pricing.')",
                   kNow - kHour, "Sam Lee\nAnn\n李"));
  struct Case {
    std::string user;
    std::vector<std::string> people;
  } cases[] = {
      {"Sam Lee", {"Ann", "李"}},
      {"李", {"Sam Lee", "Ann", "李"}},  // one character, though three bytes
      {" ", {"Sam Lee", "Ann", "李"}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM offer_log");
    s.set_string_setting("user_name", c.user);
    std::vector<std::string> people;
    auto recording = [&](const storage::Storage&, const next_step::Moment& m) -> std::optional<offers::Offer> {
      people = m.people;
      return std::nullopt;
    };
    EXPECT_EQ(offers::meeting_notes_offer(s, "n1", kNow, recording), nullptr);
    EXPECT_EQ(people, c.people) << c.user;
  }
}

TEST(RemindAt, NineOclockOfTheRightDay) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Tuesday 14 Nov 2023 in Berlin.
  const int64_t at_eight = 1'699'945'200'000;  // 08:00
  const int64_t at_2330 = at_eight + 15 * kHour + 30 * 60'000;
  const int64_t wed_nine = at_eight + 25 * kHour;
  struct Case {
    std::optional<int64_t> due;
    int64_t now;
    int64_t when;
    std::string label;
  } cases[] = {
      {std::nullopt, at_eight, wed_nine, "Remind me tomorrow"},
      {std::nullopt, at_2330, wed_nine, "Remind me tomorrow"},
      {at_eight + 3 * 24 * kHour + 5 * kHour, at_eight, wed_nine + 2 * 24 * kHour, "Remind me Friday"},
      {at_eight + 10 * kHour, at_eight, wed_nine, "Remind me tomorrow"},
      {wed_nine + 3 * kHour, at_eight, wed_nine, "Remind me tomorrow"},
  };
  for (const auto& c : cases) EXPECT_EQ(offers::remind_at(c.due, c.now), std::make_pair(c.when, c.label));
}

}  // namespace
