// Thread shape and thread people: the flags and their lookups, the start-up
// re-check of group flags, the person of a thread or conversation, and the
// text tests on titles, names and sender labels.
#include <gtest/gtest.h>

#include "conversations_fixture.h"
#include "storage/people/people.h"

namespace {

using namespace storage_test;

class Shape : public ConversationStore {
 protected:
  std::optional<std::string> for_thread(std::string_view app, std::optional<std::string_view> contact,
                                        std::optional<std::string_view> title) {
    auto guard = db_lock::lock(s.db());
    return storage::held::person_for_thread(guard.conn(), app, contact, title);
  }
  std::optional<std::string> for_conversation(std::string_view name, std::string_view conversation) {
    auto guard = db_lock::lock(s.db());
    return storage::held::person_for_conversation(guard.conn(), name, conversation);
  }
  std::string person_named(std::string_view name) {
    return one(fmt::format("SELECT id FROM people WHERE display_name = '{}'", name));
  }
  void group(const std::string& id, bool flag) { ASSERT_TRUE(storage::set_conversation_is_group(s, id, flag)); }
};

TEST_F(Shape, FlagsAndLookupsByAppAndTitle) {
  auto c = thread("WhatsApp", "Jo Park");
  EXPECT_EQ(storage::thread_is_group(s, "WhatsApp", "Jo Park"), std::nullopt);  // shape unknown
  EXPECT_EQ(storage::known_thread(s, "WhatsApp", "Jo Park")->is_group, std::nullopt);
  group(c, false);
  EXPECT_EQ(storage::thread_is_group(s, "WhatsApp", "Jo Park"), false);
  group(c, true);
  EXPECT_EQ(storage::thread_is_group(s, "WhatsApp", "Jo Park"), true);
  EXPECT_EQ(storage::thread_is_group(s, "Telegram", "Jo Park"), std::nullopt);
  {
    auto guard = db_lock::lock(s.db());
    EXPECT_TRUE(storage::held::thread_group_flag(guard.conn(), "WhatsApp", "\xE2\x80\x8EJo Park\xC2\xA0"));
  }

  EXPECT_FALSE(storage::thread_is_business(s, "WhatsApp", "Jo Park"));
  ASSERT_TRUE(storage::set_conversation_is_business(s, c));
  EXPECT_TRUE(storage::thread_is_business(s, "WhatsApp", "Jo Park"));

  EXPECT_FALSE(storage::thread_has_outgoing(s, "WhatsApp", "Jo Park"));
  ASSERT_TRUE(put(c, in("Jo", "hi", kT0)));
  EXPECT_FALSE(storage::thread_has_outgoing(s, "WhatsApp", "Jo Park"));
  ASSERT_TRUE(put(c, out("hello", kT0)));
  EXPECT_TRUE(storage::thread_has_outgoing(s, "WhatsApp", "Jo Park"));

  // Two threads with one title: the most recently active is the known one.
  auto newer = thread("WhatsApp", "Jo Park", kT0, std::nullopt, std::string_view("WhatsApp|Jo Park (2)"));
  ASSERT_TRUE(storage::touch_conversation(s, newer, kT0 + kHour));
  EXPECT_EQ(storage::known_thread(s, "WhatsApp", "Jo Park")->id, newer);
  EXPECT_EQ(storage::known_thread(s, "WhatsApp", "Ann"), std::nullopt);
}

TEST_F(Shape, RevalidationClearsGroupsWhoseSendersAreAllTheTitledPerson) {
  auto misread = thread("WhatsApp", "Jo Park");
  auto real_group = thread("WhatsApp", "Book club");
  auto silent = thread("WhatsApp", "Ann Lee");
  auto unknown = thread("WhatsApp", "Sam");
  for (const auto& id : {misread, real_group, silent}) group(id, true);
  ASSERT_TRUE(put(misread, in("Jo", "see you", kT0)));
  ASSERT_TRUE(put(misread, in("Jo", "bring the cake", kT0 + 1)));
  ASSERT_TRUE(put(misread, out("sure", kT0 + 2)));
  ASSERT_TRUE(put(real_group, in("Book", "chapter 3 tonight", kT0)));
  ASSERT_TRUE(put(real_group, in("Priya Nair", "I'm in", kT0 + 1)));
  ASSERT_TRUE(put(silent, out("hello?", kT0)));

  auto reset = storage::revalidate_group_flags(s);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, 2);
  EXPECT_EQ(rows("SELECT title, coalesce(is_group, 'NULL') FROM conversations ORDER BY title"),
            (std::vector<std::string>{"Ann Lee|NULL", "Book club|1", "Jo Park|NULL", "Sam|NULL"}));
  (void)unknown;
}

