// The meeting-brief pass and the booking judgement against a real store
// and a loopback model: which meetings are briefed when, the material and
// where the message goes, the reuse of attendee research, the repair of
// moved and duplicate meetings, how a booking reply changes its loop, and
// the research ahead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "meetings/dossier.h"
#include "meetings/meeting_brief.h"
#include "meetings/prep_research.h"
#include "prep_fixture.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/people/people.h"
#include "storage/sessions/sessions.h"

namespace {

using nlohmann::json;
using prep_test::kHour;
using prep_test::kNow;
using testsupport::Reply;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 24 * kHour;
// Person research made before this instant is never reused.
constexpr int64_t kReuseCutoff = 1'792'139'400'000;

class MeetingBrief : public prep_test::PrepTest {
 protected:
  MeetingBrief() {
    setenv("TZ", "UTC", 1);
    tzset();
    meeting_brief::set_hooks({.offer_call_brief = [this](shell::App&, const storage::Storage&, std::string_view id,
                                                         std::optional<std::string_view> name, int64_t start,
                                                         std::optional<std::string_view> chat) {
      std::lock_guard lock(events_mutex);
      offers.push_back(fmt::format("{}|{}|{}|{}", id, name.value_or("-"), start, chat.value_or("-")));
    }});
    // Every brief has the meeting's preparation rebuilt in the background.
    for (const char* purpose : {"meeting_prep", "prep_relevance"})
      server.route("/v1/chat/completions", purpose, Reply::json(200, testsupport::chat_reply("{}")));
  }
  ~MeetingBrief() override {
    // Every brief starts a preparation rebuild; it must end before the store.
    EXPECT_TRUE(wait_events("meeting-prep-changed", briefs_written));
    meeting_brief::set_hooks({});
  }

  // One pass; waits for the preparation rebuild of the brief it wrote, so
  // that the next pass finds that preparation saved.
  Result<void> pass() {
    const int64_t before = count("meeting-briefs-changed");
    auto done = meeting_brief::run_tick(app);
    briefs_written += count("meeting-briefs-changed") - before;
    EXPECT_TRUE(wait_events("meeting-prep-changed", briefs_written));
    return done;
  }
  // A meeting loop `ahead` of the clock, with current (empty) research so
  // that no research is run for it.
  // It counts as a booking judged already unless `booking` is set.
  storage::Task due(const std::string& id, const std::string& description, int64_t ahead,
                    const std::string& extra = "", const json& found = json::object(), bool booking = false) {
    const int64_t at = clock.now_ms();
    if (!booking) {
      auto judged = json::parse(s.get_string_setting("meeting_bookings_judged_v4").value_or("[]"));
      judged.push_back(id);
      s.set_string_setting("meeting_bookings_judged_v4", judged.dump());
    }
    add(id, description, fmt::format("kind = 'meeting', deadline_ts = {}{}", at + ahead, extra.empty() ? "" : ", " + extra),
        at);
    storage::save_person_research(s, "meeting3:" + id, "meeting", std::nullopt, found.dump(), {}, at);
    return *storage::get_task(s, id);
  }
  int64_t requests_for(const std::string& purpose) {
    int64_t n = 0;
    for (auto& r : server.requests()) n += r.header("x-nimbo-purpose").value_or("") == purpose ? 1 : 0;
    return n;
  }
  bool briefed(const std::string& id) { return storage::meeting_brief_kept(s, id).has_value(); }
  void web_answer(const std::string& text, const std::string& url) {
    const json answer = {
        {"output",
         {{{"content",
            {{{"text", text}, {"annotations", {{{"type", "url_citation"}, {"url", url}, {"title", "page"}}}}}}}}}}};
    server.enqueue_for("meeting_research", Reply::json(200, answer.dump()));
  }

