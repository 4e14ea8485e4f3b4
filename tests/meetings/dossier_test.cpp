// The people of a meeting and their dossiers over a real store: attendees,
// identities found on screens, where the user connected, the text of a
// dossier and the context blocks about the reader and a call.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "meetings/dossier.h"
#include "memory/vector_store.h"
#include "storage/google/google.h"
#include "storage/research/research.h"
#include "tests/storage/conversations_fixture.h"

namespace {

using storage_test::ConversationStore;

// The store's clock stands at kT0: Tuesday 14 November 2023, 22:13:20 UTC.
class Dossier : public ConversationStore {
 protected:
  Dossier() {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  storage::Task loop(std::string description = "Call with Ada", std::optional<std::string> contact = "Ada Lovelace") {
    storage::Task t;
    t.id = "t1";
    t.description = std::move(description);
    t.contact = std::move(contact);
    t.created_at = kT0;
    t.kind = "meeting";
    t.status = "open";
    return t;
  }
  person_dossier::Dossier build(std::string name, std::optional<std::string> email = std::nullopt,
                                const storage::Task* t = nullptr) {
    const storage::Task fallback = loop();
    return person_dossier::build(s, t ? *t : fallback, {std::move(name), std::move(email)}, kT0);
  }
  void person(const std::string& id, const std::string& name) {
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', 'person', 1)", id,
                     name));
  }
  void booking(const std::string& uri, const std::string& invitee, std::optional<std::string> email, int64_t start,
               std::vector<std::pair<std::string, std::string>> answers = {}) {
    storage::CalendlyBooking b;
    b.uri = uri;
    b.invitee = invitee;
    b.email = std::move(email);
    b.event_name = "30 Minute Meeting";
    b.start_ts = start;
    b.answers = std::move(answers);
    b.status = "active";
    storage::save_calendly_booking(s, b, kT0);
  }
  std::vector<std::string> identities(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& i : storage::person_identities(s, key)) out.push_back(i.kind + "=" + i.value + "@" + i.source);
    return out;
  }
  void tasks_loop(const std::string& id, const std::string& description, std::optional<int64_t> deadline,
                  int64_t created_at, std::optional<std::string> contact) {
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at, deadline_ts, contact) VALUES ('{}', '{}', 'Slack', 's', 'high', {}, {}, {}, {})",
                     id, description, created_at, created_at, deadline ? std::to_string(*deadline) : "NULL",
                     contact ? "'" + *contact + "'" : "NULL"));
  }
  static storage::ConversationLine line(std::string direction, std::optional<std::string> sender, std::string text,
                                        int64_t ts) {
    return {"c", "Slack", "Ada Lovelace", std::move(direction), std::move(sender), std::move(text), ts};
  }
};

TEST_F(Dossier, AttendeesComeFromTheCalendarWithoutTheUser) {
  exec("INSERT INTO settings (key, value) VALUES ('user_name', '  Grace Hopper ')");
  storage::google::GcalEvent e;
  e.id = "primary|ev1";
  e.calendar_id = "primary";
  e.title = "Planning";
  e.start_ms = kT0 + kHour;
  e.end_ms = kT0 + 2 * kHour;
  e.attendees =
      "GRACE HOPPER <grace@navy.mil> (accepted)\n"  // the user, in other letter case
      "Ada Lovelace <Ada@Acme.io> (accepted)\n"
      "Bo Diddley (needsAction)\n"
      "Cy Young <cy@ex.io> (declined)\n"
      "Room 1 <r1@resource.calendar.google.com>\n";
  storage::upsert_gcal_event(s, e);
  // Bo's address: a captured booking screen wins over a booking.
  add("Chromium", "Invitee: Bo Diddley\nInvitee Email: bo@screen.io\n");
  booking("u1", "Bo Diddley", "bo@booked.io", kT0);
  booking("u2", "Dee Dee", "dee@booked.io", kT0);

  storage::Task t = loop("Planning", "Someone Else");
  t.id = "gcal:primary|ev1";
  auto got = meeting_brief::attendees_for(s, t);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "Ada Lovelace");
  EXPECT_EQ(got[0].email, "ada@acme.io");
  EXPECT_EQ(got[1].name, "Bo Diddley");
  EXPECT_EQ(got[1].email, "bo@screen.io");

  struct Case {
    const char* id;
    std::optional<std::string> contact;
    std::vector<std::pair<std::string, std::optional<std::string>>> want;
  } cases[] = {
      {"t9", "  Dee Dee ", {{"Dee Dee", "dee@booked.io"}}},  // the contact, its address from the bookings
      {"t9", "grace hopper", {}},                            // the contact is the user
      {"t9", "   ", {}},
      {"t9", std::nullopt, {}},
      {"gcal:primary|missing", "Zed", {{"Zed", std::nullopt}}},
  };
  for (const auto& c : cases) {
    storage::Task other = loop("x", c.contact);
    other.id = c.id;
    std::vector<std::pair<std::string, std::optional<std::string>>> names;
    for (const auto& a : meeting_brief::attendees_for(s, other)) names.emplace_back(a.name, a.email);
    EXPECT_EQ(names, c.want) << c.contact.value_or("(none)");
  }
}

