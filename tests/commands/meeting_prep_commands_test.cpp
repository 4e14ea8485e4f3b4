// The prep card's commands over a real store: points added and dropped by
// hand (case, blanks, a point added back, the same point dropped twice),
// bad indexes, unknown loops, and who the pre-meeting notes are for.
#include <gtest/gtest.h>

#include "commands/meetings.h"
#include "commands/prep_commands.h"
#include "core/clock.h"
#include "storage/meetings/meetings.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'760'000'000'000;

storage::Prediction point(std::string text, std::string source = "memory") {
  return {std::move(text), "They asked last week.", std::move(source), std::string("Shall we go through it?")};
}

class PrepCommands : public command_test::CommandFixture {
 protected:
  PrepCommands() {
    vclock::install(&clock);
    commands::register_meetings(reg);
    record("meeting-prep-changed");
  }
  ~PrepCommands() override { vclock::install(nullptr); }

  // A stored preparation of loop "m1" built an hour ago.
  void stored(std::vector<storage::Prediction> points, std::vector<std::string> dropped = {}) {
    storage::MeetingPrep prep;
    prep.task_id = "m1";
    prep.participants = {"Ann Lee"};
    prep.agenda = "Ann wants the Q2 figures.";
    prep.questions = {{"What is the call for?", std::nullopt}};
    prep.predictions = std::move(points);
    prep.updated_at = kNow - 3'600'000;
    prep.dropped = std::move(dropped);
    storage::save_meeting_prep(*db, prep);
  }
  json row() { return storage::meeting_prep_json(*storage::meeting_prep_for_task(*db, "m1")); }
  std::vector<std::string> points_of(const json& prep) {
    std::vector<std::string> out;
    for (const auto& p : prep["predictions"]) out.push_back(p["point"]);
    return out;
  }

  vclock::ManualClock clock{kNow};
};

TEST_F(PrepCommands, AnAddedPointGoesFirstOnceAndLeavesTheDroppedPoints) {
  stored({point("budget"), point("Hiring plan")}, {"Timeline", "BUDGET review", "timeline"});
  const json before = row();

  // Already there but for the case of its letters: nothing is saved or told.
  EXPECT_EQ(ok("add_prediction", R"({"taskId":"m1","point":"  Budget "})"), before);
  EXPECT_EQ(row(), before);
  EXPECT_TRUE(emitted("meeting-prep-changed").empty());

  // A point dropped earlier comes back first; every spelling of it leaves
  // the dropped list, and only it.
  const json added = ok("add_prediction", R"({"taskId":"m1","point":"\tTIMELINE  "})");
  EXPECT_EQ(points_of(added), (std::vector<std::string>{"TIMELINE", "budget", "Hiring plan"}));
  EXPECT_EQ(added["predictions"][0], json::parse(R"({"point":"TIMELINE","why":"You added this.","source":"you","say":null})"));
  EXPECT_EQ(added["dropped"], json::array({"BUDGET review"}));
  EXPECT_EQ(added["updated_at"], kNow);
  EXPECT_EQ(row(), added);
  EXPECT_EQ(emitted("meeting-prep-changed"), std::vector<json>{nullptr});

  // Adding it again is the first case: still one entry.
  EXPECT_EQ(points_of(ok("add_prediction", R"({"taskId":"m1","point":"Timeline"})")).size(), 3u);
  EXPECT_EQ(emitted("meeting-prep-changed").size(), 1u);
}