  int64_t briefs_written = 0;
  std::vector<std::string> offers;
};

// ---- Text rules ----

TEST_F(MeetingBrief, TimesChatTitlesAndResearchTextReadByTheirRules) {
  // kNow is 22:13 UTC on Tue 14 Nov 2023.
  EXPECT_EQ(meeting_brief::when_words(kNow + 30 * kMinute), "today at 10:43 PM");
  EXPECT_EQ(meeting_brief::when_words(kNow + 2 * kHour), "tomorrow at 12:13 AM");
  EXPECT_EQ(meeting_brief::when_words(kNow + 3 * kDay), "on Fri 17 Nov at 10:13 PM");
  EXPECT_EQ(meeting_brief::when_words(kNow - kDay), "on Mon 13 Nov at 10:13 PM");

  EXPECT_EQ(meeting_brief::when_words(std::numeric_limits<int64_t>::min()), "");

  EXPECT_EQ(meeting_brief::chat_title(kNow, "ignored", "Ann Lee"), "10:13 PM with Ann Lee");
  EXPECT_EQ(meeting_brief::chat_title(kNow, "  " + std::string(70, 'x'), std::nullopt), std::string(58, 'x'));

  EXPECT_EQ(meeting_brief::research_text("Runs Acme.", {}), "Runs Acme.");
  std::vector<storage::ResearchSource> six;
  for (int i = 1; i <= 6; ++i) six.emplace_back("t", fmt::format("https://s{}.example", i));
  EXPECT_EQ(meeting_brief::research_text("Runs Acme.", six),
            "Runs Acme.\nSources: https://s1.example ; https://s2.example ; https://s3.example ; "
            "https://s4.example ; https://s5.example");

  struct Row {
    std::string text, link;
  };
  for (const Row& row : std::vector<Row>{
           {"join https://meet.google.com/abc-defg-hij), thanks", "https://meet.google.com/abc-defg-hij"},
           {"join (https://meet.google.com/abc-defg-hij)", "meet.google.com/abc-defg-hij"},
           {"at https://acme.zoom.us/j/123456789,) ok", "https://acme.zoom.us/j/123456789"},
           {"https://teams.microsoft.com/l/meetup-join/x", "https://teams.microsoft.com/l/meetup-join/x"},
           {"code abc-defg-hij on the invite", "meet.google.com/abc-defg-hij"},
           {"no call here", ""},
       })
    EXPECT_EQ(meeting_brief::call_link(row.text), row.link) << row.text;
}

TEST_F(MeetingBrief, TheBriefInstructionsSayComputerAndCarryNoNames) {
  EXPECT_TRUE(meeting_brief::kBriefPrompt.starts_with("You are Nimbo, the user's personal AI on their computer."));
  EXPECT_EQ(meeting_brief::kBriefPrompt.find("Mac"), std::string_view::npos);
  EXPECT_NE(meeting_brief::kBriefPrompt.find("when the meeting gives no link to them (owner, 2026-10-22: "),
            std::string_view::npos);
  EXPECT_TRUE(meeting_brief::kBriefPrompt.ends_with("Never invent a fact, a title, a company or a stance."));
}

// ---- Which meeting is briefed when ----

TEST_F(MeetingBrief, MeetingsAreBriefedByTheirTiming) {
  struct Row {
    std::string what;
    int64_t ahead;
    int64_t briefing_hour;  // the local hour is 22
    bool briefed;
  };
  const std::vector<Row> rows = {
      {"2 h ahead before the briefing hour", 2 * kHour, 23, true},
      {"5 h ahead before the briefing hour", 5 * kHour, 23, false},
      {"5 h ahead once the briefing hour came", 5 * kHour, 22, true},
      {"started 4 minutes ago", -4 * kMinute, 23, true},
      {"started 6 minutes ago", -6 * kMinute, 0, false},
      {"17 h ahead", 17 * kHour, 0, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = fmt::format("m{}", ++n);
    s.set_int_setting("briefing_hour", row.briefing_hour);
    due(id, "Pilot review " + id, row.ahead);
    if (row.briefed) reply("meeting_brief", "Brief " + id);
    ASSERT_TRUE(pass()) << row.what;
    EXPECT_EQ(briefed(id), row.briefed) << row.what;
    storage::update_task_status(s, id, "dismissed");
  }
  EXPECT_EQ(user_texts("meeting_brief").size(), 3u);
}

TEST_F(MeetingBrief, OneMeetingPerPassInTheOrderOfUpcomingMeetings) {
  due("late", "Budget call", 2 * kHour);
  due("early", "Design call", kHour);
  reply("meeting_brief", "first");
  reply("meeting_brief", "second");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(briefed("early"));
  EXPECT_FALSE(briefed("late"));
  ASSERT_TRUE(pass());
  EXPECT_TRUE(briefed("late"));
  ASSERT_TRUE(pass());
  EXPECT_EQ(user_texts("meeting_brief").size(), 2u);
}

TEST_F(MeetingBrief, SwitchedOffNothingRunsNotEvenTheRepairs) {
  s.set_int_setting("meeting_briefs", 0);
  due("m1", "Pilot review", kHour);
  meeting_brief::tick(app);
  EXPECT_FALSE(meeting_brief::busy());
  EXPECT_FALSE(s.get_string_setting("meeting_brief_version").has_value());
  EXPECT_FALSE(s.get_string_setting("dm_page_reparse_version").has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MeetingBrief, AFailedMessageStoresNothingAndTheNextPassTriesAgain) {
  due("m1", "Pilot review", kHour);
  server.enqueue_for("meeting_brief", Reply::json(400, R"({"error":{"message":"down"}})"));
  auto first = pass();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("could not write the message: ")) << first.error();
  EXPECT_FALSE(briefed("m1"));
  EXPECT_FALSE(s.get_string_setting("meeting_briefs_told").has_value());
  reply("meeting_brief", "ok");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(briefed("m1"));
  // The repairs ran once and raised their versions.
  EXPECT_EQ(s.get_int_setting("meeting_brief_version", 0), 11);
  EXPECT_EQ(s.get_int_setting("dm_page_reparse_version", 0), 1);
  EXPECT_EQ(s.get_int_setting("meeting_prep_version", 0), 6);
}

TEST_F(MeetingBrief, QueuedChatPagesEndThePassAndTheBriefComesNext) {
  const auto page = [&](int64_t ago, const std::string& content) {
    clock.set_now_ms(kNow - ago);
    auto [again, id] = storage::insert_event(s, "Chromium", std::nullopt, std::nullopt, "ax", content, content,
                                             static_cast<int64_t>(content.size()), 0, 0, 0.5);
    clock.set_now_ms(kNow);
    return id;
  };
  const int64_t recent = page(kDay, "URL: https://x.com/messages/1-2\nhello");
  page(15 * kDay, "URL: https://x.com/messages/3-4\nold");
  due("m1", "Pilot review", kHour);
  reply("meeting_brief", "Brief.");
  {
    vlog::Capture log;
    ASSERT_TRUE(pass());
    EXPECT_NE(log.text().find("[meeting-brief] 1 chat page capture(s) queued to be parsed again"), std::string::npos);
  }
  EXPECT_FALSE(briefed("m1"));
  EXPECT_EQ(one("SELECT kind, payload FROM jobs"), fmt::format("structure_event|{{\"event_id\":{}}}", recent));
  ASSERT_TRUE(pass());
  EXPECT_TRUE(briefed("m1"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM jobs"), "1");
}

// ---- The material, the chat and the announcements ----

TEST_F(MeetingBrief, TheBriefIsWrittenFromItsMaterialIntoANewChatAndAnnounced) {
  const json found = {{"people", {{{"name", "Ann Lee"}, {"email", "ann@acme.io"}, {"role", "Founder"}}}},
                      {"company", {{"name", "Acme"}, {"what_it_does", "Live web data"}}}};
  auto loop = due("m1", "Call about the pilot", 2 * kHour, "source_snippet = 'Booked via https://meet.google.com/abc-defg-hij'",
                  found);
  web_answer("  Ann Lee runs Acme.  ", "https://acme.example/");
  reply("meeting_brief", "  You have a call with Ann Lee tomorrow.  ");
  // Unreadable maps count as empty.
  s.set_string_setting("meeting_briefs_told", "{oops");
  s.set_string_setting("meeting_brief_chats", "[1]");
  vlog::Capture log;
  ASSERT_TRUE(pass());

  // The research named the person: the loop now carries her, and her
  // address is recorded.
  auto now_loop = *storage::get_task(s, "m1");
  EXPECT_EQ(now_loop.contact.value_or(""), "Ann Lee");
  bool identity = false;
  for (auto& i : storage::person_identities(s, storage::find_person_by_name(s, "Ann Lee").value_or("name:ann lee")))
    identity = identity || (i.value == "ann@acme.io" && i.source == "research");
  EXPECT_TRUE(identity);

  const int64_t start = kNow + 2 * kHour;
  const std::string dossier =
      person_dossier::render(person_dossier::build(s, now_loop, {"Ann Lee", std::nullopt}, kNow));
  const std::string expected =
      "READER: Sam\nMEETING: Call about the pilot\nWHEN: tomorrow at 12:13 AM\n"
      "\nRESEARCH (what Nimbo found out before writing, every fact with its source; this leads):\n" +
      prep_research::render(found).text + "\n\nWHO THE READER IS:\n" +
      text::first_chars(meeting_brief::reader_context(s, kNow), 1200) +
      "\nLINK: https://meet.google.com/abc-defg-hij\n\n" + dossier +
      "WEB RESEARCH:\nAnn Lee runs Acme.\nSources: https://acme.example/\n"
      "\nWHERE THE MEETING CAME FROM:\nBooked via https://meet.google.com/abc-defg-hij\n";
  ASSERT_EQ(user_texts("meeting_brief").size(), 1u);
  // The gateway scrubs addresses on the way out.
  EXPECT_EQ(user_texts("meeting_brief")[0], scrub::scrub_outgoing(expected));
  EXPECT_EQ(texts("meeting_brief", "system")[0], meeting_brief::kBriefPrompt);
  auto kept = storage::person_research(s, "name:ann lee");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->summary, "Ann Lee runs Acme.");
  EXPECT_EQ(kept->researched_at, kNow);

  // A new chat titled for the person holds the message; the brief is kept
  // unseen with it, and the ready item points to it.
  auto chat = storage::newest_session_titled(s, "12:13 AM with Ann Lee");
  ASSERT_TRUE(chat);
  auto turns = storage::get_session_turns(s, *chat);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].speaker, "nimbo");
  EXPECT_EQ(turns[0].text, "You have a call with Ann Lee tomorrow.");
  auto brief = storage::meeting_brief_kept(s, "m1");
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->message, "You have a call with Ann Lee tomorrow.");
  EXPECT_EQ(brief->chat_id.value_or(""), *chat);
  EXPECT_FALSE(brief->seen_at);
  EXPECT_EQ(offers, std::vector<std::string>{fmt::format("m1|Ann Lee|{}|{}", start, *chat)});
  EXPECT_EQ(json::parse(*s.get_string_setting("meeting_briefs_told")), (json{{"m1", kNow}}));
  EXPECT_EQ(json::parse(*s.get_string_setting("meeting_brief_chats")), (json{{"m1", *chat}}));
  EXPECT_EQ(count("chats-changed"), 1);
  EXPECT_EQ(count("meeting-briefs-changed"), 1);
  EXPECT_EQ(count("notch-notify"), 1);
  EXPECT_NE(log.text().find(fmt::format("[meeting-brief] brief written into a new chat {}", *chat)),
            std::string::npos);
  EXPECT_NE(log.text().find("[meeting-brief] told about \""), std::string::npos);
  EXPECT_NE(log.text().find(" (1 people looked up)"), std::string::npos) << log.text();

