// Which stored captures become "structure_event" jobs, on a real store.
#include <gtest/gtest.h>

#include "core/json.h"
#include "relay/conversations.h"
#include "storage/events_fixture.h"

namespace {

using conversations::ParsedMessage;

class FileNotification : public storage_test::EventStore {
 protected:
  void TearDown() override { conversations::GMAIL_IS_SOURCE = false; }
  int64_t store_event(std::string_view app, std::string_view title, std::string_view source, std::string_view content) {
    auto [again, id] = storage::insert_event(s, app, std::nullopt, title, source, content, content,
                                             static_cast<int64_t>(content.size()), 0, 0, 0.5);
    EXPECT_FALSE(again);
    return id;
  }
  // The payloads of the queued structuring jobs.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s.db().raw_conn(), "SELECT payload FROM jobs WHERE kind = 'structure_event' ORDER BY id", -1,
                       &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
  std::string structured(int64_t id) { return one(fmt::format("SELECT structured FROM events WHERE id = {}", id)); }
};

TEST_F(FileNotification, WhichCapturesAreQueued) {
  struct Case {
    const char* name;
    const char* app;
    const char* title;
    const char* source;
    const char* content;
    bool gmail_synced;
    bool queued;
    bool marked;
  } cases[] = {
      {"banner of any app", "Acme Tracker", "", "notification", "Anna: hi", false, true, false},
      {"own banner", "Quillet", "", "notification", "Saved", false, false, false},
      {"own window", " Nimbo AI", "Chat", "ax", "hello", false, false, false},
      {"screen picture", "Slack", "general", "ocr", "Anna: hi", false, false, false},
      {"task source app", "Slack", "general", "ax", "Anna: hi", false, true, false},
      // As the accessibility bus names it, in lower case.
      {"task source app in lower case", "geary", "Inbox", "ax", "Anna: hi", false, true, false},
      {"text editor", "gedit", "notes.txt", "ax", "Anna: hi", false, false, false},
      {"synced Gmail tab", "Firefox", "Inbox (3) - Gmail", "ax", "URL: https://mail.google.com/", true, false, true},
      {"Gmail tab before the sync", "Firefox", "Inbox (3) - Gmail", "ax", "URL: https://mail.google.com/", false, true,
       false},
      {"Meet call tab", "Chromium", "Meet - abc-defg-hij", "ax", "URL: https://meet.google.com/abc-defg-hij", false,
       true, false},
      {"Instagram DM tab", "Firefox", "Instagram", "ax", "URL: https://www.instagram.com/direct/t/1\nhey", false, true,
       false},
      {"news tab", "Firefox", "Daily News", "ax", "URL: https://news.example.com/a\ntext", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs");
    conversations::GMAIL_IS_SOURCE = c.gmail_synced;
    const int64_t id = store_event(c.app, c.title, c.source, fmt::format("{} #{}", c.content, c.name));
    conversations::file_notification(s, id, c.app, c.title, c.source, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(queued().size(), c.queued ? 1u : 0u);
    EXPECT_EQ(structured(id), c.marked ? "1" : "0");
  }
}

TEST_F(FileNotification, PayloadCarriesMessagesOnlyWhenOneIsKnown) {
  const int64_t id = store_event("WhatsApp", "", "notification", "New message");
  const ParsedMessage unknown{std::nullopt, "unknown", "New message", false, std::nullopt, std::nullopt, std::nullopt};
  conversations::file_notification(s, id, "WhatsApp", std::nullopt, "notification", {unknown, unknown}, std::nullopt,
                                   std::nullopt);
  ParsedMessage anna = unknown;
  anna.sender = "Anna";
  conversations::file_notification(s, id, "WhatsApp", std::nullopt, "notification", {unknown, anna}, "Anna", false);
  const auto payloads = queued();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], fmt::format(R"({{"event_id":{}}})", id));
  auto second = jsonx::parse_strict(payloads[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["thread_title"], "Anna");
  EXPECT_EQ((*second)["thread_is_group"], false);
  auto messages = conversations::parsed_messages((*second)["messages"]);
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_EQ(*messages, (std::vector<ParsedMessage>{unknown, anna}));
}

}  // namespace