TEST_F(Dossier, AnUnknownNameIsKeyedByNameAndItsIdentitiesAreFoundAgain) {
  add_at(kT0 - kDay, "Chromium", "URL: https://x.com/ada_l\nAda Lovelace\n@Ada_L\nMathematician");
  auto first = build("  Ada Lovelace ", "Ada@Acme.IO");
  EXPECT_EQ(first.name, "Ada Lovelace");
  EXPECT_EQ(first.key, "name:ada lovelace");
  EXPECT_EQ(first.x_handle, "ada_l");
  EXPECT_EQ(first.company_domain, "acme.io");
  EXPECT_EQ(identities("name:ada lovelace"),
            (std::vector<std::string>{"email=ada@acme.io@booking", "x=ada_l@screen"}));

  // The screen is gone; the next build reads what was recorded.
  exec("DELETE FROM events");
  auto again = build("Ada Lovelace");
  EXPECT_EQ(again.x_handle, "ada_l");
  EXPECT_TRUE(again.seen_on_x);
  EXPECT_EQ(again.company_domain, "acme.io");  // from the recorded address

  // A known person is keyed by their id.
  person("p-bo", "Bo Diddley");
  EXPECT_EQ(build("Bo Diddley").key, "p-bo");
}

TEST_F(Dossier, OnlyACompanyAddressNamesADomain) {
  struct Case {
    const char* email;
    std::optional<std::string> domain;
  } cases[] = {
      {"ada@gmail.com", std::nullopt},    {"ada@GoogleMail.com", std::nullopt}, {"ada@yahoo.com", std::nullopt},
      {"ada@outlook.com", std::nullopt},  {"ada@hotmail.com", std::nullopt},    {"ada@live.com", std::nullopt},
      {"ada@aol.com", std::nullopt},      {"ada@icloud.com", std::nullopt},     {"ada@me.com", std::nullopt},
      {"ada@proton.me", std::nullopt},    {"ada@protonmail.com", std::nullopt}, {"ada@Acme.IO", "acme.io"},
      {"ada@mail.gmail.com.evil.io", "mail.gmail.com.evil.io"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_brief::company_domain(c.email), c.domain) << c.email;
    person_dossier::Dossier d;
    d.name = "Ada";
    d.company_domain = c.domain;
    const std::string text = person_dossier::render(d);
    if (c.domain) {
      EXPECT_NE(text.find(fmt::format("KNOWN AS: email at {0} (their company's site is most likely {0})\n", *c.domain)),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("KNOWN AS"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(meeting_brief::company_domain("no-at-sign"), std::nullopt);
}

TEST_F(Dossier, AnXHandleStandsRightAfterTheName) {
  struct Case {
    const char* page;
    std::optional<std::string> handle;
    const char* known_as;
  } cases[] = {
      {"URL: https://x.com/x\nAda Lovelace @ada_l posts", "ada_l", "X @ada_l (profile x.com/ada_l)"},
      {"URL: https://www.www.twitter.com/x\nAda Lovelace Verified account\n@AdaL", "adal",
       "X @adal (profile x.com/adal)"},
      {"URL: x.com/ada\nAda Lovelace @ab", "ab", "X @ab (profile x.com/ab)"},
      {"URL: https://x.com/x\nAda Lovelace @a", std::nullopt, "on X (handle not seen)"},
      {"URL: https://x.com/x\nAda Lovelace @abcdefghijklmnop", std::nullopt, "on X (handle not seen)"},
      {"URL: https://x.com/x\nAda Lovelace follows @ada_l", std::nullopt, "on X (handle not seen)"},
      {"URL: https://x.com/x\nAda Lovelace and nothing else", std::nullopt, "on X (handle not seen)"},
      {"URL: https://example.com/x\nAda Lovelace @ada_l", std::nullopt, nullptr},
      {"URL: https://notx.com/x\nAda Lovelace @ada_l", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM person_identities");
    exec("DELETE FROM events");
    add("Chromium", c.page);
    auto d = build("Ada Lovelace");
    EXPECT_EQ(d.x_handle, c.handle) << c.page;
    const std::string text = person_dossier::render(d);
    if (c.known_as) {
      EXPECT_NE(text.find(std::string("KNOWN AS: ") + c.known_as + "\n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("KNOWN AS"), std::string::npos) << c.page << "\n" << text;
    }
  }
}

TEST_F(Dossier, ALinkedInProfileNearTheNameIsRecorded) {
  add("Chromium", "URL: https://www.linkedin.com/in/Ada-Lovelace-1815/\nAda Lovelace\nAnalyst at Engines");
  add("Chromium", "Ada Lovelace met someone at linkedin.com/in/ab");  // a slug too short
  auto d = build("Ada Lovelace");
  EXPECT_EQ(d.linkedin, "linkedin.com/in/ada-lovelace-1815");
  EXPECT_FALSE(d.seen_on_x);
  EXPECT_EQ(identities("name:ada lovelace"), (std::vector<std::string>{"linkedin=linkedin.com/in/ada-lovelace-1815@screen"}));
  EXPECT_NE(person_dossier::render(d).find("KNOWN AS: LinkedIn linkedin.com/in/ada-lovelace-1815\n"), std::string::npos);
}

TEST_F(Dossier, ScreensAndPastMeetingsAreQuoted) {
  std::string long_text = std::string(200, 'x') + " Ada Lovelace\nsaid the engine works " + std::string(400, 'y');
  add_at(kT0 - kDay, "Chromium", long_text);
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, participants, summary) VALUES "
                   "('n1', 'Zoom', {}, 'Ada Lovelace\nGrace', 'We planned the engine.'), "
                   "('n2', 'Zoom', {}, 'Ada Lovelace', '   '), "
                   "('n3', 'Zoom', {}, 'Someone', 'Other call')",
                   kT0 - 2 * kDay, kT0 - kDay, kT0 - kDay));
  auto d = build("Ada Lovelace");
  ASSERT_EQ(d.screens.size(), 1u);
  // 120 characters before the name, 320 in all, line feeds as blanks.
  EXPECT_EQ(d.screens[0], "- (13 Nov, Chromium) ..." + std::string(119, 'x') +
                              " Ada Lovelace said the engine works " + std::string(165, 'y') + "...");
  EXPECT_EQ(d.past_meetings, (std::vector<std::string>{"- 12 Nov 10:13 PM: We planned the engine."}));
}

// Letters that lower-case to more than one character before the name must
// not shift where the quote is cut.
TEST_F(Dossier, AMatchInAnyLetterCaseCutsTheOriginalText) {
  add_at(kT0, "Chromium", std::string(130, 'I') + "İİİ ÉLISE DURAND said hi " + std::string(300, 'z'));
  auto d = build("Élise Durand");
  ASSERT_EQ(d.screens.size(), 1u);
  // 120 characters before the name (116 "I" and "İİİ "), 320 in all.
  EXPECT_EQ(d.screens[0], "- (14 Nov, Chromium) ..." + std::string(116, 'I') + "İİİ ÉLISE DURAND said hi " +
                              std::string(179, 'z') + "...");
}

TEST_F(Dossier, WhereTheUserConnected) {
  auto dm = thread("Slack", "Ada Lovelace", kT0 - 10 * kDay);
  put(dm, in("Ada", "old chat", kT0 - 10 * kDay));
  auto group = thread("Slack", "Engine team", kT0 - kDay);
  exec(fmt::format("UPDATE conversations SET is_group = 1 WHERE id = '{}'", group));
  put(group, out("join https://meet.google.com/abc-defg-hij", kT0 - kHour));
  auto wa = thread("WhatsApp", "Ada Lovelace", kT0 - 3 * kDay);
  put(wa, out("here is my link calendly.com/me/30min", kT0 - 3 * kDay));
  put(wa, in("Ada", "booked it", kT0 - 3 * kDay + 1));
  auto late = thread("Signal", "Ada Lovelace", kT0 + 2 * kHour);
  put(late, in("Ada", "after the call", kT0 + 2 * kHour));
  exec(fmt::format("UPDATE conversations SET last_message_at = ts FROM (SELECT conversation_id AS cid, MAX(ts_utc) "
                   "AS ts FROM messages GROUP BY conversation_id) WHERE id = cid"));

  const storage::Task call = loop("Call https://meet.google.com/abc-defg-hij");
  // The link was shared in a group: the booking link decides.
  auto d = build("Ada Lovelace", std::nullopt, &call);
  ASSERT_TRUE(d.connection);
  EXPECT_EQ(d.connection->how, "where you sent your booking link");
  EXPECT_EQ(d.connection->app_name, "WhatsApp");
  ASSERT_EQ(d.connection->lines.size(), 2u);
  EXPECT_EQ(d.connection->lines[0].text, "here is my link calendly.com/me/30min");  // oldest first
  // Chats: no group, the most recently active first.
  ASSERT_EQ(d.chats.size(), 3u);
  EXPECT_EQ(d.chats[0].conversation.app_name, "Signal");
  EXPECT_EQ(d.chats[1].conversation.app_name, "WhatsApp");
  EXPECT_EQ(d.chats[2].conversation.app_name, "Slack");
  const std::string text = person_dossier::render(d);
  EXPECT_NE(text.find("WHERE YOU CONNECTED (where you sent your booking link: Ada Lovelace on WhatsApp):\n"),
            std::string::npos);
  EXPECT_EQ(text.find("OTHER CHAT WITH THEM (WhatsApp)"), std::string::npos) << text;
  EXPECT_NE(text.find("OTHER CHAT WITH THEM (Signal):\n- (15 Nov 12:13 AM) Them: after the call\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("OTHER CHAT WITH THEM (Slack):\n"), std::string::npos);

  // Sent in a one-to-one chat, the link decides.
  exec(fmt::format("UPDATE conversations SET is_group = 0 WHERE id = '{}'", group));
  d = build("Ada Lovelace", std::nullopt, &call);
  ASSERT_TRUE(d.connection);
  EXPECT_EQ(d.connection->how, "where the call link was shared");
  EXPECT_EQ(d.connection->title, "Engine team");

  // Without link or booking link: the last chat before the loop (plus an
  // hour), else the newest.
  exec(fmt::format("DELETE FROM messages WHERE conversation_id IN ('{}', '{}')", group, wa));
  d = build("Ada Lovelace", std::nullopt, &call);
  ASSERT_TRUE(d.connection);
  EXPECT_EQ(d.connection->how, "your last chat with them");
  EXPECT_EQ(d.connection->app_name, "WhatsApp");  // its last message time stayed before the loop
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE app_name != 'Signal'", kT0 + 90 * 60'000));
  d = build("Ada Lovelace", std::nullopt, &call);
  ASSERT_TRUE(d.connection);
  EXPECT_EQ(d.connection->app_name, "Signal");
  EXPECT_EQ(d.connection->how, "your last chat with them");
}

TEST_F(Dossier, ABookingLinkCountsOnlyWhenTheUserSentItToThatPerson) {
  struct Case {
    const char* app;
    const char* title;
    bool outgoing;
    int64_t at;
    bool counts;
  } cases[] = {
      {"Slack", "Ada Lovelace", true, kT0 - 13 * kDay, true},
      {"Slack", "Ada Lovelace", true, kT0 + kHour, true},
      {"Slack", "Ada Lovelace", true, kT0 - 15 * kDay, false},   // too early
      {"Slack", "Ada Lovelace", true, kT0 + kHour + 1, false},   // too late
      {"Slack", "Ada Lovelace", false, kT0, false},              // they sent it
      {"Slack", "Bo Diddley", true, kT0, false},                 // someone else
      {"Chromium", "Ada Lovelace - Gmail", true, kT0, false},    // a page, not a chat
  };
  for (const auto& c : cases) {
    exec("DELETE FROM messages");
    exec("DELETE FROM conversations");
    auto id = thread(c.app, c.title, c.at);
    put(id, c.outgoing ? out("grab a slot: cal.com/me", c.at) : in("Ada", "grab a slot: cal.com/me", c.at));
    exec(fmt::format("UPDATE conversations SET last_message_at = {}", kT0 + 5 * kHour));
    const storage::Task t = loop();
    auto d = build("Ada Lovelace", std::nullopt, &t);
    const bool booking_link = d.connection && d.connection->how == "where you sent your booking link";
    EXPECT_EQ(booking_link, c.counts) << c.title << " " << (c.at - kT0);
  }
}

TEST_F(Dossier, TheTextOfADossier) {
  person_dossier::Dossier d;
  d.name = "Ada Lovelace";
  d.x_handle = "ada_l";
  d.linkedin = "linkedin.com/in/ada";
  d.connection = person_dossier::Connection{"Slack", "Ada Lovelace", {}, "your last chat with them"};
  for (int i = 0; i < 16; ++i)
    d.connection->lines.push_back(line(i % 2 ? "outgoing" : "incoming", i == 15 ? std::optional<std::string>() : "Ada",
                                       fmt::format("line {}", i), kT0 + i * 60'000));
  d.connection->lines.back().direction = "incoming";
  d.connection->lines.back().text = std::string(300, 'z');
  storage::CalendlyBooking b;
  b.event_name = "Intro";
  b.start_ts = kT0 + kDay;
  b.answers = {{"What about?", "The engine"}};
  d.bookings.push_back(b);
  b.answers.clear();
  d.bookings.push_back(b);
  person_dossier::ChatThread other;
  other.conversation.app_name = "WhatsApp";
  other.conversation.title = "Ada L";
  for (int i = 0; i < 8; ++i)
    other.lines.push_back(line(i == 7 ? "outgoing" : "incoming", "Ada", fmt::format("wa {}", i), kT0));
  person_dossier::ChatThread same;
  same.conversation.app_name = "Slack";
  same.conversation.title = "Ada Lovelace";
  same.lines = {line("incoming", "Ada", "not repeated", kT0)};
  d.chats = {same, other};
  d.screens = {"- (14 Nov, Chromium) ...Ada..."};
  d.past_meetings = {"- 12 Nov 10:13 PM: planned", "- 11 Nov 10:13 PM: met"};

  std::string want =
      "PERSON: Ada Lovelace\n"
      "KNOWN AS: X @ada_l (profile x.com/ada_l); LinkedIn linkedin.com/in/ada\n"
      "WHERE YOU CONNECTED (your last chat with them: Ada Lovelace on Slack):\n";
  for (int i = 2; i < 15; ++i)
    want += fmt::format("- (14 Nov 10:{} PM) {}: line {}\n", 13 + i, i % 2 ? "You" : "Ada", i);
  want += "- (14 Nov 10:28 PM) Ada Lovelace: " + std::string(260, 'z') + "\n";
  want +=
      "BOOKED ON CALENDLY (Intro, 15 Nov 10:13 PM), WHAT THEY WROTE WHEN BOOKING:\n"
      "- What about?: The engine\n"
      "BOOKED ON CALENDLY (Intro, 15 Nov 10:13 PM): no booking questions answered\n"
      "OTHER CHAT WITH THEM (WhatsApp):\n"
      "- (14 Nov 10:13 PM) Them: wa 2\n"
      "- (14 Nov 10:13 PM) Them: wa 3\n"
      "- (14 Nov 10:13 PM) Them: wa 4\n"
      "- (14 Nov 10:13 PM) Them: wa 5\n"
      "- (14 Nov 10:13 PM) Them: wa 6\n"
      "- (14 Nov 10:13 PM) You: wa 7\n"
      "WHERE THEY APPEAR ON SCREENS YOU READ:\n"
      "- (14 Nov, Chromium) ...Ada...\n"
      "PAST MEETINGS WITH THEM:\n"
      "- 12 Nov 10:13 PM: planned\n"
      "- 11 Nov 10:13 PM: met\n";
  EXPECT_EQ(person_dossier::render(d), want);

  struct Case {
    bool connection;
    bool bookings;
    const char* where;
  } cases[] = {
      {false, false,
       "WHERE YOU CONNECTED: not found. No chat with them is in memory (it may have happened on a phone, or on a page "
       "Quillet did not read).\n"},
      {false, true,
       "WHERE YOU CONNECTED: they booked through your Calendly (what they wrote is below); no chat with them is in "
       "memory.\nBOOKED ON CALENDLY (Intro"},
  };
  for (const auto& c : cases) {
    person_dossier::Dossier bare;
    bare.name = "Bo";
    bare.seen_on_x = true;
    if (c.bookings) bare.bookings = d.bookings;
    const std::string text = person_dossier::render(bare);
    EXPECT_TRUE(text.starts_with(std::string("PERSON: Bo\nKNOWN AS: on X (handle not seen)\n") + c.where)) << text;
  }
}

TEST_F(Dossier, TheRecentQuoteIsTheNewestSubstantialLine) {
  person_dossier::Dossier d;
  d.name = "Ada Lovelace";
  EXPECT_EQ(person_dossier::recent_quote(d), std::nullopt);
  d.connection = person_dossier::Connection{"Slack", "Ada Lovelace", {}, "your last chat with them"};
  d.connection->lines = {
      line("incoming", "Ada", "the engine needs more cards", kT0),
      line("outgoing", std::nullopt, "see you then ok", kT0 + 60'000),
      line("incoming", "Ada", "join meet.google.com/abc-defg-hij now please", kT0 + 120'000),
      line("incoming", "Ada", "ok thanks", kT0 + 180'000),
  };
  EXPECT_EQ(person_dossier::recent_quote(d), "14 Nov 10:14 PM on Slack: you said \"see you then ok\"");
  d.connection->lines.resize(1);
  EXPECT_EQ(person_dossier::recent_quote(d), "14 Nov 10:13 PM on Slack: Ada said \"the engine needs more cards\"");
  d.connection->lines[0].text = std::string(10, 'w') + " two three " + std::string(200, 'q');
  EXPECT_EQ(person_dossier::recent_quote(d)->size(), std::string("14 Nov 10:13 PM on Slack: Ada said \"\"").size() + 160);
}

TEST_F(Dossier, TheReaderContext) {
  exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, summary, created_at) VALUES "
                   "('old', {0}, {0}, 'Old work', 'work', 's', 1)",
                   kT0 - 4 * kDay));
  exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
       "status) VALUES ('done', 'Finished', 'Slack', 's', 'high', 1, 1, 'done')");
  EXPECT_EQ(meeting_brief::reader_context(s, kT0), "");

  tasks_loop("a", "Undated older", std::nullopt, kT0 - 2 * kHour, std::nullopt);
  tasks_loop("b", "Undated newer", std::nullopt, kT0 - kHour, "Ada");
  tasks_loop("c", "Due later", kT0 + 2 * kDay, kT0, "  ");
  tasks_loop("d", "Due soon", kT0 + kDay, kT0, "Bo");
  exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, summary, created_at) VALUES "
                   "('e1', {0}, {0}, 'Engine notes', 'work', 'Wrote the notes', 1), "
                   "('e2', {1}, {1}, 'Mail', 'comms', NULL, 1)",
                   kT0 - kHour, kT0 - 2 * kDay));
  exec(fmt::format("INSERT INTO user_instructions (id, kind, text, active, created_at) VALUES "
                   "('i1', 'about_me', 'I run the engine shop', 1, {})",
                   kT0));
  const std::string got = meeting_brief::reader_context(s, kT0);
  const std::string loops =
      "THEIR OPEN LOOPS (everything they owe or wait on, soonest first):\n"
      "- Due soon (Bo)\n"
      "- Due later\n"
      "- Undated newer (Ada)\n"
      "- Undated older\n\n";
  const std::string sessions =
      "THEIR LAST THREE DAYS (work sessions, newest first):\n"
      "- (Tue 9:13 PM) Engine notes: Wrote the notes\n"
      "- (Sun 10:13 PM) Mail: \n\n";
  EXPECT_NE(got.find("I run the engine shop"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\n" + loops + sessions)) << got;
}

TEST_F(Dossier, TheThreadBlockShowsTheLastSixteenMessages) {
  storage::MeetingThread t;
  t.title = "Ada Lovelace";
  t.app_name = "Slack";
  t.direction = "outgoing";
  for (int i = 0; i < 20; ++i)
    t.messages.push_back({i == 19 ? std::optional<std::string>() : "Ada", i % 2 ? "outgoing" : "incoming",
                          i == 18 ? std::string(300, 'm') : fmt::format("  m{}  ", i), kT0 + i * kDay});
  const std::string got = meeting_helper::thread_block(t);
  EXPECT_TRUE(got.starts_with("## Recent chat with Ada Lovelace (Slack), you shared the link\n- (18 Nov) Ada: m4\n"))
      << got;
  EXPECT_NE(got.find("- (2 Dec) Ada: " + std::string(219, 'm') + "…\n"), std::string::npos);
  EXPECT_TRUE(got.ends_with("- (3 Dec) You: m19\n\n")) << got;
  t.direction = "incoming";
  t.messages.back().direction = "incoming";
  EXPECT_TRUE(meeting_helper::thread_block(t).ends_with("- (3 Dec) Ada Lovelace: m19\n\n"));
}

TEST_F(Dossier, ThePeopleBlockOfACall) {
  person("p-ada", "Ada Lovelace");
  for (int i = 0; i < 9; ++i)
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at, person_id) VALUES ('t{0}', 'Loop {0}', 'Slack', 's', 'high', {1}, {1}, 'p-ada')",
                     i, kT0 + i));
  auto vectors = vector_store::VectorStore::open(dir / "vectors");
  const std::string got = meeting_helper::call_memory_block(s, vectors, {"Ada Lovelace", "Nobody Known"}, std::nullopt);
  size_t recorded = 0;
  for (size_t at = 0; (at = got.find(" (recorded 14 Nov)\n", at)) != std::string::npos; ++at) ++recorded;
  EXPECT_EQ(recorded, 6u) << got;
  EXPECT_NE(got.find("Open with them:\n- Loop "), std::string::npos);
  EXPECT_EQ(got.find("Nobody Known"), std::string::npos) << got;
  EXPECT_EQ(got.find("About the reader"), std::string::npos);

  exec(fmt::format("INSERT INTO user_instructions (id, kind, text, active, created_at) VALUES "
                   "('i1', 'about_me', 'I run the engine shop', 1, {})",
                   kT0));
  storage::MeetingThread t;
  t.title = "Ada Lovelace";
  t.app_name = "Slack";
  t.direction = "incoming";
  t.messages.push_back({"Ada", "incoming", "see you", kT0});
  const std::string with = meeting_helper::call_memory_block(s, vectors, {"Nobody Known"}, t);
  EXPECT_TRUE(with.starts_with("## Recent chat with Ada Lovelace (Slack), they shared the link\n")) << with;
  EXPECT_NE(with.find("\n## About the reader\n"), std::string::npos) << with;
  EXPECT_NE(with.find("I run the engine shop"), std::string::npos);
}

TEST(DossierText, HandleAndSlugCharacters) {
  struct Case {
    const char* text;
    const char* handle;
    const char* slug;
  } cases[] = {
      {"ada_l posts", "ada_l", "ada_l"},
      {"ada-l/", "ada", "ada-l"},
      {"Ada99.", "Ada99", "Ada99"},
      {"é", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(person_dossier::handle_chars(c.text), c.handle) << c.text;
    EXPECT_EQ(person_dossier::slug_chars(c.text), c.slug) << c.text;
  }
}

TEST(WithoutUser, DropsOnlyTheUser) {
  const std::vector<std::string> attendees = {"Me", "Ann", "me"};
  auto name = [](const std::string& s) { return s; };
  auto copy = attendees;
  meeting_brief::without_user(copy, "", name);
  EXPECT_EQ(copy, attendees);
  meeting_brief::without_user(copy, "me", name);
  EXPECT_EQ(copy, (std::vector<std::string>{"Ann"}));
}

}  // namespace