  // Briefed once while the brief exists.
  ASSERT_TRUE(pass());
  EXPECT_EQ(user_texts("meeting_brief").size(), 1u);

  // Written again after the brief was dropped: into the same chat, with no
  // second offer.
  storage::delete_meeting_brief(s, "m1");
  web_answer("Ann Lee runs Acme.", "https://acme.example/");  // research of before the cutoff is never reused
  reply("meeting_brief", "Again.");
  clock.advance_ms(kMinute);
  {
    vlog::Capture again;
    ASSERT_TRUE(pass());
    EXPECT_NE(again.text().find(fmt::format("brief written into its existing chat {}", *chat)), std::string::npos);
  }
  EXPECT_EQ(storage::get_session_turns(s, *chat).size(), 2u);
  EXPECT_EQ(offers.size(), 1u);
}

TEST_F(MeetingBrief, OnlyTheFirstThreeAttendeesAreLookedUp) {
  storage::google::GcalEvent e;
  e.id = "primary|ev1";
  e.calendar_id = "primary";
  e.title = "Planning";
  e.start_ms = kNow + kHour;
  e.end_ms = kNow + 2 * kHour;
  e.attendees =
      "Ada One <ada@acme.io> (accepted)\nBo Two <bo@gmail.com> (accepted)\nCy Three <cy@acme.io> (accepted)\n"
      "Dee Four <dee@acme.io> (accepted)\n";
  storage::upsert_gcal_event(s, e);
  auto upcoming = storage::upcoming_meeting_tasks(s);
  ASSERT_EQ(upcoming.size(), 1u);
  const std::string id = upcoming[0].task.id;
  s.set_string_setting("meeting_bookings_judged_v4", json::array({id}).dump());
  storage::save_person_research(s, "meeting3:" + id, "meeting", std::nullopt, "{}", {}, kNow);
  for (int i = 0; i < 3; ++i)
    server.enqueue_for("meeting_research", Reply::json(400, R"({"error":{"message":"down"}})"));
  reply("meeting_brief", "Brief.");
  ASSERT_TRUE(pass());
  ASSERT_EQ(user_texts("meeting_brief").size(), 1u);
  const std::string material = user_texts("meeting_brief")[0];
  for (const char* name : {"PERSON: Ada One", "PERSON: Bo Two", "PERSON: Cy Three"})
    EXPECT_NE(material.find(name), std::string::npos) << name;
  EXPECT_EQ(material.find("Dee Four"), std::string::npos);
  EXPECT_EQ(requests_for("meeting_research"), 3);
  EXPECT_TRUE(briefed(id));
}

