// Remembered birthdays and anniversaries turned into loops by the
// housekeeping pass, on a real store with a clock set to a chosen day.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.h"
#include "core/log.h"
#include "core/timeref.h"
#include "loops/remembered_dates.h"
#include "loops_fixture.h"
#include "storage/people/people.h"

namespace {

class DatesTickTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "Europe/London", 1);
    tzset();
    set_day({2023, 3, 12}, 10);
  }
  void set_day(timeref::Date d, uint32_t hour) { clock.set_now_ms(*timeref::local_time_on(d, hour, 0)); }
  static storage::KnownDate row(std::string person, std::string name, std::string kind, std::string value,
                                std::optional<std::string> excerpt = std::nullopt,
                                std::optional<std::string> app_name = std::nullopt) {
    return {std::move(person), std::move(name), std::move(kind), std::move(value), std::move(excerpt),
            std::move(app_name)};
  }
  int pass(const std::vector<storage::KnownDate>& rows) {
    return remembered_dates::tick_rows(app, s, rows, clock.now_ms());
  }
  int64_t loops() { return std::stoll(one("SELECT count(*) FROM tasks")); }
};

TEST_F(DatesTickTest, ABirthdayTodayOpensOneLoopWithItsFields) {
  vlog::Capture cap;
  EXPECT_EQ(pass({row("p1", "Ann", "birthday", "12th of March", "Ann: it's my birthday on the 12th", "WhatsApp")}), 1);
  EXPECT_EQ(one("SELECT description, source_app_name, source_window_title, source_snippet, source_line, "
                "deadline_label, confidence, reasoning, person_id, contact, kind, origin, status FROM tasks"),
            "Wish Ann a happy birthday|WhatsApp|NULL|Ann: it's my birthday on the 12th|"
            "Ann: it's my birthday on the 12th|12th of March|high|"
            "Ann's birthday is today, 12th of March. Nimbo remembered it from what was said.|p1|Ann|task|date|open");
  EXPECT_EQ(one("SELECT deadline_ts, created_at FROM tasks"),
            fmt::format("{}|{}", *timeref::local_time_on({2023, 3, 12}, 23, 59), clock.now_ms()));
  EXPECT_NE(cap.text().find("[dates] <3 bytes withheld> birthday today: loop added"), std::string::npos) << cap.text();
  ASSERT_EQ(emitted("notch-notify").size(), 1u);
  EXPECT_EQ(jsonx::json::parse(emitted("notch-notify")[0]),
            jsonx::json({{"kind", "task"}, {"title", "Nimbo noticed a task"}, {"body", "Wish Ann a happy birthday"}}));
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  // Five minutes later the loop is recent enough: nothing more.
  clock.advance_ms(300'000);
  EXPECT_EQ(pass({row("p1", "Ann", "birthday", "12th of March")}), 0);
  EXPECT_EQ(loops(), 1);
}

TEST_F(DatesTickTest, WhichDatesAreNearAndHowTheyRead) {
  struct Case {
    const char* name;
    storage::KnownDate row;
    std::string want;  // description|reasoning day word|deadline date, or "" for no loop
  } cases[] = {
      {"tomorrow", row("a", "Ann", "birthday", "March 13th"), "Wish Ann a happy birthday|tomorrow|2023-03-13"},
      {"two days away", row("b", "Bob", "birthday", "14 March"), ""},
      {"yesterday is next year", row("c", "Cy", "birthday", "11 March"), ""},
      {"dashed, month first", row("d", "Di", "anniversary", "03-12"), "Wish Di a happy anniversary|today|2023-03-12"},
      {"capitalised type wishes a birthday", row("e", "Ed", "Anniversary", "2022-03-12"),
       "Wish Ed a happy birthday|today|2023-03-12"},
      {"year first", row("f", "Fi", "birthday", "1990 March 12"), ""},
      {"slash", row("g", "Gil", "birthday", "12/03"), ""},
      {"blank excerpt falls back to the value", row("h", "Hal", "birthday", "mar 12", "  "),
       "Wish Hal a happy birthday|today|2023-03-12"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM tasks");
    pass({c.row});
    std::string got;
    if (loops() == 1) {
      auto deadline = std::stoll(one("SELECT deadline_ts FROM tasks"));
      std::string reasoning = one("SELECT reasoning FROM tasks");
      std::string word = reasoning.find(" is today,") != std::string::npos ? "today" : "tomorrow";
      char day[16];
      time_t secs = static_cast<time_t>(deadline / 1000);
      struct tm local {};
      localtime_r(&secs, &local);
      strftime(day, sizeof day, "%Y-%m-%d", &local);
      got = one("SELECT description FROM tasks") + "|" + word + "|" + day;
      if (std::string(c.name).starts_with("blank")) {
        EXPECT_EQ(one("SELECT source_snippet, source_app_name FROM tasks"), "mar 12|Quillet");
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(DatesTickTest, LeapDayInACommonYearFallsOnTheTwentyEighth) {
  set_day({2023, 2, 28}, 9);
  EXPECT_EQ(pass({row("p", "Lee", "birthday", "29 February")}), 1);
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks"), std::to_string(*timeref::local_time_on({2023, 2, 28}, 23, 59)));
}

TEST_F(DatesTickTest, RepeatsAreJudgedPerPerson) {
  // Ann and Bob both due today: two loops, although the wishes are alike.
  EXPECT_EQ(pass({row("ann", "Ann", "birthday", "12 March"), row("bob", "Bob", "birthday", "12 March")}), 2);
  // One person with two values both due: one loop.
  EXPECT_EQ(pass({row("cy", "Cy", "birthday", "12 March"), row("cy", "Cy", "birthday", "13 March")}), 1);
  EXPECT_EQ(loops(), 3);
  // A dismissed wish does not count: the next pass opens it again.
  exec("UPDATE tasks SET status = 'dismissed' WHERE person_id = 'ann'");
  EXPECT_EQ(pass({row("ann", "Ann", "birthday", "12 March")}), 1);
  EXPECT_EQ(one("SELECT count(*) FROM tasks WHERE person_id = 'ann' AND status = 'open'"), "1");
}

TEST_F(DatesTickTest, TheHousekeepingPassReadsThePeopleStore) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('jo', 'Jo Park', 1)");
  ASSERT_TRUE(storage::record_remembered_date(s, "Jo Park", "birthday", "13 March", "Jo: my birthday is 13 March",
                                              storage::EntitySource{"c1", "WhatsApp", "", "thread"}));
  ASSERT_TRUE(storage::record_remembered_date(s, "Jo Park", "birthday", "13 March", "Jo: my birthday is 13 March",
                                              storage::EntitySource{"c2", "WhatsApp", "", "thread"}));
  remembered_dates::tick(app);
  EXPECT_EQ(one("SELECT description, person_id, source_app_name FROM tasks"), "Wish Jo Park a happy birthday|jo|WhatsApp");
}

}  // namespace
