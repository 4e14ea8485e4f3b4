// Chat rows read from a captured window: the row labels, the word tests,
// and the messages a window's pieces give on a real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture/chat_accounts.h"
#include "capture/chat_messages.h"
#include "storage/people/people.h"
#include "relay/recognisers.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/events_fixture.h"

namespace {

using conversations::ParsedMessage;
constexpr int64_t kNow = 1'700'000'000'000;

TEST(RowLabels, ReadOneChatRow) {
  struct Case {
    const char* label;
    std::optional<ParsedMessage> want;  // the time is checked apart
    const char* time;                   // the part the time comes from, or ""
  };
  const Case cases[] = {
      {"Received from Ana, Lunch at 1?, 12:45 PM, Read",
       ParsedMessage{"Ana", "incoming", "Lunch at 1?", false, std::nullopt, std::nullopt, std::nullopt}, "12:45 PM"},
      {"Your message, Quoted message, Ana, Are we on?, 09:05, See you there",
       ParsedMessage{"You", "outgoing", "See you there", false, std::nullopt, std::nullopt, "Ana, Are we on?"}, "09:05"},
      {"Your photo, 09:12", ParsedMessage{"You", "outgoing", "Your photo", false, std::nullopt, std::nullopt,
                                          std::nullopt},
       "09:12"},
      {"Missed voice call, 14:03", std::nullopt, ""},
      {"Received from Ana, Missed voice call, 14:03",
       ParsedMessage{"Ana", "incoming", "Missed voice call", false, std::nullopt, std::nullopt, std::nullopt}, "14:03"},
      {"Message from Bo, Replying to you., ok then",
       ParsedMessage{"Bo", "incoming", "ok then", true, std::nullopt, std::nullopt, std::nullopt}, ""},
      {"Received from Ana, Messages are end-to-end encrypted", std::nullopt, ""},
      {"Ana, hello", std::nullopt, ""},
      {"Sent to Ana, Delivered, Read", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = conversations::parse_row_label(c.label, kNow);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.label;
    if (!got) continue;
    auto want = *c.want;
    want.ts_utc = *c.time ? conversations::parse_time(c.time, kNow) : std::nullopt;
    EXPECT_EQ(*got, want) << c.label;
  }
}

TEST(RowLabels, WordTests) {
  for (const char* t : {"12:45 PM", "Mon 3 Mar 09:05", "yesterday", "Sunday", "5 min", "10:30"})
    EXPECT_TRUE(conversations::looks_like_time(t)) << t;
  for (const char* t : {"https://a.b/12:30", "Lunch at 1?", "ref 1:3", "at 10:30 we meet them", "5 minutes ago now"})
    EXPECT_FALSE(conversations::looks_like_time(t)) << t;
  for (const char* t : {"https://x.com/a", "example.com", "docs.google.com/d/1"})
    EXPECT_TRUE(capture::is_bare_link(t)) << t;
  for (const char* t : {"report.pdf", ".hidden", "see example.com", "end."}) EXPECT_FALSE(capture::is_bare_link(t)) << t;
  EXPECT_TRUE(capture::has_file_extension("Q3 Deck.PPTX"));
  EXPECT_FALSE(capture::has_file_extension("v1.2"));
  for (const char* t : {"", "  ", "--:)", "\xEE\x80\x81 x", "12:45"}) EXPECT_TRUE(capture::is_noise_line(t)) << t;
  for (const char* t : {"ok", "Lunch at 1?"}) EXPECT_FALSE(capture::is_noise_line(t)) << t;
}

class ChatWindow : public storage_test::EventStore {
 protected:
  capture::AnnotatedFragment row(std::string text, std::optional<std::string> sender, bool flagged = true,
                                 std::optional<std::string> label = std::nullopt) {
    capture::AnnotatedFragment f;
    f.text = std::move(text);
    f.sender = std::move(sender);
    f.label = std::move(label);
    f.in_thread = flagged;
    return f;
  }
  // The messages of the structure_event job the window was filed with.
  nlohmann::json filed(const std::vector<capture::AnnotatedFragment>& fragments, const std::string& app = "WhatsApp",
                       const std::vector<std::string>& self_names = {"Mia"}) {
    const int64_t id = add(app, "window text of " + app + " " + std::to_string(++reads_), "Ana");
    capture::file_chat_messages(s, id, app, std::string("Ana"), "ax", fragments, self_names, std::string("Ana"), false,
                                kNow);
    EXPECT_EQ(one(fmt::format("SELECT count(*) FROM jobs WHERE kind = 'embed_event' AND payload = '{}'",
                              storage::embed_event_payload(id))),
              "1");
    auto payload = one("SELECT payload FROM jobs WHERE kind = 'structure_event' ORDER BY id DESC LIMIT 1");
    auto p = nlohmann::json::parse(payload, nullptr, false);
    return p.is_object() && p.contains("messages") ? p["messages"] : nlohmann::json::array();
  }
  int reads_ = 0;
  static std::vector<std::string> texts(const nlohmann::json& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m["sender"].is_string() ? m["sender"].get<std::string>() + ": " +
                                                                                m["text"].get<std::string>()
                                                                          : m["text"].get<std::string>());
    return out;
  }
};

TEST_F(ChatWindow, AttachmentsNoiseAndRepeatedLinksAreLeftOut) {
  auto messages = filed({
      row("hi Mia", "Ana"),
      row("https://x.com/p/1", "Ana"),
      row("https://x.com/p/1", "Ana"),
      row("x.com, https://x.com/p/1", "Ana"),
      row("report.pdf", "Bo"),
      row("PDF", "Bo"),
      row("2 pages", "Bo"),
      row("see attached", "Bo"),
      row("12:45", "Ana"),
      row("sure", "Mia"),
      row("unflagged chrome", std::nullopt, false),
      row("", std::nullopt, true, std::string("Received from Ana, Lunch at 1?, 12:45 PM, Read")),
  });
  EXPECT_EQ(texts(messages), (std::vector<std::string>{"Ana: hi Mia", "Ana: https://x.com/p/1", "Mia: sure",
                                                       "Ana: Lunch at 1?"}));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2]["direction"], "outgoing");
  EXPECT_EQ(messages[3]["direction"], "incoming");
  EXPECT_EQ(messages[3]["ts_utc"], *conversations::parse_time("12:45 PM", kNow));
}

