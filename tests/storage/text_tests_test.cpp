// The pure text tests shared by the stores and the repairs.
#include <gtest/gtest.h>

#include "loops/resolution.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace {

TEST(MessageText, BareLabelsAndMediaPlaceholders) {
  struct Case {
    const char* text;
    bool label, placeholder;
  };
  const Case cases[] = {
      {"  New Message \n", true, false},
      {"New message from Ana", false, false},
      {"messages", false, false},
      {"ANSWERED", true, false},
      {"Photo", false, true},
      {"photo.", false, true},
      {"Your photo", false, true},
      {"Your view once photo", false, true},
      {"HD video...", false, true},
      {"view once", false, false},
      {"Album with 12 photos", false, true},
      {"album", false, false},
      {"HD your photo", false, false},
      {"I will send the photo tomorrow after lunch", false, false},
      {"Live Location", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage::is_bare_message_label(c.text), c.label) << c.text;
    EXPECT_EQ(storage::is_media_placeholder(c.text), c.placeholder) << c.text;
  }
}

TEST(MessagingRecognisers, AppsTitlesAndAcknowledgements) {
  EXPECT_EQ(conversations::messaging_app_name("WhatsApp"), "WhatsApp");
  EXPECT_EQ(conversations::messaging_app_name("Chat with Anna - Microsoft Teams"), "Microsoft Teams");
  EXPECT_EQ(conversations::messaging_app_name("Messages"), std::nullopt);
  EXPECT_EQ(conversations::messaging_app_name("Inbox - ana@example.com - Google Mail"), "Gmail");
  EXPECT_EQ(conversations::messaging_app_name("Home / X"), "X");
  EXPECT_TRUE(conversations::is_inbox_title("(12) Inbox"));
  EXPECT_FALSE(conversations::is_inbox_title("(new) Inbox"));
  EXPECT_FALSE(conversations::is_inbox_title("inbox"));
  EXPECT_TRUE(conversations::is_mail_app(" Spark ", "anything"));
  EXPECT_TRUE(conversations::is_mail_app("Safari", "Project - Inbox - Fastmail"));
  EXPECT_FALSE(conversations::is_mail_app("Slack", "general"));
  EXPECT_TRUE(conversations::is_acknowledgement("Got it!"));
  EXPECT_TRUE(conversations::is_acknowledgement("theek hai"));
  EXPECT_FALSE(conversations::is_acknowledgement("ok?"));
  EXPECT_FALSE(conversations::is_acknowledgement("ok I will send it"));
  EXPECT_TRUE(conversations::is_assistant_chat_url("https://www.chatgpt.com/c/123"));
  EXPECT_TRUE(conversations::is_assistant_chat_url("https://x.com/i/grok?conversation=1"));
  EXPECT_FALSE(conversations::is_assistant_chat_url("https://notclaude.ai/chat"));
}

TEST(ConversationTextTests, SenderLabelsThatReadAsBusinesses) {
  // A listed word counts as a whole word or the end of one, never where a
  // first name only begins with it.
  struct Case {
    const char* label;
    bool business;
  };
  const Case cases[] = {
      {"Martin Bauer", false}, {"Marta Quell", false}, {"Payton Moore", false}, {"Carey Lin", false},
      {"Helpa Ito", false},    {"Teamo Ruiz", false},  {"Ana Lopez", false},
      {"Walmart", true},       {"Kmart", true},        {"HDFC Bank", true},     {"Swiggy Care", true},
      {"Amazon Pay", true},    {"ezpay", true},        {"acme.com", true},      {"Acme Pvt Ltd", true},
      {"Team Rocket", true},   {"NORDSTROM SHOP", true},
  };
  for (const auto& c : cases) EXPECT_EQ(conversations::sender_reads_as_business(c.label), c.business) << c.label;
}