TEST_F(MeetingBrief, AFailedWebSearchLeavesThePersonWithoutResearch) {
  due("m1", "Call with Ann Lee", kHour, "contact = 'Ann Lee'");
  server.enqueue_for("meeting_research", Reply::json(400, R"({"error":{"message":"down"}})"));
  reply("meeting_brief", "Brief.");
  vlog::Capture log;
  ASSERT_TRUE(pass());
  ASSERT_EQ(user_texts("meeting_brief").size(), 1u);
  EXPECT_NE(user_texts("meeting_brief")[0].find("WEB RESEARCH:\n(none found)\n"), std::string::npos);
  EXPECT_NE(log.text().find("[meeting-brief] web search for "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find(" (0 people looked up)"), std::string::npos);
  EXPECT_FALSE(storage::person_research(s, "name:ann lee"));
}

TEST_F(MeetingBrief, AttendeeResearchIsReusedOnlyAfterTheCutoffAndForThirtyDays) {
  const int64_t now = kReuseCutoff + 40 * kDay;
  clock.set_now_ms(now);
  struct Row {
    std::string what;
    int64_t researched_at;
    bool reused;
  };
  const std::vector<Row> rows = {
      {"made just before the cutoff", kReuseCutoff - 1, false},
      {"made after the cutoff, 29 days old", now - 29 * kDay, true},
      {"30 days old", now - 30 * kDay, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = fmt::format("m{}", ++n);
    const std::string name = fmt::format("Person {}", n);
    const std::string key = "name:" + text::to_lower(name);
    storage::save_person_research(s, key, name, std::nullopt, "Stored summary " + id, {}, row.researched_at);
    due(id, "Call " + id, kHour, fmt::format("contact = '{}'", name));
    if (!row.reused) web_answer("Fresh summary " + id, "https://fresh.example/");
    reply("meeting_brief", "Brief.");
    ASSERT_TRUE(pass()) << row.what;
    const std::string material = user_texts("meeting_brief").back();
    EXPECT_EQ(material.find("WEB RESEARCH:\nStored summary " + id + "\n") != std::string::npos, row.reused)
        << row.what;
    EXPECT_EQ(storage::person_research(s, key)->researched_at, row.reused ? row.researched_at : now) << row.what;
    storage::update_task_status(s, id, "dismissed");
  }
}

// ---- Moved and duplicate meetings ----

// Two loops for one meeting, as two mails or a mail and a capture make
// them: the pass keeps the older one before it briefs anything.
TEST_F(MeetingBrief, DuplicateLoopsOfOneMeetingAreMergedByThePass) {
  due("first", "Call with Alice", 20 * kHour, fmt::format("contact = 'Alice', created_at = {}", kNow - 2 * kHour));
  due("again", "Call with Alice", 20 * kHour + 15 * kMinute,
      fmt::format("contact = 'Alice', created_at = {}", kNow - kHour));
  // Someone else at nearly the same time is another meeting.
  due("bob", "Call with Bob", 20 * kHour + 5 * kMinute, fmt::format("contact = 'Bob', created_at = {}", kNow - kHour));
  {
    vlog::Capture log;
    ASSERT_TRUE(pass());
    EXPECT_NE(log.text().find("[mail] duplicate meeting dismissed: "), std::string::npos) << log.text();
  }
  EXPECT_EQ(status("first"), "open");
  EXPECT_EQ(status("again"), "dismissed");
  EXPECT_EQ(status("bob"), "open");
  EXPECT_EQ(count("tasks-changed"), 1);
  // Nothing is left to merge: the windows hear nothing more.
  ASSERT_TRUE(pass());
  EXPECT_EQ(count("tasks-changed"), 1);
}

// A meeting with Alice two hours ago that moved: the time it moved to
// comes back when it was dismissed, and the time it left is dismissed.
TEST_F(MeetingBrief, AMovedMeetingKeepsOnlyItsNewTime) {
  struct Case {
    const char* what;
    int64_t later_ahead;    // the other loop's time, from now
    const char* later_status;
    int64_t later_made_ago;
    const char* later_with;
    const char* want_later;
    const char* want_earlier;
  };
  const int64_t past = -2 * kHour;
  const Case cases[] = {
      {"moved to tomorrow, new time dismissed", 20 * kHour, "dismissed", kDay, "Alice", "open", "dismissed"},
      {"moved to tomorrow, new time open", 20 * kHour, "open", kDay, "Alice", "open", "dismissed"},
      {"moved by six days and three hours", past + 6 * kDay + 3 * kHour, "dismissed", kDay, "Alice", "open",
       "dismissed"},
      // Comes back, but a time that far away is not left behind by a move.
      {"moved by over two weeks", past + 15 * kDay + 3 * kHour, "dismissed", kDay, "Alice", "open", "open"},
      {"a week on to the minute is the next of a series", past + 7 * kDay, "dismissed", kDay, "Alice", "dismissed",
       "open"},
      {"the next of a series, open", past + 7 * kDay, "open", kDay, "Alice", "open", "open"},
      {"dismissed, but made more than three days ago", 20 * kHour, "dismissed", 4 * kDay, "Alice", "dismissed",
       "open"},
      {"another person", 20 * kHour, "dismissed", kDay, "Bob", "dismissed", "open"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM tasks");
    const std::string earlier = fmt::format("earlier{}", ++n), later = fmt::format("later{}", n);
    due(earlier, "Call with Alice", past, fmt::format("contact = 'Alice', created_at = {}", kNow - 2 * kDay));
    due(later, fmt::format("Call with {}", c.later_with), c.later_ahead,
        fmt::format("contact = '{}', status = '{}', created_at = {}", c.later_with, c.later_status,
                    kNow - c.later_made_ago));
    const int64_t told = count("tasks-changed");
    vlog::Capture log;
    ASSERT_TRUE(pass());
    EXPECT_EQ(status(later), c.want_later);
    EXPECT_EQ(status(earlier), c.want_earlier);
    const bool restored = std::string_view(c.later_status) != c.want_later;
    const bool moved_away = std::string_view(c.want_earlier) == "dismissed";
    EXPECT_EQ(log.text().find("[mail] a moved meeting's new time restored") != std::string::npos, restored);
    EXPECT_EQ(log.text().find("[mail] earlier time of a moved meeting dismissed") != std::string::npos, moved_away);
    EXPECT_EQ(count("tasks-changed") - told, restored || moved_away ? 1 : 0);
  }
}

// ---- Booking judgement ----

class Bookings : public MeetingBrief {
 protected:
  storage::Task booking(const std::string& id, const std::string& description, const std::string& extra = "") {
    // Each later booking starts a minute later, so their order is known.
    return due(id, description, 3 * kHour + kMinute * ++made, extra, json::object(), true);
  }
  int made = 0;
  std::vector<std::string> judged() {
    return json::parse(s.get_string_setting("meeting_bookings_judged_v4").value_or("[]")).get<std::vector<std::string>>();
  }
};

TEST_F(Bookings, EachReplyChangesItsLoopByItsRules) {
  struct Row {
    std::string what;
    std::string reply;
    bool changed;
    std::string contact, kind, status;
    bool has_start;
    std::string identity;  // "" when none is recorded
  };
  const std::vector<Row> rows = {
      {"with Null names nobody", R"({"kind":"call","with":"Null","status":"on"})", false, "Calendly", "meeting",
       "open", true, ""},
      {"moved and an event", R"({"kind":"event","with":"Ann","status":"moved"})", true, "Calendly", "event", "open",
       false, ""},
      {"cancelled, the kind not looked at", R"({"kind":"event","status":"cancelled"})", true, "Calendly", "meeting",
       "dismissed", true, ""},
      {"an e-mail without @ records nothing", R"({"with":" Ann Lee ","email":"nobody"})", true, "Ann Lee",
       "meeting", "open", true, ""},
      {"a reply that is not JSON", "sorry, no", false, "Calendly", "meeting", "open", true, ""},
      {"a named person with an address", R"({"with":"Ann Lee","email":" Ann@Acme.IO "})", true, "Ann Lee",
       "meeting", "open", true, "ann@acme.io"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = fmt::format("b{}", ++n);
    booking(id, "Meeting: Pilot review via Calendly " + id, "contact = 'Calendly'");
    storage::save_meeting_brief(s, id, "old brief", std::nullopt, kNow);
    reply("booking_kind", row.reply);
    vlog::Capture log;
    EXPECT_EQ(meeting_brief::judge_bookings(s, kNow), row.changed) << row.what;
    auto loop = *storage::get_task(s, id);
    EXPECT_EQ(loop.contact.value_or(""), row.contact) << row.what;
    EXPECT_EQ(loop.kind, row.kind) << row.what;
    EXPECT_EQ(loop.status, row.status) << row.what;
    EXPECT_EQ(loop.deadline_ts.has_value(), row.has_start) << row.what;
    if (!row.has_start) { EXPECT_EQ(loop.deadline_label.value_or(""), "moved, new date not given"); }
    // Naming the loop's contact may make a person of the name.
    auto identities =
        storage::person_identities(s, storage::find_person_by_name(s, "Ann Lee").value_or("name:ann lee"));
    std::string recorded;
    for (auto& i : identities)
      if (i.source == "mail") recorded = i.value;
    EXPECT_EQ(recorded, row.identity) << row.what;
    // Naming the person drops the old brief so that a new one names them.
    EXPECT_EQ(storage::meeting_brief_kept(s, id).has_value(), row.contact != "Ann Lee") << row.what;
    EXPECT_EQ(judged().back(), id) << row.what;
    storage::update_task_status(s, id, "dismissed");
  }
}

TEST_F(Bookings, ThreeCandidatesAPassOnlyBookingsWithoutAPersonOrLink) {
  booking("c1", "Meeting: Intro via Calendly", "contact = 'Calendly'");
  booking("c2", "Meeting: Demo with Acme");
  booking("named", "Meeting: Chat", "contact = 'Ann Lee'");
  booking("linked", "Meeting: Sync https://meet.google.com/abc-defg-hij");
  booking("c3", "Meeting: Coffee");
  booking("c4", "Meeting: Review");
  for (int i = 0; i < 3; ++i) reply("booking_kind", "{}");
  EXPECT_FALSE(meeting_brief::judge_bookings(s, kNow));
  EXPECT_EQ(judged(), (std::vector<std::string>{"c1", "c2", "c3"}));
  server.enqueue_for("booking_kind", Reply::json(400, R"({"error":{"message":"bad"}})"));
  EXPECT_FALSE(meeting_brief::judge_bookings(s, kNow));
  EXPECT_EQ(judged(), (std::vector<std::string>{"c1", "c2", "c3"})) << "a failed call leaves the loop unjudged";
  reply("booking_kind", "{}");
  EXPECT_FALSE(meeting_brief::judge_bookings(s, kNow));
  EXPECT_EQ(judged(), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
  exec("DELETE FROM tasks WHERE id = 'c2'");
  EXPECT_FALSE(meeting_brief::judge_bookings(s, kNow));
  EXPECT_EQ(judged(), (std::vector<std::string>{"c1", "c3", "c4"}));
  EXPECT_EQ(user_texts("booking_kind").size(), 5u);
}

TEST_F(Bookings, TheModelReadsTheBookingItsThreadAndTheRuleLine) {
  booking("b1", "Meeting: Pilot review with Acme", "source_snippet = 'Invitee: Ann Lee'");
  chat("Mail", "Re: Pilot review with Acme", {{"Ann Lee", "See you then"}, {"", "Great"}});
  reply("booking_kind", "{}");
  meeting_brief::judge_bookings(s, kNow);
  ASSERT_EQ(user_texts("booking_kind").size(), 1u);
  EXPECT_EQ(user_texts("booking_kind")[0],
            "Title: Meeting: Pilot review with Acme\n\nFrom the booking:\nInvitee: Ann Lee\n\n"
            "The email thread with this title (2 messages, newest first):\n"
            "[14 Nov] Sam: Great\n[14 Nov] Ann Lee: See you then\n\n"
            "The same thread as it was read on screen (0 captures, newest first):\n(none)");
  EXPECT_EQ(texts("booking_kind", "system")[0],
            std::string(meeting_brief::kBookingPrompt) + "\n\n" +
                "Never write an em dash or an en dash in anything you produce: use a comma, a colon or a full stop "
                "instead. Words you copy from the text as a quote keep their exact characters.");

  booking("b2", "Meeting: Long booking", "source_snippet = '" + std::string(12'000, 'y') + "'");
  reply("booking_kind", "{}");
  meeting_brief::judge_bookings(s, kNow);
  const std::string cut = user_texts("booking_kind").back();
  EXPECT_EQ(text::char_count(cut), 10'000u);
  EXPECT_TRUE(cut.starts_with("Title: Meeting: Long booking\n\nFrom the booking:\nyyy"));
}

// ---- Research ahead ----

TEST_F(MeetingBrief, ResearchAheadSaysOnceAnHourThatNothingIsLeft) {
  // The quiet line's time is process-wide and never reset: these instants
  // lie beyond any other test's clock and beyond this test's own earlier
  // runs (when repeated), so the first call here always prints.
  static int64_t run = 0;
  const int64_t later = kNow + 3650 * kDay + 30 * kDay * run++;
  clock.set_now_ms(later);
  vlog::Capture log;
  prep_research::research_ahead(app, s, vectors, later);
  prep_research::research_ahead(app, s, vectors, later + kHour - 1);
  prep_research::research_ahead(app, s, vectors, later + kHour);
  const std::string line =
      "[prep-research] nothing to research ahead (0 meeting(s) checked: bookings in the next 7 days, calendar in the "
      "next 2, all current)";
  size_t first = log.text().find(line);
  ASSERT_NE(first, std::string::npos) << log.text();
  size_t second = log.text().find(line, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(log.text().find(line, second + 1), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MeetingBrief, ResearchAheadPicksTheNearestMeetingNotCurrent) {
  due("current", "Current call", kHour);
  add("far", "Far call", fmt::format("kind = 'meeting', deadline_ts = {}", kNow + 3 * kDay));
  add("near", "Near call", fmt::format("kind = 'meeting', deadline_ts = {}", kNow + 2 * kDay));
  add("week", "Beyond the week", fmt::format("kind = 'meeting', deadline_ts = {}", kNow + 8 * kDay));
  // Research whose summary is not JSON counts as none.
  storage::save_person_research(s, "meeting3:near", "meeting", std::nullopt, "not json", {}, kNow);
  for (int i = 0; i < 2; ++i)
    server.enqueue_for("prep_research_plan", Reply::json(400, R"({"error":{"message":"down"}})"));
  vlog::Capture log;
  prep_research::research_ahead(app, s, vectors, kNow);
  // The plan of "near" was asked for and failed: nothing printed, nothing
  // rebuilt, and the next call picks it again.
  const auto first = user_texts("prep_research_plan");
  prep_research::research_ahead(app, s, vectors, kNow);
  const auto plans = user_texts("prep_research_plan");
  ASSERT_FALSE(first.empty());
  EXPECT_GT(plans.size(), first.size());
  for (const auto& plan : plans) EXPECT_NE(plan.find("Near call"), std::string::npos) << plan;
  EXPECT_EQ(log.text().find("researched ahead"), std::string::npos);
  EXPECT_EQ(log.text().find("nothing to research ahead"), std::string::npos);
  EXPECT_EQ(count("meeting-prep-changed"), 0);
}

TEST_F(MeetingBrief, ResearchAheadTakesTheLoopStoresMeetingFirstAtTheSameStart) {
  storage::google::GcalEvent e;
  e.id = "primary|ev1";
  e.calendar_id = "primary";
  e.title = "Calendar planning";
  e.start_ms = kNow + 5 * kHour;
  e.end_ms = kNow + 6 * kHour;
  e.attendees = "Ada One <ada@acme.io> (accepted)\n";
  storage::upsert_gcal_event(s, e);
  add("booked", "Booked planning", fmt::format("kind = 'meeting', deadline_ts = {}", kNow + 5 * kHour));
  ASSERT_EQ(storage::upcoming_meeting_tasks(s).size(), 2u);
  server.enqueue_for("prep_research_plan", Reply::json(400, R"({"error":{"message":"down"}})"));
  prep_research::research_ahead(app, s, vectors, kNow);
  const auto plans = user_texts("prep_research_plan");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_NE(plans[0].find("Booked planning"), std::string::npos) << plans[0];
}

}  // namespace
