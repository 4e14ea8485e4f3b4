// The onboarding tour's commands and the notch island's commands through
// the command table, on a real database and the window-less shell.
#include <gtest/gtest.h>

#include <map>

#include "commands/hotkeys.h"
#include "commands/loop_extras.h"
#include "commands/tour.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

class Tour : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    commands::register_tour(reg);
    commands::register_hotkeys(reg);
    commands::register_loop_extras(reg);
    for (const char* e : kEvents) record(e);
  }
  static constexpr const char* kEvents[] = {"meeting-cloud-transcript", "meeting-offer", "tour-offer-clear",
                                            "meeting-state",            "notch-pin",     "notch-notify",
                                            "helper-card",              "tasks-changed", "meeting-prep-changed",
                                            "popover-opened"};
};

TEST_F(Tour, EachStagedMomentSendsTheEventsOfARealCall) {
  struct Case {
    const char* args;
    const char* events;  // {event: [payloads]} of the events sent
  } cases[] = {
      {R"({"kind":"say","text":"Others: when do we ship?"})", R"({"meeting-cloud-transcript":["Others: when do we ship?"]})"},
      {R"({"kind":"say"})", R"({"meeting-cloud-transcript":[""]})"},
      {R"({"kind":"offer"})", R"({"meeting-offer":[{"service":"Onboarding meeting","key":"tour"}]})"},
      {R"({"kind":"notes"})",
       R"({"tour-offer-clear":[null],"meeting-state":[{"listening":true,"service":"Onboarding meeting"}],"notch-pin":[true]})"},
      {R"({"kind":"notice","text":"Nimbo noticed a task","body":"Send the deck"})",
       R"({"notch-notify":[{"kind":"task","title":"Nimbo noticed a task","body":"Send the deck"}]})"},
      {R"({"kind":"notice"})", R"({"notch-notify":[{"kind":"task","title":"","body":""}]})"},
      {R"({"kind":"unpin"})", R"({"notch-pin":[false]})"},
      {R"({"kind":"end"})",
       R"({"notch-pin":[false],"tour-offer-clear":[null],"meeting-state":[{"listening":false,"service":null}],"meeting-cloud-transcript":[""]})"},
      {R"({"kind":"dance","text":"x"})", R"({})"},
  };
  for (const auto& c : cases) {
    std::map<std::string, size_t> before;
    for (const char* e : kEvents) before[e] = emitted(e).size();
    EXPECT_EQ(ok("tour_notch", c.args), nullptr);
    json got = json::object();
    for (const char* e : kEvents) {
      auto all = emitted(e);
      for (size_t i = before[e]; i < all.size(); ++i) got[e].push_back(all[i]);
    }
    EXPECT_EQ(got, json::parse(c.events)) << c.args;
  }
}

TEST_F(Tour, TheSampleCardShowsAtOnceAsAPossibleAnswer) {
  ASSERT_TRUE(app.create_window({.label = "card"}));
  EXPECT_EQ(ok("tour_card", R"({"id":"tour-1","title":"Ship date","body":"Friday.","say":"We ship Friday"})"), nullptr);
  EXPECT_EQ(ok("tour_card", R"({"id":"tour-2","title":"Owner","body":"Ana."})"), nullptr);
  auto cards = emitted("helper-card");
  ASSERT_EQ(cards.size(), 2u);
  const json& c = cards[0];
  EXPECT_EQ(c["kind"], "answer");
  EXPECT_EQ(c["title"], "Ship date");
  EXPECT_EQ(c["body"], "Friday.");
  EXPECT_EQ(c["say"], "We ship Friday");
  EXPECT_EQ(c["sources"], json::array());
  EXPECT_EQ(c["confidence"], 1.0);
  EXPECT_GT(c["at"].get<int64_t>(), 0);
  EXPECT_EQ(c["id"], "tour-1");
  EXPECT_EQ(c["streaming"], false);
  EXPECT_EQ(c["label"], "Possible answer");
  EXPECT_TRUE(cards[1]["say"].is_null());
  EXPECT_EQ(ok("tour_hide_card"), nullptr);
}

