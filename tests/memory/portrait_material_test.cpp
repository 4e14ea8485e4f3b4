// The material the trait-reasoning model reads: its layout, tokens and
// limits.
#include "portrait_fixture.h"
#include "storage/instructions/instructions.h"
#include "storage/procedures/procedures.h"
#include "storage/traits/traits.h"

namespace {

using namespace portrait_test;

std::string bars(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\u2588";
  return out;
}

portrait::Measured few_days() {
  portrait::Measured m;
  m.active_days = 4;
  m.span_days = 90;
  m.minutes = 301;
  m.rhythm = {"09:00", "10:05", 75, std::vector<int64_t>(24, 0), "07:00\u201311:00", 4, 0, 75, 0};
  m.rhythm.by_hour[9] = 300;
  m.rhythm.by_hour[10] = 1;
  m.focus = {2, 1, 300, 0.4, {{"Deck", 300, "Tue 18 Mar"}}};
  m.by_app = {{"Code", 300, 4, 100}};
  return m;
}

TEST_F(PortraitTest, MaterialOfFewDaysHasNoHabitTokensAndKeepsTheNumbering) {
  auto mat = portrait::material(store, few_days(), {}, now);
  EXPECT_EQ(mat.text,
            "MEASURED FROM WHAT QUILLET READS (4 active days over 90 days; 5h 01m observed, about 1h 15m a day)\n"
            "\nM1 THE SHAPE OF A DAY\n"
            "  usually starts 09:00, usually ends 10:05; most time between 07:00\u201311:00\n"
            "  weekdays: 4 day(s), ~1h 15m a day \u00b7 weekends: 0 day(s), ~0m a day\n"
            "  by hour (all days summed):\n"
            "    09:00 " + bars(30) + " 5h 00m\n"
            "    10:00 " + bars(1) + std::string(29, ' ') + " 1m\n"
            "\nM2 FOCUS\n"
            "  2 stretches; median 1m, a quarter last over 5h 00m; attention moves 0.4 times an hour\n"
            "  longest:\n"
            "    5h 00m -- Deck (Tue 18 Mar)\n"
            "\nM4 BY APP\n"
            "  100%    5h 00m  on  4 day(s)  Code\n"
            "\nNEVER MISSES\n"
            "  not enough days yet (4 of 5)\n"
            "\nTRAITS NIMBO ALREADY HOLDS:\n"
            "  (none yet)\n");
  EXPECT_EQ(mat.evidence, (std::map<std::string, std::string>{{"M1", "Measured: the shape of a day"},
                                                              {"M2", "Measured: focus"},
                                                              {"M4", "Measured: by app"}}));
  EXPECT_TRUE(mat.traits.empty());
}

TEST_F(PortraitTest, MaterialListsProjectsPeopleInstructionsAndTraitsWithTheirTokens) {
  auto m = few_days();
  m.active_days = 10;
  m.never_misses = {{"work", "activity", 10, 10, 100, "09:00"}};
  m.people = {{"Ana", "Slack", 12, 3, 125}, {"Bo", "Mail", 2, 0, std::nullopt}};
  std::vector<portrait::Project> projects = {
      {"Quillet", 125, 41, 8, 10, 80, "09:00", 30, 90, {"Website", "Repo"}},
      {"Admin", 60, 20, 7, 10, 79, "14:00", 0, 60, {"Taxes"}},
  };
  // 31 instructions: 29 about_me (the last a long one), then emphasize, then
  // the newest of kind ignore.
  auto told = [&](const char* kind, const std::string& text) {
    clock.advance_ms(1);
    storage::add_instruction(store, kind, text);
  };
  for (int i = 0; i < 28; ++i) told("about_me", fmt::format("fact {}", i));
  told("about_me", "line\nbreak " + std::string(250, 'x'));
  told("emphasize", "Focus on Quillet");
  told("ignore", "Ignore the cat videos");
  storage::insert_trait(store, "tr_a", "habit", "You start at 9.", "Mornings", "strong", std::nullopt, {}, now);
  storage::insert_trait(store, "tr_b", "focus", "You sit long.", "", "weak", std::nullopt, {}, now - 1);
  storage::insert_trait(store, "tr_c", "habit", "You hate mornings.", "", "weak", std::nullopt, {}, now);
  storage::confirm_trait(store, "tr_b");
  storage::reject_trait(store, "tr_c");

  auto mat = portrait::material(store, m, projects, now);
  auto has = [&](const std::string& line) {
    EXPECT_NE(mat.text.find(line), std::string::npos) << line << "\n---\n" << mat.text;
  };
  has("\nM5 NEVER MISSES (80% of days or more)\n  100%  10/10 days  activity work (first around 09:00)\n");
  has("\nM6 MOST DAYS (60\u201380%)\n  nothing\n");
  has("\nPROJECTS AND AREAS (merged from the subjects above; every number counted):\n"
      "  PR1 Quillet -- 2h 05m (41% of observed time), on 8 of 10 active days (80%); never misses it, usually first "
      "around 09:00, 30m late at night, longest sitting 1h 30m; includes: Website, Repo\n");
  EXPECT_EQ(mat.evidence.at("PR2"),
            "Admin -- 1h 00m (20% of observed time), on 7 of 10 active days (79%); most days, usually first around "
            "14:00, 0m late at night, longest sitting 1h 00m");
  EXPECT_EQ(mat.evidence.at("N1"), "Ana (Slack): 12 messages sent, replies in about 2h 05m");
  EXPECT_EQ(mat.evidence.at("N2"), "Bo (Mail): 2 messages sent");
  EXPECT_EQ(mat.evidence.at("I1"), "They said (20 Mar): Ignore the cat videos");
  EXPECT_EQ(mat.evidence.at("I2"), "They said (20 Mar): Focus on Quillet");
  EXPECT_EQ(mat.evidence.at("I3"), "They said (20 Mar): line break " + std::string(189, 'x') + "\u2026");
  EXPECT_EQ(mat.evidence.at("I30"), "They said (20 Mar): fact 1");
  EXPECT_FALSE(mat.evidence.contains("I31"));
  has("\nTRAITS NIMBO ALREADY HOLDS:\n  T1 [habit; strong] You start at 9. -- Mornings\n"
      "  T2 [focus; weak; they confirmed it] You sit long.\n");
  has("\nREJECTED BY THEM (never propose these, or anything meaning the same):\n  - [habit] You hate mornings.\n");
  EXPECT_EQ(mat.traits, (std::map<std::string, std::string>{{"T1", "tr_a"}, {"T2", "tr_b"}}));
}

// What Nimbo learned of how they work is listed for context, sure items
// only, latest seen first, each with its trigger when it has one.
TEST_F(PortraitTest, MaterialListsOnlyTheProceduresNimboIsSureOf) {
  EXPECT_EQ(portrait::material(store, few_days(), {}, now).text.find("HOW THEY LIKE THINGS DONE"), std::string::npos);

  auto learned = [&](const char* kind, const char* title, const char* trigger, int64_t at) {
    procedural::NewProcedure item;
    item.kind = kind;
    item.title = title;
    item.trigger = trigger;
    auto id = storage::add_learned_procedure(store, item, at, {{"episode", "e1", std::nullopt, "", at}}, std::nullopt);
    EXPECT_TRUE(id);
    return id.value_or("");
  };
  const auto sure = learned("workflow", "Weekly report", "when the week ends", now - 2 * kDay);
  learned("style", "Guessed only", "", now - kDay);
  const auto gone = learned("preference", "Rejected one", "", now - kDay);
  storage::confirm_procedure(store, sure, now);
  storage::reject_procedure(store, gone, now);
  ASSERT_TRUE(storage::add_taught_procedure(store, "style", "", "Short replies", "", {}, now));

  const auto text = portrait::material(store, few_days(), {}, now).text;
  EXPECT_NE(text.find("\nHOW THEY LIKE THINGS DONE (procedural memory, for context; do not repeat these as traits):\n"
                      "  - [style] Short replies\n"
                      "  - [workflow] Weekly report (when the week ends)\n"
                      "\nTRAITS NIMBO ALREADY HOLDS:\n"),
            std::string::npos)
      << text;
}

}  // namespace