TEST_F(Shape, PersonOfAThread) {
  auto team = thread("Slack", "Jo Park");
  group(team, true);
  auto one_to_one = thread("WhatsApp", "Ann Lee");
  group(one_to_one, false);

  // A usable contact label decides, the title is not looked at.
  auto by_label = for_thread("Slack", "Sam Lee", "Jo Park");
  ASSERT_TRUE(by_label);
  EXPECT_EQ(*by_label, person_named("Sam Lee"));
  // A one-byte label falls back to the title.
  auto by_title = for_thread("WhatsApp", "S", "Ann Lee");
  ASSERT_TRUE(by_title);
  EXPECT_EQ(*by_title, person_named("Ann Lee"));
  // No person for groups (also under a cleaned title), titles that do not
  // read as a person, browsers and missing titles.
  EXPECT_EQ(for_thread("Slack", std::nullopt, "Jo Park"), std::nullopt);
  EXPECT_EQ(for_thread("Slack", std::nullopt, " Jo Park\xE2\x80\x8B "), std::nullopt);
  EXPECT_EQ(for_thread("WhatsApp", std::nullopt, "Family Groups"), std::nullopt);
  EXPECT_EQ(for_thread("Google Chrome", std::nullopt, "Ann Lee"), std::nullopt);
  EXPECT_EQ(for_thread("WhatsApp", std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(for_thread("WhatsApp", std::nullopt, "  "), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM people"), 2);
}

TEST_F(Shape, PersonOfAConversationNeedsTheSameFirstName) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p-ann', 'Ann Lee', 1)");
  auto ann = thread("WhatsApp", "Ann Lee");
  auto ann_team = thread("Microsoft Teams ", "Ann Lee");
  auto ann_group = thread("Telegram", "Ann Lee");
  group(ann_group, true);
  EXPECT_EQ(for_conversation("Ann", ann), "p-ann");
  EXPECT_EQ(for_conversation("(Ann) from the office", ann), "p-ann");
  EXPECT_EQ(for_conversation("ann", ann), std::nullopt);
  EXPECT_EQ(for_conversation("Annabel", ann), std::nullopt);
  EXPECT_EQ(for_conversation("Ann", ann_team), std::nullopt);
  EXPECT_EQ(for_conversation("Ann", ann_group), std::nullopt);
  EXPECT_EQ(for_conversation("Ann", "missing"), std::nullopt);
}

TEST(ThreadText, TitlesThatReadAsAPerson) {
  struct Case {
    const char* title;
    bool person;
  } cases[] = {
      {"Jo Park", true},
      {"Allison", false},
      {"Marshall Teames", false},
      {"Steamboat Willie", false},
      {"Family Groups", false},
      {"Team Alpha", false},
      {"All hands", false},
      {"SALES UPDATES", false},
      {"#general", false},
      {"design/infra", false},
      {"Ops | Alerts", false},
      {"News \xC2\xBB Today", false},
      {"A \xE2\x94\x82 B", false},
      {"A \xEF\xB8\xB1 B", false},
      {"Everyone", false},
      {"Customer Support", false},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::title_is_person(c.title), c.person) << c.title;
}

TEST(ThreadText, FirstNameTokens) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  } cases[] = {
      {"Jo Park", std::nullopt},
      {"Ann Lee", "Ann"},
      {"  \xE2\x80\x8E\"Priya\", Nair", "Priya"},
      {"Zo\xC3\xAB Li", "Zo\xC3\xAB"},
      {"(Al)", std::nullopt},
      {"", std::nullopt},
      {"Élan", "Élan"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::first_name_token(c.name), c.token) << c.name;
}

TEST(ThreadText, TeamChatApps) {
  for (const char* app : {"  Microsoft TEAMS ", "teams", "Slack", "discord"})
    EXPECT_TRUE(conversations::is_team_chat_app(app)) << app;
  for (const char* app : {"Slack Beta", "Teamspeak", "WhatsApp", ""})
    EXPECT_FALSE(conversations::is_team_chat_app(app)) << app;
}

TEST(ThreadText, CleanTitles) {
  struct Case {
    const char* title;
    const char* clean;
  } cases[] = {
      {"Jo (3)", "Jo"},
      {"(1,204) Jo  \t Park", "Jo Park"},
      {"\xE2\x80\x8EJo\xE2\x81\xA9 ()", "Jo ()"},
      {"Jo (work)", "Jo (work)"},
      {"Jo (3a)", "Jo (3a)"},
      {"  Jo\xC2\xA0\xC2\xA0Park  ", "Jo Park"},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::clean_title(c.title), c.clean) << c.title;
}

TEST(ThreadText, CleanSenderLabels) {
  struct Case {
    const char* label;
    const char* clean;
  } cases[] = {
      {"Maybe Jo Park", "Jo Park"},
      {"maybe Jo", "maybe Jo"},
      {" +1 (555) 010-2030. ", "+15550102030"},
      {"Jo 5550102030", "Jo 5550102030"},
      {"\xE2\x80\x8BJo.\xC2\xA0", "Jo"},
      {"12345", "12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::clean_sender_label(c.label), c.clean) << c.label;
}

}  // namespace