TEST_F(Tour, TheSampleNoteHasTwoPeopleAndTheSummary) {
  json id = ok("tour_note_create", R"({"viewer":"Ada","transcript":"Marlowe: send the deck\nYou: will do","summary":"Ada sends the deck."})");
  ASSERT_TRUE(id.is_string());
  auto notes = storage::list_meeting_notes(*db, 10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, id.get<std::string>());
  EXPECT_EQ(notes[0].service, "tour");
  EXPECT_EQ(notes[0].title, "Onboarding meeting");
  EXPECT_EQ(notes[0].participants, (std::vector<std::string>{"Marlowe", "Ada"}));
  EXPECT_EQ(notes[0].summary, "Ada sends the deck.");
  EXPECT_TRUE(notes[0].ended_at);
  EXPECT_NE(notes[0].transcript.find("send the deck"), std::string::npos);
  EXPECT_EQ(emitted("meeting-prep-changed").size(), 1u);
}

TEST_F(Tour, CleanupEndsTheStagedCallAndRemovesSamplesOnlyWhenAsked) {
  ASSERT_TRUE(app.create_window({.label = "popover"}));
  ASSERT_TRUE(app.show_window("popover"));
  json task = ok("tour_loop_create", R"({"description":"Send Ana the deck","quote":"I'll send the deck"})");
  json note = ok("tour_note_create", R"({"viewer":"Ada","transcript":"You: hi","summary":"Hi."})");
  const std::string args = json{{"taskId", task}, {"noteId", note}}.dump();

  EXPECT_EQ(ok("tour_cleanup", json{{"taskId", task}, {"noteId", note}, {"remove", false}}.dump()), nullptr);
  EXPECT_FALSE(app.window_visible("popover"));
  EXPECT_EQ(emitted("meeting-state").back(), json::parse(R"({"listening":false,"service":null})"));
  EXPECT_EQ(storage::get_task(*db, task.get<std::string>())->status, "open");
  EXPECT_EQ(storage::list_meeting_notes(*db, 10).size(), 1u);

  const size_t changes = emitted("tasks-changed").size();
  EXPECT_EQ(ok("tour_cleanup", json{{"taskId", task}, {"noteId", note}, {"remove", true}}.dump()), nullptr);
  EXPECT_EQ(storage::get_task(*db, task.get<std::string>())->status, "dismissed");
  EXPECT_EQ(storage::list_meeting_notes(*db, 10).size(), 0u);
  EXPECT_GT(emitted("tasks-changed").size(), changes);

  const size_t before = emitted("tasks-changed").size();
  EXPECT_EQ(ok("tour_cleanup", R"({"remove":true})"), nullptr);
  EXPECT_EQ(emitted("tasks-changed").size(), before + 1) << "no ids, still one tasks-changed";
}

TEST_F(Tour, TheInboxOpensAndCloses) {
  EXPECT_EQ(ok("tour_inbox", R"({"show":true})"), nullptr);
  EXPECT_TRUE(emitted("popover-opened").empty()) << "no popover window, nothing happens";
  ASSERT_TRUE(app.create_window({.label = "popover"}));
  EXPECT_EQ(ok("tour_inbox", R"({"show":true})"), nullptr);
  EXPECT_TRUE(app.window_visible("popover"));
  EXPECT_EQ(emitted("popover-opened").size(), 1u);
  EXPECT_EQ(ok("tour_inbox", R"({"show":false})"), nullptr);
  EXPECT_FALSE(app.window_visible("popover"));
}

TEST_F(Tour, NotchModeAndLayoutForThePages) {
  EXPECT_EQ(ok("get_notch_mode"), "auto");
  db->set_string_setting("notch_mode", "off");
  EXPECT_EQ(ok("get_notch_mode"), "off");
  // Before any layout: the default one, every number 0.
  EXPECT_EQ(ok("get_notch_layout"), json::parse(R"({"mode":"","has_notch":false,"notch_width":0.0,"notch_height":0.0,
    "menu_bar_height":0.0,"width":0.0,"height":0.0,"panel_width":0.0,"wing_width":0.0,"panel_top":0.0})"));
}

}  // namespace
