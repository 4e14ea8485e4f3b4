// Calendar proposals under Europe/London: the strict local-minute reader,
// new events with their guests, and moving or cancelling stored events.
#include "tests/google/actions_fixture.h"

namespace {

using actions_test::json;
using actions_test::Proposals;
using storage::google::GcalEvent;

TEST(LocalMinute, OnlyOneExactLocalMinuteReads) {
  setenv("TZ", "Europe/London", 1);
  tzset();
  struct Case {
    const char* text;
    std::optional<int64_t> utc_ms;
  } cases[] = {
      {"2026-03-04T14:00", 1772632800000},  // GMT
      {"2026-07-01T14:00", 1782910800000},  // BST: 13:00 UTC
      {"2026-03-29T01:30", std::nullopt},   // skipped by the spring change
      {"2026-10-25T01:30", std::nullopt},   // repeated by the autumn change
      {"2026-10-25T00:59", 1792886340000},  // just before the repeated hour
      {"2026-03-04 14:00", std::nullopt},   {"2026-03-04T14:00:00", std::nullopt},
      {"2026-13-04T14:00", std::nullopt},   {"2026-02-30T10:00", std::nullopt},
      {"2026-03-04T24:00", std::nullopt},   {"2026-03-04T9:00", std::nullopt},
      {"2026-03-04T14:00Z", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::local_minute(c.text), c.utc_ms) << c.text;
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(Proposals, ANewEventReadsItsStartStrictlyAndClampsItsLength) {
  const std::string bad = actions::propose_calendar_event(db, json{{"title", "Standup"}, {"start", "2026-03-04 14:00"}});
  EXPECT_EQ(bad, "create_calendar_event needs start as YYYY-MM-DDTHH:MM in the user's time; got \"2026-03-04 14:00\".");
  // The start is checked before the title.
  EXPECT_EQ(actions::propose_calendar_event(db, json{{"start", "2026-03-29T01:30"}}),
            "create_calendar_event needs start as YYYY-MM-DDTHH:MM in the user's time; got \"2026-03-29T01:30\".");
  EXPECT_EQ(actions::propose_calendar_event(db, json{{"start", "2026-03-04T14:00"}}),
            "create_calendar_event needs a title.");
  EXPECT_EQ(card_count(), 0u);

  struct Case {
    json duration;
    const char* end;
  } cases[] = {{2, "2026-03-04T14:05:00+00:00"},    {3000, "2026-03-05T14:00:00+00:00"},
               {-10, "2026-03-04T14:05:00+00:00"},  {45.0, "2026-03-04T14:30:00+00:00"},
               {nullptr, "2026-03-04T14:30:00+00:00"}, {"45", "2026-03-04T14:30:00+00:00"}};
  for (const auto& c : cases) {
    actions::clear_cards_for_tests();
    json args{{"title", " Standup "}, {"start", "2026-03-04T14:00"}};
    if (!c.duration.is_null()) args["duration_minutes"] = c.duration;
    EXPECT_TRUE(actions::propose_calendar_event(db, args).starts_with("PROPOSED, NOT DONE"));
    auto card = only_card();
    EXPECT_EQ(card.payload["start"], "2026-03-04T14:00:00+00:00");
    EXPECT_EQ(card.payload["end"], c.end) << c.duration.dump();
  }
}

TEST_F(Proposals, AnEventCardSaysWhoIsInvitedAndWhen) {
  const std::string answer = actions::propose_calendar_event(
      db, json{{"title", "Planning"},
               {"start", "2026-07-01T14:00"},
               {"attendees", json::array({"ANN@X.COM", 7, "bo@y.org"})},
               {"description", "  Bring the numbers  "}});
  EXPECT_EQ(answer, actions::proposed_reply(only_card()));
  auto card = only_card();
  EXPECT_EQ(card.kind, "event");
  EXPECT_EQ(card.title, "Google Calendar · Planning, Wed 1 Jul 2:00 PM");
  EXPECT_EQ(card.preview,
            "Planning\nWednesday 1 July, 2:00 PM to 2:30 PM\nInvites go to: ann@x.com, bo@y.org\n"
            "With a Google Meet link\n\nBring the numbers");
  EXPECT_EQ(card.payload.dump(),
            R"({"title":"Planning","start":"2026-07-01T14:00:00+01:00","end":"2026-07-01T14:30:00+01:00",)"
            R"("attendees":["ann@x.com","bo@y.org"],"names":["ann@x.com","bo@y.org"],"video":true,)"
            R"("description":"Bring the numbers"})");

  // No guests: no invite line and no Meet link unless asked for; guests
  // with the link switched off: no Meet line.
  actions::clear_cards_for_tests();
  actions::propose_calendar_event(db, json{{"title", "Focus"}, {"start", "2026-03-04T09:00"}});
  EXPECT_EQ(only_card().preview, "Focus\nWednesday 4 March, 9:00 AM to 9:30 AM");
  actions::clear_cards_for_tests();
  actions::propose_calendar_event(
      db, json{{"title", "Focus"}, {"start", "2026-03-04T09:00"}, {"attendees", json::array({"a@x.com"})}, {"video_call", false}});
  EXPECT_EQ(only_card().preview, "Focus\nWednesday 4 March, 9:00 AM to 9:30 AM\nInvites go to: a@x.com");
  EXPECT_EQ(only_card().payload["video"], false);
}

TEST_F(Proposals, AnAttendeeThatIsNotAPlainAddressOrAKnownNameStopsTheCard) {
  for (const char* written : {"a@b.com\r\nBcc: x@y.z", "Ann <a@b.com>", "a@@b", "Zed"}) {
    const std::string answer =
        actions::propose_calendar_event(db, json{{"title", "T"}, {"start", "2026-03-04T09:00"},
                                                 {"attendees", json::array({"ann@x.com", written})}});
    EXPECT_EQ(answer, actions::who_is_meant(db, written)) << written;
    EXPECT_TRUE(answer.starts_with("No one named ")) << answer;
  }
  EXPECT_EQ(card_count(), 0u);
  // Every unsettled attendee is asked about, in order, a blank line apart.
  EXPECT_EQ(actions::propose_calendar_event(db, json{{"title", "T"}, {"start", "2026-03-04T09:00"},
                                                     {"attendees", json::array({"Zed", "ok@x.com", " Yan "})}}),
            actions::who_is_meant(db, "Zed") + "\n\n" + actions::who_is_meant(db, " Yan "));
}

TEST(PlainAddress, OnlyOneBareAddressPasses) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {{"ann@x.com", true},         {"ANN@X.COM", true},          {"a@b", true},
               {"a@b.com\r\nBcc: x@y.z", false}, {"Ann <a@b.com>", false}, {"a@@b", false},
               {"@b.com", false},           {"a@", false},                {"a b@c.com", false},
               {"a@b.com,c@d.com", false},  {"\"a\"@b.com", false},       {"a@b.com\xc2\x85", false},
               {"a(x)@b.com", false},       {"a\\b@c.com", false},        {"ann", false}};
  for (const auto& c : cases) EXPECT_EQ(actions::plain_address(c.text), c.plain) << c.text;
}

class CalendarChange : public Proposals {
 protected:
  void SetUp() override {
    Proposals::SetUp();
    if (IsSkipped()) return;
    clock.set_now_ms(at("2026-03-02T09:00"));
    add("primary|standup", "Standup", "2026-03-04T10:00", 90,
        "Ann Lee <ann@x.com>\r\nMe <me@x.com> (self)\nRoom 1 <c_1@resource.calendar.google.com>");
    add("primary|review", "Design review", "2026-03-05T15:00", 4, "");
    add("primary|past", "Standup early", "2026-03-02T08:00", 30, "");
    add("primary|declined", "Standup Friday", "2026-03-06T10:00", 30, "", "declined");
  }
  void add(const std::string& id, const std::string& title, const char* start, int minutes,
           const std::string& attendees, std::optional<std::string> response = std::nullopt) {
    GcalEvent e;
    e.id = id;
    e.calendar_id = "primary";
    e.title = title;
    e.start_ms = at(start);
    e.end_ms = e.start_ms + minutes * 60'000;
    e.attendees = attendees;
    e.my_response = std::move(response);
    storage::upsert_gcal_event(db, e);
  }
  std::string change(json args) { return actions::propose_calendar_change(db, args, clock.now_ms()); }
};

TEST_F(CalendarChange, TheEventsToChangeAreChosenOrAskedAbout) {
  const std::string several =
      "Several events fit \"the meeting\":\n1. Standup, 4 Mar 10:00 with Ann Lee\n2. Design review, 5 Mar 15:00\n"
      "Ask the user which one (or whether all of them), then call again with pick, or every_match: true.";
  struct Case {
    json args;
    std::string answer;  // empty: a card was proposed
  } cases[] = {
      {{{"action", "delete"}, {"event", "standup"}}, "change_calendar_event needs action \"move\" or \"cancel\"."},
      {{{"action", "Cancel"}, {"event", "standup"}}, "change_calendar_event needs action \"move\" or \"cancel\"."},
      // Stop words only: every upcoming event that was not declined fits.
      {{{"action", "cancel"}, {"event", "the meeting"}}, several},
      {{{"action", "cancel"}, {"event", "the meeting"}, {"pick", 0}}, "pick must be between 1 and 2."},
      {{{"action", "cancel"}, {"event", "the meeting"}, {"pick", 3}}, "pick must be between 1 and 2."},
      {{{"action", "cancel"}, {"event", "the meeting"}, {"pick", -1}}, several},
      {{{"action", "cancel"}, {"event", "the meeting"}, {"pick", 1.0}}, several},
      {{{"action", "cancel"}, {"event", "lunch"}, {"date", "2026-03-04"}},
       "No upcoming event on the calendar fits \"lunch\" on 2026-03-04. Check with the calendar tool, or ask the "
       "user which one."},
      {{{"action", "cancel"}, {"event", "lunch"}, {"date", "2026-13-04"}},
       "No upcoming event on the calendar fits \"lunch\". Check with the calendar tool, or ask the user which one."},
      // Ended and declined events are never offered.
      {{{"action", "cancel"}, {"event", "standup early"}, {"date", "2026-03-02"}},
       "No upcoming event on the calendar fits \"standup early\" on 2026-03-02. Check with the calendar tool, or ask "
       "the user which one."},
      {{{"action", "move"}, {"event", "the meeting"}, {"every_match", true}, {"new_start", "2026-03-10T09:00"}},
       "Move one event at a time: say which with pick."},
      {{{"action", "move"}, {"event", "standup"}, {"new_start", "2026-03-29T01:30"}},
       "To move it, change_calendar_event needs new_start as YYYY-MM-DDTHH:MM in the user's time."},
      // A guest's name is searched; the user's own line and rooms are not.
      {{{"action", "cancel"}, {"event", "with ann"}}, ""},
      {{{"action", "cancel"}, {"event", "resource"}},
       "No upcoming event on the calendar fits \"resource\". Check with the calendar tool, or ask the user which "
       "one."},
  };
  for (const auto& c : cases) {
    actions::clear_cards_for_tests();
    const std::string answer = change(c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with("PROPOSED")) << c.args.dump() << "\n" << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.args.dump();
      EXPECT_EQ(card_count(), 0u) << c.args.dump();
    }
  }
}

TEST_F(CalendarChange, ACancelCardListsTheChosenEvents) {
  change({{"action", "cancel"}, {"event", "meeting"}, {"pick", 2}, {"every_match", true}});
  auto one = only_card();
  EXPECT_EQ(one.kind, "event_cancel");
  EXPECT_EQ(one.title, "Google Calendar · Cancel Design review, 5 Mar 15:00");
  EXPECT_EQ(one.preview, "Cancel:\nDesign review, 5 Mar 15:00");
  EXPECT_EQ(one.payload.dump(),
            R"({"events":[{"id":"primary|review","calendar_id":"primary","title":"Design review",)"
            R"("start_ms":1772722800000,"end_ms":1772723040000,"names":[]}]})");

  actions::clear_cards_for_tests();
  change({{"action", "cancel"}, {"event", "the meeting"}, {"every_match", true}});
  auto both = only_card();
  EXPECT_EQ(both.title, "Google Calendar · Cancel 2 events");
  EXPECT_EQ(both.preview,
            "Cancel:\nStandup, 4 Mar 10:00 with Ann Lee\nDesign review, 5 Mar 15:00\n"
            "Guests are emailed that it is cancelled.");
  EXPECT_EQ(both.payload["events"].size(), 2u);
  EXPECT_EQ(both.payload["events"][0]["names"].dump(), R"(["Ann Lee"])");
}

TEST_F(CalendarChange, AMovedEventKeepsItsLengthWithinFiveMinutesToADay) {
  change({{"action", "move"}, {"event", "standup"}, {"new_start", "2026-03-10T09:00"}});
  auto moved = only_card();
  EXPECT_EQ(moved.kind, "event_move");
  EXPECT_EQ(moved.title, "Google Calendar · Move Standup to Tue 10 Mar 9:00 AM");
  EXPECT_EQ(moved.preview,
            "Move Standup, 4 Mar 10:00 with Ann Lee\nTo Tuesday 10 March, 9:00 AM to 10:30 AM\n"
            "Guests are emailed the new time.");
  EXPECT_EQ(moved.payload["start"], "2026-03-10T09:00:00+00:00");
  EXPECT_EQ(moved.payload["end"], "2026-03-10T10:30:00+00:00");
  EXPECT_EQ(moved.payload["events"].size(), 1u);

  struct Case {
    json duration;
    const char* end;
  } cases[] = {{nullptr, "2026-04-01T10:05:00+01:00"}, {60, "2026-04-01T11:00:00+01:00"},
               {2.5, "2026-04-01T10:05:00+01:00"}, {5000, "2026-04-02T10:00:00+01:00"}};
  for (const auto& c : cases) {
    actions::clear_cards_for_tests();
    json args{{"action", "move"}, {"event", "design"}, {"new_start", "2026-04-01T10:00"}};
    if (!c.duration.is_null()) args["duration_minutes"] = c.duration;
    change(args);
    auto card = only_card();
    EXPECT_EQ(card.payload["end"], c.end) << c.duration.dump();
    EXPECT_EQ(card.preview.find("Guests"), std::string::npos);
  }
}

TEST(EventWords, StopWordsAndShortPiecesAreNotSearched) {
  EXPECT_EQ(actions::event_words("The Sync with ANN-Marie & Bo, re: Q3 café"),
            (std::vector<std::string>{"ann", "marie", "café"}));
  EXPECT_TRUE(actions::event_words("our meeting, the call").empty());
}

}  // namespace
