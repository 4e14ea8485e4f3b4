// Message queries: plain and dated digests, writing samples and own
// messages, word and title searches, recent messages, mentions with their
// site and re-check, and whether a thread was read from the app itself.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <locale.h>

#include "conversations_fixture.h"
#include "platform/child_process.h"
#include "storage/notes/notes.h"

namespace {

using namespace storage_test;

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

class Queries : public ConversationStore {
 protected:
  Queries() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string c = thread("WhatsApp", "Jo Park");
};

TEST_F(Queries, DigestQuotesTheNewestMessagesOldestFirst) {
  EXPECT_EQ(storage::conversation_digest(s, "missing", 30), std::nullopt);
  EXPECT_EQ(storage::conversation_digest(s, c, 30), std::nullopt);
  for (int i = 1; i <= 45; ++i) ASSERT_TRUE(put(c, in("Jo", fmt::format("message {}", i), kT0 + i * kHour, true)));
  auto d = storage::conversation_digest(s, c, 30);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->app_name, "WhatsApp");
  EXPECT_EQ(d->title, "Jo Park");
  auto lines = text_lines(d->text);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "Jo: message 16");
  EXPECT_EQ(lines.back(), "Jo: message 45");
}

TEST_F(Queries, SpeakerLabels) {
  auto mine = out("see you at 3", kT0);
  mine.sender = "Sam";
  ASSERT_TRUE(put(c, mine));
  auto nobody = out("who is this?", kT0 + 1);
  nobody.direction = "incoming";
  ASSERT_TRUE(put(c, nobody));
  auto empty = in("", "hm", kT0 + 2);
  ASSERT_TRUE(put(c, empty));
  EXPECT_EQ(storage::conversation_digest(s, c, 30)->text, "You: see you at 3\nThem: who is this?\n: hm");
}

TEST_F(Queries, DatedDigestWritesADayHeaderPerDay) {
  const int64_t day1 = 1'709'800'000'000;  // 7 Mar 2024, 08:26 UTC
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(put(c, in("Jo", fmt::format("a{}", i), day1 + i * kHour, true)));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(put(c, in("Jo", fmt::format("b{}", i), day1 + kDay + i * kHour, true)));
  // A time before the label's range writes no header.
  ASSERT_TRUE(put(c, in("Jo", "long ago", INT64_MIN, true)));
  EXPECT_EQ(storage::conversation_digest_dated(s, c, 30)->text,
            "Jo: long ago\n(7 Mar)\nJo: a0\nJo: a1\nJo: a2\n(8 Mar)\nJo: b0\nJo: b1");
  EXPECT_EQ(storage::day_label(INT64_MIN), "");
  EXPECT_EQ(storage::time_label(day1), "08:26");
}

// Day labels feed prompts and lists; the program runs under the user's
// locale, which must not change the month's name.
TEST(DayLabel, EnglishMonthsWhateverTheLocale) {
  TempDir locales;
  const std::string german = (locales / "de_DE.UTF-8").string();
  auto made = child_process::run("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", german});
  if (!made || made->exit_code != 0) GTEST_SKIP() << "no German locale can be made on this machine";
  setenv("LOCPATH", locales.path().c_str(), 1);
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string before = setlocale(LC_TIME, nullptr);
  ASSERT_NE(setlocale(LC_TIME, "de_DE.UTF-8"), nullptr);
  const int64_t day = 1'709'800'000'000;  // 7 Mar 2024
  EXPECT_EQ(storage::local_label(day, "%b"), "M\u00e4r");  // the locale is in force
  EXPECT_EQ(storage::day_label(day), "7 Mar");
  setlocale(LC_TIME, before.c_str());
  unsetenv("LOCPATH");
}

