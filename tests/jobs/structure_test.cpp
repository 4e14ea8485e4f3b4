// The conversation extraction job: its line readers, and one event filed
// into conversations on a real store.
#include "jobs/structure.h"

#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "core/log.h"
#include "storage/events/events.h"

namespace {

using conversations::ParsedMessage;

// "sender|direction|text" per message, joined by " / ".
std::string shown(const std::vector<ParsedMessage>& ms) {
  std::string out;
  for (const auto& m : ms) {
    if (!out.empty()) out += " / ";
    out += fmt::format("{}|{}|{}", m.sender.value_or("-"), m.direction, m.text);
  }
  return out;
}

TEST(LineReaders, WindowsBannersAndMeetChats) {
  const std::vector<std::string> self = {"Sam Roy"};
  struct Case {
    const char* name;
    const char* kind;  // "banner", "window" or "meet"
    const char* content;
    const char* want;
  } cases[] = {
      {"banner with a sender", "banner", "Anna: see you at 5", "Anna|incoming|see you at 5"},
      {"banner without one", "banner", "New message", "-|unknown|New message"},
      {"banner from the reader", "banner", "Sam Roy: on my way", "Sam Roy|outgoing|on my way"},
      {"blank banner", "banner", "  ", ""},
      {"speaker and lines", "window", "Anna\nhi there\nare you coming?\nAnna\nk",
       "Anna|incoming|hi there / Anna|incoming|are you coming?"},
      {"name and text", "window", "URL: https://x\nAnna: hi\nSam Roy: hello\nstill there?",
       "Anna|incoming|hi / Sam Roy|outgoing|hello / Sam Roy|outgoing|still there?"},
      {"url is no name", "window", "url: see below", "-|unknown|url: see below"},
      {"five-word name", "window", "the one we talked about: yes",
       "-|unknown|the one we talked about: yes"},
      {"the title line", "window", "Design Team\nAnna: hi", "Anna|incoming|hi"},
      {"meet chat", "meet",
       "Meet\nIn-call messages\nAnna\n10:32 AM\nhello\nYou\n10:33\nhi\nSend a message\nBob\n10:34\nlate",
       "Anna|incoming|hello / You|outgoing|hi"},
      {"meet chat without its heading", "meet", "Anna\n10:32 AM\nhello", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ParsedMessage> got;
    if (std::string_view(c.kind) == "banner") {
      if (auto m = conversations::read_banner(c.content, self)) got.push_back(*m);
    } else if (std::string_view(c.kind) == "window") {
      got = conversations::read_window_lines(c.content, "design team", self);
    } else {
      got = conversations::read_meet_chat(c.content);
    }
    EXPECT_EQ(shown(got), c.want);
  }
}

TEST(LineReaders, PhoneNumbers) {
  EXPECT_EQ(conversations::phone_number_in("call me on +91 98765 43210 today"), "+91 98765 43210");
  EXPECT_EQ(conversations::phone_number_in("my pin is 12345"), std::nullopt);
  EXPECT_EQ(conversations::phone_number_in("ring +1 (415) 555-0100."), "+1 (415) 555-0100");
  EXPECT_EQ(conversations::phone_number_in("+91  98765 43210"), std::nullopt);  // a double space
}

class Extract : public jobs_test::ChatAppTest {
 protected:
  int64_t event(std::string_view app, std::optional<std::string_view> title, std::string_view source,
                std::string_view content) {
    auto [again, id] = storage::insert_event(s, app, std::nullopt, title, source, content, content,
                                             static_cast<int64_t>(content.size()), 0, 0, 0.5);
    return id;
  }
  void run(int64_t id, std::vector<ParsedMessage> ms = {}, std::optional<std::string> thread = std::nullopt,
           std::optional<bool> group = std::nullopt) {
    conversations::extract(s, &app, id, std::move(ms), std::move(thread), group);
  }
  std::string structured(int64_t id) { return one(fmt::format("SELECT structured FROM events WHERE id = {}", id)); }
};

TEST_F(Extract, BannerBecomesAMessageOnce) {
  const int64_t id = event("Acme Chat", "Anna", "notification", "Anna: see you at 5");
  vlog::Capture cap;
  run(id);
  EXPECT_EQ(structured(id), "1");
  EXPECT_EQ(one("SELECT c.title, c.is_group, m.sender, m.direction, m.text FROM messages m JOIN conversations c ON "
                "c.id = m.conversation_id"),
            "Anna|1|Anna|incoming|see you at 5");  // an app other than Slack, Discord or WhatsApp: a group
  EXPECT_NE(cap.text().find("[conversations] Acme Chat ["), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("[extract] holding 1 notification message(s) in "), std::string::npos) << cap.text();

  vlog::Capture again;
  run(id);
  EXPECT_EQ(one("SELECT count(*) FROM messages"), "1");
  EXPECT_EQ(again.text().find("message(s)"), std::string::npos) << again.text();
}

TEST_F(Extract, ThreadsLandInTheirOwnConversations) {
  const int64_t id = event("Firefox", "general - Slack", "ax", "URL: https://app.slack.com/client/T1\nx");
  ParsedMessage a{"Anna", "incoming", "hi", false, std::nullopt, std::nullopt, std::nullopt};
  ParsedMessage b{"Raj", "incoming", "hello", false, "design", std::nullopt, std::nullopt};
  run(id, {a, b});
  EXPECT_EQ(one("SELECT group_concat(title || ':' || COALESCE(url, '-'), ' / ') FROM (SELECT * FROM conversations "
                "ORDER BY title)"),
            "design:- / general - Slack:https://app.slack.com/client/T1");
}

TEST_F(Extract, NothingReadableLeavesTheEventForLater) {
  const int64_t id = event("Slack", "general", "ax", "URL: https://x\n");
  run(id);
  EXPECT_EQ(structured(id), "0");
  EXPECT_EQ(one("SELECT count(*) FROM conversations"), "0");
}

TEST_F(Extract, ReplyLoopFromABannerEmitsTasksChanged) {
  const int64_t id = event("WhatsApp", "Ana", "notification", "Ana: can you send the deck?");
  run(id);
  EXPECT_EQ(one("SELECT kind, contact FROM tasks"), "reply|Ana");
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
}

}  // namespace

namespace {

// Queued situation passes as "person display name|trigger".
class ExtractSituation : public Extract {
 protected:
  std::string passes() {
    return one("SELECT group_concat(p.display_name || '|' || json_extract(j.payload, '$.trigger'), ' / ') FROM jobs j "
               "JOIN people p ON p.id = json_extract(j.payload, '$.person_id') WHERE j.kind = 'situation'");
  }
};

TEST_F(ExtractSituation, EachNewIncomingSenderGetsOnePass) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('ana', 'Ana Lima', 'person', 1)");
  exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('ana', 'Slack', 'Ana Lima')");
  ParsedMessage a1{"Ana Lima", "incoming", "hi", false, std::nullopt, std::nullopt, std::nullopt};
  ParsedMessage a2{"Ana Lima", "incoming", "are you there?", false, std::nullopt, std::nullopt, std::nullopt};
  ParsedMessage mine{std::nullopt, "outgoing", "yes", false, std::nullopt, std::nullopt, std::nullopt};
  ParsedMessage ravi{"Ravi Shankar", "incoming", "me too", false, std::nullopt, std::nullopt, std::nullopt};

  // In a group only a known person gets a pass.
  const int64_t group = event("Slack", "design", "ax", "x");
  run(group, {a1, mine, ravi, a2}, std::nullopt, true);
  EXPECT_EQ(passes(), "Ana Lima|messages");

  // Lines seen before are not new: only the sender of the new line counts.
  exec("DELETE FROM jobs");
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('bo', 'Bo Berg', 'person', 1)");
  exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('bo', 'Slack', 'Bo Berg')");
  ParsedMessage bo{"Bo Berg", "incoming", "count me in", false, std::nullopt, std::nullopt, std::nullopt};
  run(event("Slack", "design", "ax", "x again"), {a1, mine, ravi, a2, bo}, std::nullopt, true);
  EXPECT_EQ(passes(), "Bo Berg|messages");

  // One to one, a sender not yet known to be a person gets one too.
  exec("DELETE FROM jobs");
  run(event("Slack", "Ravi Shankar", "ax", "y"), {ravi}, std::nullopt, false);
  EXPECT_EQ(passes(), "Ravi Shankar|messages");
}

}  // namespace
