// Quick notes to loops in both modes, against a real database and a
// loopback model server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "loops/quick_note.h"
#include "loops/tasks.h"
#include "loops_fixture.h"

namespace {

using loops_test::chat_reply;

class QuickNoteTest : public loops_test::LoopsAppTest {};

TEST_F(QuickNoteTest, AsWrittenTakesTheFirstLineWithText) {
  const std::string long_line(150, 'w');
  auto got = quick_note::note_to_loops(app, s, "\n   \r\n" + long_line + "\nsecond", "as_written");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->added.size(), 1u);
  EXPECT_EQ(got->added[0].description, std::string(120, 'w'));
  EXPECT_EQ(one("SELECT source_app_name, confidence, reasoning, deadline_ts, status FROM tasks"),
            "Quick note|high|You added it from a quick note.|NULL|open");
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  // Again: already open, nothing added, no event.
  clear_events();
  auto again = quick_note::note_to_loops(app, s, long_line, "as_written");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->added.empty());
  EXPECT_EQ(again->already_open, std::vector<std::string>{std::string(120, 'w')});
  EXPECT_TRUE(emitted("tasks-changed").empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(QuickNoteTest, ErrorsOfTheRun) {
  EXPECT_EQ(quick_note::note_to_loops(app, s, " \n ", "find").error(), "The note is empty.");
  EXPECT_EQ(quick_note::note_to_loops(app, s, "x", "guess").error(), "unknown mode guess");
  EXPECT_EQ(quick_note::note_to_loops(app, s, "call mum", "find").error(),
            "not signed in, so note_todos cannot run -- sign in under Settings");
}

TEST_F(QuickNoteTest, FindReadsTheModelsTodos) {
  sign_in_with_key();
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  add("open1", "Renew the car insurance");
  std::string todos = R"({"todos":[
    {"title":"Call the dentist about the crown","deadline":"Friday","why":"says call"},
    {"title":"Call dentist about crown","deadline":null,"why":""},
    {"title":"Pay the electricity bill","deadline":"2025-01-17","why":""},
    {"title":"Renew car insurance","deadline":null,"why":""},
    {"title":"","why":"no title"})";
  for (const char* t : {"Water plants", "Fix bike", "Email landlord", "Buy stamps", "Return library books",
                        "Sharpen knives", "Clean gutters", "Book haircut"})
    todos += fmt::format(R"(,{{"title":"{}","why":""}})", t);
  todos += "]}";
  server.enqueue(testsupport::Reply::json(200, chat_reply(todos)));
  const std::string note = "  call the dentist about the crown by friday, pay electricity bill, renew car insurance  ";
  auto got = quick_note::note_to_loops(app, s, note, "find");
  ASSERT_TRUE(got) << got.error();
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "note_todos");
  auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["messages"][0]["content"],
            std::string(quick_note::kNoteTodosPrompt) + "\n\n" + std::string(tasks::NO_DASH_RULE));
  EXPECT_EQ(body["messages"][1]["content"], "call the dentist about the crown by friday, pay electricity bill, renew car insurance");
  // Eight taken (the similar twin and the untitled one skipped), one of them already open.
  std::vector<std::string> added;
  for (const auto& t : got->added) added.push_back(t.description);
  ASSERT_EQ(added.size(), 7u);
  EXPECT_EQ(added.back(), "Return library books");
  EXPECT_EQ(added[0], "Call the dentist about the crown");
  EXPECT_EQ(added[1], "Pay the electricity bill");
  EXPECT_EQ(got->already_open, std::vector<std::string>{"Renew car insurance"});
  // Words from the note resolve; a date the model worked out is dropped.
  EXPECT_EQ(got->added[0].deadline_label, "Friday");
  EXPECT_TRUE(got->added[0].deadline_ts);
  EXPECT_EQ(got->added[0].confidence, "medium");
  EXPECT_EQ(got->added[0].reasoning, "Found in your quick note: says call");
  EXPECT_FALSE(got->added[1].deadline_label);
  EXPECT_EQ(got->added[1].reasoning, "Found in your quick note.");
  auto j = quick_note::tallies_json(*got);
  EXPECT_EQ(j["added"].size(), 7u);
  EXPECT_EQ(j["already_open"][0], "Renew car insurance");
}

TEST_F(QuickNoteTest, BackgroundCheckReportsWithNoteTodos) {
  vlog::Capture cap;
  quick_note::check_in_background(app, "n1", "call mum");
  for (int i = 0; i < 500 && emitted("note-todos").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto got = emitted("note-todos");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(got[0]),
            nlohmann::json::parse(R"({"note_id":"n1","added":[],"already_open":[],"failed":true})"));
  EXPECT_NE(cap.text().find("[quick_note] check failed: not signed in"), std::string::npos);
}

}  // namespace