TEST_F(Queries, WritingSamplesByLengthAndApp) {
  auto notes = thread("notes", "Shopping");
  auto chrome = thread("Google Chrome", "Ann", kT0, "https://web.whatsapp.com/");
  auto titled = thread("notes", "WhatsApp Desktop");
  const std::string twelve = "\xC3\xA9" + std::string(11, 'a');  // 12 characters, 13 bytes
  ASSERT_TRUE(put(notes, out(std::string(11, 'x'), kT0)));
  ASSERT_TRUE(put(notes, out(twelve, kT0 + 1)));
  ASSERT_TRUE(put(notes, out(std::string(280, 'y'), kT0 + 2)));
  ASSERT_TRUE(put(notes, out(std::string(281, 'z'), kT0 + 3)));
  ASSERT_TRUE(put(notes, in("Ann", "an incoming line here", kT0 + 4)));
  ASSERT_TRUE(put(titled, out("written in the desktop app", kT0 + 5)));
  ASSERT_TRUE(put(chrome, out("written on the web page", kT0 + 6)));

  EXPECT_EQ(storage::own_writing_samples(s, "  Notes ", std::nullopt, 10),
            (std::vector<std::string>{std::string(280, 'y'), twelve}));
  EXPECT_EQ(storage::own_writing_samples(s, "Notes", std::nullopt, 0), std::vector<std::string>{std::string(280, 'y')});
  EXPECT_TRUE(storage::own_writing_samples(s, " ", std::nullopt, 10).empty());
  EXPECT_EQ(storage::own_writing_samples(s, "", "WhatsApp", 10),
            (std::vector<std::string>{"written on the web page", "written in the desktop app"}));
}

TEST_F(Queries, OwnMessages) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(put(c, out(fmt::format("my message number {}", i), kT0 + i, true)));
  ASSERT_TRUE(put(c, out("short", kT0 + 20, true)));
  ASSERT_TRUE(put(c, in("Jo", "their message here", kT0 + 21, true)));
  EXPECT_EQ(storage::own_messages_in_thread(s, "WhatsApp", "Jo Park", 4),
            (std::vector<std::string>{"my message number 6", "my message number 7", "my message number 8",
                                      "my message number 9"}));
  EXPECT_TRUE(storage::own_messages_in_thread(s, "WhatsApp", "Nobody", 4).empty());
  auto since = storage::own_messages_since(s, kT0 + 9, 5);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0].text, "short");
  EXPECT_EQ(since[0].app_name, "WhatsApp");
}

TEST_F(Queries, WordSearchUsesFiveWordsAndMatchesThemLiterally) {
  ASSERT_TRUE(put(c, in("Jo", "the offer is 50% off", kT0)));
  ASSERT_TRUE(put(c, in("Jo", "the offer is 50 percent off", kT0 + 1)));
  ASSERT_TRUE(put(c, in("Jo", "file_name.txt attached", kT0 + 2)));
  ASSERT_TRUE(put(c, in("Jo", "filexname is different", kT0 + 3)));
  ASSERT_TRUE(put(c, in("Jo", "PIZZA and pasta", kT0 + 4)));
  ASSERT_TRUE(put(c, out("50% off for you too", kT0 + 5)));
  auto texts = [&](const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& m : storage::messages_matching(s, words, 10)) out.push_back(m.text);
    return out;
  };
  EXPECT_EQ(texts({"50%"}), std::vector<std::string>{"the offer is 50% off"});
  EXPECT_EQ(texts({"file_name"}), std::vector<std::string>{"file_name.txt attached"});
  // Two matching words still give the message once; a sixth word is unused.
  EXPECT_EQ(texts({"pizza", "pasta", "q1", "q2", "q3", "filexname"}), std::vector<std::string>{"PIZZA and pasta"});
  EXPECT_TRUE(texts({}).empty());
  auto row = storage::messages_matching(s, {"pasta"}, 10);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].app_name, "WhatsApp");
  EXPECT_EQ(row[0].title, "Jo Park");
  EXPECT_EQ(row[0].sender, "Jo");
}