TEST_F(PrepCommands, ADroppedPointIsRememberedOnceEvenWhenAddedBackAndDroppedAgain) {
  stored({point("Budget"), point("Hiring plan"), point("Office move")});
  const json after = ok("drop_prediction", R"({"taskId":"m1","index":1})");
  EXPECT_EQ(points_of(after), (std::vector<std::string>{"Budget", "Office move"}));
  EXPECT_EQ(after["dropped"], json::array({"Hiring plan"}));
  EXPECT_EQ(after["updated_at"], kNow);
  EXPECT_EQ(row(), after);

  clock.advance_ms(60'000);
  ok("add_prediction", R"({"taskId":"m1","point":"hiring PLAN"})");
  EXPECT_EQ(row()["dropped"], json::array());
  const json again = ok("drop_prediction", R"({"taskId":"m1","index":0})");
  EXPECT_EQ(again["dropped"], json::array({"hiring PLAN"}));
  EXPECT_EQ(points_of(again), (std::vector<std::string>{"Budget", "Office move"}));
  EXPECT_EQ(again["updated_at"], kNow + 60'000);

  // Once more while an equal entry is there: the list keeps one.
  ok("add_prediction", R"({"taskId":"m1","point":"Hiring plan"})");
  EXPECT_EQ(row()["dropped"], json::array());
  stored({point("Hiring plan")}, {"HIRING plan"});
  EXPECT_EQ(ok("drop_prediction", R"({"taskId":"m1","index":0})")["dropped"], json::array({"HIRING plan"}));
  EXPECT_EQ(emitted("meeting-prep-changed").size(), 5u);
}

TEST_F(PrepCommands, RefusalsLeaveTheStoredPreparationAlone) {
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  } cases[] = {
      {"add_prediction", R"({"taskId":"m0","point":"   "})", "an empty point"},
      {"add_prediction", R"({"taskId":"m1","point":" \t "})", "an empty point"},
      {"add_prediction", R"({"taskId":"m9","point":"Budget"})", "no preparation for this meeting"},
      {"drop_prediction", R"({"taskId":"m9","index":0})", "no preparation for this meeting"},
      {"drop_prediction", R"({"taskId":"m1","index":2})", "no such point"},
      {"drop_prediction", R"({"taskId":"m1","index":18446744073709551615})", "no such point"},
      {"drop_prediction", R"({"taskId":"m1","index":-1})",
       "invalid args `index` for command `drop_prediction`: invalid value: integer `-1`, expected u64"},
      {"drop_prediction", R"({"taskId":"m1","index":1.5})",
       "invalid args `index` for command `drop_prediction`: invalid type: floating point `1.5`, expected u64"},
      {"drop_prediction", R"({"taskId":"m1","index":"1"})",
       "invalid args `index` for command `drop_prediction`: invalid type: string \"1\", expected u64"},
      {"answer_prep_question", R"({"taskId":"m1","index":-2,"answer":"x"})",
       "invalid args `index` for command `answer_prep_question`: invalid value: integer `-2`, expected u64"},
      {"skip_prep_question", R"({"taskId":"m1","index":0.5})",
       "invalid args `index` for command `skip_prep_question`: invalid type: floating point `0.5`, expected u64"},
      {"rebuild_meeting_prep", R"({"taskId":"no-such-loop"})", "task not found"},
      {"answer_prep_question", R"({"taskId":"no-such-loop","index":0,"answer":"x"})", "task not found"},
      {"skip_prep_question", R"({"taskId":"no-such-loop","index":0})", "task not found"},
      {"set_prep_participants", R"({"taskId":"no-such-loop","names":["Ann"]})", "task not found"},
      {"pre_meeting_notes", R"({"taskId":"no-such-loop"})", "task not found"},
  };
  stored({point("Budget"), point("Hiring plan")});
  const json before = row();
  for (const auto& c : cases) {
    EXPECT_EQ(rejected(c.command, c.args), c.error) << c.command << " " << c.args;
    EXPECT_EQ(row(), before) << c.command << " " << c.args;
  }
  EXPECT_TRUE(emitted("meeting-prep-changed").empty());
}

TEST(PreMeetingNotes, TheCallIsWithTheContactAndThePersonOfAOneToOneChat) {
  auto thread = [](std::string title, bool group) {
    storage::MeetingThread t;
    t.conversation_id = "c1";
    t.title = std::move(title);
    t.app_name = "WhatsApp";
    t.is_group = group;
    return std::optional(t);
  };
  struct Case {
    const char* name;
    std::optional<std::string> contact;
    std::optional<storage::MeetingThread> thread;
    std::vector<std::string> names;
  } cases[] = {
      {"contact and chat", "Ann Lee", thread("Bo Chen", false), {"Ann Lee", "Bo Chen"}},
      {"the chat's person is the contact", "Ann Lee", thread("ann LEE", false), {"Ann Lee"}},
      {"a group chat's name is nobody", "Ann Lee", thread("Atlas launch team", true), {"Ann Lee"}},
      {"a group chat alone", std::nullopt, thread("Atlas launch team", true), {}},
      {"the chat alone", std::nullopt, thread("Bo Chen", false), {"Bo Chen"}},
      {"a blank contact and no chat", std::string("  "), std::nullopt, {}},
      {"a chat without a title", "Ann Lee", thread(" ", false), {"Ann Lee"}},
  };
  for (const auto& c : cases) {
    storage::Task loop;
    loop.id = "m1";
    loop.contact = c.contact;
    EXPECT_EQ(commands::call_participants(loop, c.thread), c.names) << c.name;
  }
}

}  // namespace
