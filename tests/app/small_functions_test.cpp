// The small list filters, text formatters and link pickers other areas
// share, as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "agents/cookie_key.h"
#include "connectors/tool_lists.h"
#include "core/timeref.h"
#include "google/value_texts.h"
#include "meetings/meeting_links.h"
#include "models/typesafe.h"
#include "relay/message_fields.h"
#include "review/ready_title.h"
#include "review/watches.h"
#include "storage/events/page_text.h"
#include "storage/usage/usage.h"
#include "writing/index_names.h"

namespace {

using nlohmann::json;

TEST(SmallFunctions, ListFilters) {
  EXPECT_EQ(google_sync::value_texts(json::parse(R"([{"value":"a@b.c"},{"value":5},"x",{"type":"home"},{"value":"+1 555"}])")),
            (std::vector<std::string>{"a@b.c", "+1 555"}));
  EXPECT_TRUE(google_sync::value_texts(json::parse(R"({"value":"a"})")).empty());

  std::vector<connectors::Tool> tools{{"search", "", "", true, {}}, {"create", "", "", false, {}}, {"list", "", "", true, {}}};
  struct Case {
    const char* filter;
    const char* mode;
    std::vector<std::string> names;
  } cases[] = {
      {"", "read", {"search", "list"}},
      {"", "write", {"create"}},
      {"", "READ", {"create"}},
      {"create", "read", {"create"}},
      {"missing", "read", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(connectors::tool_names(tools, c.filter, c.mode), c.names) << c.filter << c.mode;

  std::vector<connectors::Connector> list(2);
  list[0].id = "a";
  list[0].url = "https://one.example/mcp";
  list[1].id = "b";
  list[1].url = "https://two.example/mcp";
  EXPECT_EQ(connectors::find_by_url(list, "  https://two.example/mcp\n")->id, "b");
  EXPECT_FALSE(connectors::find_by_url(list, "https://two.example/mcp/"));

  EXPECT_EQ(storage::strip_screen_prefix({{"screen:screen:notes", 3}, {"notes", 4}, {"a screen:b", 5}}),
            (std::vector<std::pair<std::string, int64_t>>{{"notes", 3}, {"notes", 4}, {"a screen:b", 5}}));

  auto idx = drafts::index_names<int>({"Rust", "AI", "rust"}, 7);
  EXPECT_EQ(idx, (std::map<std::string, int>{{"ai", 7}, {"rust", 7}}));
}

TEST(SmallFunctions, TextPickers) {
  EXPECT_EQ(meeting_prep::meeting_links("Join https://zoom.us/j/1 or meet.google.com/abc-defg-hij, not www.example.com"),
            (std::vector<std::string>{"https://zoom.us/j/1", "meet.google.com/abc-defg-hij,"}));

  const std::string line(60, 'x');
  std::string long_page;
  for (int i = 0; i < 10; ++i) long_page += line;  // 600
  EXPECT_EQ(storage::page_excerpt(long_page + "y"), long_page);
  EXPECT_EQ(storage::page_excerpt(long_page), long_page);
  EXPECT_EQ(storage::page_excerpt("URL: https://a\n  Title\nURL: x\nBody  \n"), "Title\nBody");
  EXPECT_EQ(storage::page_excerpt(std::string(599, 'a') + "éé").size(), 599u + 2u);

  EXPECT_EQ(agent_browser::cookie_key(json::parse(R"({"domain":"..example.com","name":"sid"})")),
            (std::pair<std::string, std::string>{"example.com", "sid"}));
  EXPECT_FALSE(agent_browser::cookie_key(json::parse(R"({"domain":"example.com","name":1})")));
  EXPECT_FALSE(agent_browser::cookie_key(json::parse(R"({"name":"sid"})")));

  struct Msg {
    const char* json;
    bool taken;
  } msgs[] = {
      {R"({"sender":"Ann","text":"hi","ts_utc":1700000000000})", true},
      {R"({"sender":"Ann","text":"hi","ts_utc":1.5})", false},
      {R"({"sender":"Ann","text":"hi","ts_utc":"1"})", false},
      {R"({"sender":"Ann","text":"hi","ts_utc":18446744073709551615})", false},
      {R"({"sender":"Ann","ts_utc":1})", false},
  };
  for (const auto& m : msgs) EXPECT_EQ(mail::message_fields(json::parse(m.json)).has_value(), m.taken) << m.json;

  dream::Made made;
  made.title = "  Draft the reply to Ann ";
  for (const char* state : {"started", "drafted"}) {
    made.state = state;
    EXPECT_EQ(dream::ready_title(made), "Draft the reply to Ann") << state;
  }
  made.state = "failed";
  EXPECT_FALSE(dream::ready_title(made));
}

TEST(SmallFunctions, ReadLinesAndJudgeWords) {
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const int64_t now = *timeref::local_time_on({2026, 3, 20}, 15, 0);
  EXPECT_EQ(watches::read_line(*timeref::local_time_on({2026, 3, 20}, 9, 5), now), "Read today at 9:05 am on this computer");
  EXPECT_EQ(watches::read_line(*timeref::local_time_on({2026, 3, 5}, 21, 30), now), "Read 5 Mar at 9:30 pm on this computer");
  if (saved) ::setenv("TZ", saved, 1);
  else ::unsetenv("TZ");
  ::tzset();

  struct Case {
    const char* text;
    typesafe::JudgeMode mode;
  } cases[] = {
      {"  LIVE  ", typesafe::JudgeMode::Live}, {"Shadow\n", typesafe::JudgeMode::Shadow},
      {"on", typesafe::JudgeMode::Off},        {"true", typesafe::JudgeMode::Off},
      {"1", typesafe::JudgeMode::Off},         {"", typesafe::JudgeMode::Off},
      {"ＬＩＶＥ", typesafe::JudgeMode::Off},
  };
  for (const auto& c : cases) EXPECT_EQ(typesafe::parse_mode(c.text), c.mode) << c.text;
}

}  // namespace