// A messaging client's conversation view is one text of stamped lines:
// each is a message from its sender at its time, the user's own outgoing,
// and the window is filed for its promises like any chat app's.
TEST_F(ChatWindow, AClientsStampedLinesAreMessages) {
  const std::string view =
      "(03:29:50) bruno entered the room.\n"
      "(03:29:55) bruno: hi Mia, I will send you the budget by Friday\n"
      "(03:30:10) Mia: thanks!";
  for (const char* app : {"Pidgin", "HexChat"}) {
    SCOPED_TRACE(app);
    auto messages = filed({row(view, std::nullopt, false)}, app);
    EXPECT_EQ(texts(messages),
              (std::vector<std::string>{"bruno: hi Mia, I will send you the budget by Friday", "Mia: thanks!"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["direction"], "incoming");
    EXPECT_EQ(messages[1]["direction"], "outgoing");
    EXPECT_TRUE(messages[0]["ts_utc"].is_number());
  }
}

// A desktop client's window shows the user's lines under the account's
// nick and nowhere says the nick is the user's: the client's own account
// file does. Without it the user's reply reads as someone else's.
TEST_F(ChatWindow, AClientsLinesFromTheAccountsNickAreTheUsers) {
  const char* had_home = std::getenv("HOME");
  const char* had_config = std::getenv("XDG_CONFIG_HOME");
  const std::string home = had_home ? had_home : "", config = had_config ? had_config : "";
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
  const std::string view =
      "(03:29:55) bruno: could you send me the budget by Friday?\n"
      "(03:30:10) sam: yes, I will send it tonight";
  auto directions = [&](const char* app) {
    std::vector<std::string> out;
    for (const auto& m : filed({row(view, std::nullopt, false)}, app, {})) out.push_back(m["direction"]);
    return out;
  };
  const std::vector<std::string> unknown{"incoming", "incoming"}, replied{"incoming", "outgoing"};
  EXPECT_EQ(directions("Pidgin"), unknown) << "no account file: nothing says who sam is";
  std::filesystem::create_directories(dir / "home/.purple");
  std::ofstream(dir / "home/.purple/accounts.xml")
      << "<?xml version='1.0' encoding='UTF-8' ?>\n<account version='1.0'><account><protocol>prpl-irc</protocol>"
         "<name>sam@127.0.0.1</name><settings><setting name='username' type='string'>bruno</setting></settings>"
         "</account></account>\n";
  EXPECT_EQ(directions("Pidgin"), replied);
  EXPECT_EQ(directions("HexChat"), unknown);
  std::filesystem::create_directories(dir / "home/.config/hexchat");
  std::ofstream(dir / "home/.config/hexchat/hexchat.conf") << "version = 2.16.1\nirc_nick1 = sam\nirc_nick2 = sam_\n";
  EXPECT_EQ(directions("HexChat"), replied);
  const auto self = storage::get_self_identities(s);
  EXPECT_NE(std::find(self.begin(), self.end(), "sam"), self.end());
  EXPECT_EQ(std::find(self.begin(), self.end(), "bruno"), self.end()) << "a setting's value is no account name";
  had_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  had_config ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

TEST(ChatAccounts, NamesInTheAccountFiles) {
  struct Case {
    const char* xml;
    std::vector<std::string> names;
  } cases[] = {
      {"<account><protocol>prpl-jabber</protocol><name>sam@example.org/Home</name><alias>Sam &amp; Co</alias>"
       "</account><account><name>sam</name></account>",
       {"sam", "sam@example.org", "Sam & Co"}},
      {"<account><name>  </name></account>", {}},
      {"<account><name>unclosed", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::pidgin_account_names(c.xml), c.names) << c.xml;
  EXPECT_EQ(capture::hexchat_nicks("irc_nick1 = sam\nirc_nick2=sam\nirc_nick3 = sammy\nirc_user_name = carter\n"),
            (std::vector<std::string>{"sam", "sammy"}));
}

}  // namespace