// The window titles of Linux mail and chat apps: the thread they name, and
// the folder views that name none.
TEST(MessagingRecognisers, LinuxAppTitles) {
  struct Case {
    const char* title;
    std::optional<std::string> thread;
    bool inbox;
    bool mail;
  } cases[] = {
      {"Design doc review - Mozilla Thunderbird", "Design doc review", false, true},
      {"Re: Q3 plan - budget - Mozilla Thunderbird", "Re: Q3 plan - budget", false, true},
      {"Inbox - sam@example.com - Mozilla Thunderbird", std::nullopt, true, true},
      {"(3) Inbox - Mozilla Thunderbird", std::nullopt, true, true},
      {"Mail - Evolution", std::nullopt, true, true},
      {"Element | Design team", "Design team", false, false},
      {"Element", std::nullopt, false, false},
      {" - Mozilla Thunderbird", std::nullopt, false, false},
      {"Mozilla Thunderbird", std::nullopt, false, false},
      {"Evolution of design - Wikipedia", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(conversations::thread_from_title(c.title), c.thread);
    EXPECT_EQ(conversations::is_inbox_title(c.title), c.inbox);
    EXPECT_EQ(conversations::is_mail_app("Unknown", c.title), c.mail);
  }
  // Linux mail and team-chat apps by their own names.
  EXPECT_TRUE(conversations::is_mail_app("Thunderbird", "anything"));
  EXPECT_TRUE(conversations::is_mail_app("org.gnome.Geary", "anything"));
  EXPECT_TRUE(conversations::is_team_chat_app("teams-for-linux"));
  EXPECT_FALSE(conversations::is_team_chat_app("Element"));
}

TEST(LoopStoreTests, PageTitlesAndSites) {
  EXPECT_TRUE(storage::looks_like_page_title("Google Chrome", "Pricing - Acme"));
  EXPECT_FALSE(storage::looks_like_page_title("Slack", "Pricing - Acme"));
  EXPECT_TRUE(storage::looks_like_page_title("Mail", "Ana"));
  EXPECT_TRUE(storage::looks_like_page_title("Safari", "New message"));
  EXPECT_FALSE(storage::looks_like_page_title("Safari", "Ana Lopez"));
  EXPECT_TRUE(storage::is_browser_app("google chrome"));
  EXPECT_FALSE(storage::is_browser_app(" Safari"));
  EXPECT_EQ(storage::web_app_name("https://web.whatsapp.com/"), "WhatsApp");
  EXPECT_EQ(storage::web_app_name("https://app.slack.com/client"), "Slack");
  EXPECT_EQ(storage::web_app_name("https://notslack.com/"), std::nullopt);
}

TEST(ResolutionTests, ReactionNoticesAndSamePerson) {
  EXPECT_TRUE(resolution::is_reaction_notice("Loved \u201Csee you there\u201D"));
  EXPECT_TRUE(resolution::is_reaction_notice("Liked an image"));
  EXPECT_TRUE(resolution::is_reaction_notice("Ana reacted \U0001F44D to your message"));
  EXPECT_TRUE(resolution::is_reaction_notice("\U0001F44D to your message"));
  EXPECT_FALSE(resolution::is_reaction_notice("Loved it, thanks"));
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {{"Bob", "bob ", true},
                        {"Sam", "Samuel", false},
                        {"Jonathon Smith", "Jonathan Smith", true},
                        {"Jon Smith", "John Smith", false},
                        {"Kim", "Tim", false},
                        {"Raj Kumar", "Kumar", true},
                        {"Raj Kumar", "Raj Patel", false},
                        {"+1 415 555 0100", "415 555 0100", true},
                        {"555 0101", "555 0100", false},
                        {"555 010", "555 01", false},
                        {"Jonathan", "Jonahtan", false},
                        {"", "", false}};
  for (const auto& c : cases) EXPECT_EQ(resolution::same_person(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(WordsAndNames, ContentWordsComparableLinesAndRosters) {
  EXPECT_EQ(storage::content_words("Please send THE deck, asap!! (v2) a"),
            (std::set<std::string>{"send", "deck", "v2"}));
  EXPECT_EQ(storage::comparable_text("S1:  \u201CCan you   send it\u2026\u201D "), "can you send it");
  EXPECT_EQ(storage::comparable_text("Ana: hello"), "ana: hello");
  EXPECT_EQ(storage::merge_names({"ana", "Ana Lopez", " ", "BOB", "bob", "Ana L"}),
            (std::vector<std::string>{"Ana Lopez", "BOB", "Ana L"}));
  EXPECT_EQ(meeting_notes::other_attendees({"Ada Byron", "Grace", "You", "Alan (you)"}, "ada"),
            (std::vector<std::string>{"Grace"}));
  EXPECT_EQ(meeting_notes::other_attendees({"Grace"}, "", std::string_view(" Grace Hopper ")),
            (std::vector<std::string>{"Grace"}));
}

}  // namespace