TEST_F(Queries, RecentMessagesAndTitleSearch) {
  auto project = thread("Slack", "Launch of PROJECT X");
  ASSERT_TRUE(put(c, in("Jo", "one", kT0)));
  ASSERT_TRUE(put(project, in("Ann", "two", kT0 + 1)));
  ASSERT_TRUE(put(project, out("three", kT0 + 2)));
  auto recent = storage::recent_messages(s, "slack", 10);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].text, "two");
  EXPECT_EQ(storage::recent_messages(s, std::nullopt, 10).size(), 2u);

  EXPECT_TRUE(storage::thread_messages_titled(s, " Project ", 10).empty());  // 7 characters
  auto titled = storage::thread_messages_titled(s, " Project X ", 10);
  ASSERT_EQ(titled.size(), 2u);
  EXPECT_EQ(titled[0].text, "three");
  EXPECT_EQ(titled[0].direction, "outgoing");
  EXPECT_EQ(titled[1].sender, "Ann");
}

TEST_F(Queries, MessagesOfAPerson) {
  ASSERT_TRUE(put(c, in("Jo Park", "hello", kT0)));
  ASSERT_TRUE(put(c, in("Jo Park", "again", kT0 + 1)));
  auto person = one("SELECT person_id FROM messages LIMIT 1");
  auto got = storage::recent_messages_for_person(s, person, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().text, "again");
}

TEST_F(Queries, MentionsWithTheirSiteAndTheirRecheck) {
  auto web = thread("Google Chrome", "Family", kT0, "https://web.whatsapp.com/");
  auto mention = in("Jo", "@sam are you there", kT0 + 1);
  mention.mentions_me = true;
  ASSERT_TRUE(put(c, mention));
  mention.ts_utc = kT0 + 2;
  ASSERT_TRUE(put(web, mention));
  auto own = out("@sam note to self", kT0 + 3);
  own.mentions_me = true;
  ASSERT_TRUE(put(c, own));
  ASSERT_TRUE(storage::set_conversation_is_group(s, web, true));

  auto listed = storage::list_mentions(s, 100);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(0).site, "WhatsApp");
  EXPECT_TRUE(listed->at(0).is_group);
  EXPECT_EQ(listed->at(1).site, std::nullopt);
  EXPECT_FALSE(listed->at(1).is_group);  // shape unknown
  EXPECT_EQ(storage::mention_json(listed->at(0)).dump(),
            fmt::format(R"({{"id":{},"sender":"Jo","text":"@sam are you there","ts_utc":{},)"
                        R"("conversation_title":"Family","app_name":"Google Chrome","is_group":true,"site":"WhatsApp"}})",
                        listed->at(0).id, kT0 + 2));

  auto flagged = storage::flagged_mentions(s);
  ASSERT_TRUE(flagged);
  ASSERT_EQ(flagged->size(), 3u);  // both directions
  for (const auto& f : *flagged) ASSERT_TRUE(storage::clear_message_mention(s, f.id));
  ASSERT_TRUE(storage::clear_message_mention(s, 999'999));
  EXPECT_TRUE(storage::flagged_mentions(s)->empty());
}

TEST_F(Queries, AppCaptureNeedsAMessageReadFromTheApp) {
  const int64_t banner = storage::insert_event(s, "WhatsApp", std::nullopt, "Jo Park", "notification", "Jo: hi", "h1",
                                               6, 0, 0, 0.5)
                             .second;
  const int64_t screen = storage::insert_event(s, "WhatsApp", std::nullopt, "Jo Park", "ax", "Jo: hello", "h2", 9, 0,
                                               0, 0.5)
                             .second;
  auto m = in("Jo", "hi", kT0);
  m.source_event_id = banner;
  ASSERT_TRUE(put(c, m));
  EXPECT_FALSE(storage::conversation_has_app_capture(s, c));
  m = in("Jo", "hello", kT0 + 1);
  m.source_event_id = screen;
  ASSERT_TRUE(put(c, m));
  EXPECT_TRUE(storage::conversation_has_app_capture(s, c));
}

}  // namespace
