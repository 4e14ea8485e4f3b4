// The line thread and the task's pages copied from a loopback back end: the
// "since" of each request, messages opened with the data key (rows that do
// not open are skipped), the newest 300 kept, nothing written when nothing
// is new, one pull at a time, and one egress record per page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay/line_key.h"
#include "relay/line_pull.h"
#include "relay/line_status.h"
#include "storage/egress/egress.h"
#include "support/loopback_server.h"
#include "tests/relay/line_fixture.h"
#include "tests/relay/private_keyring.h"

namespace {

using namespace line_test;
using nlohmann::json;
using testsupport::Reply;

struct LinePull : LineBench {
  // Its own keyring: the program test removes the one data key item.
  relay_test::PrivateKeyring keyring;
  testsupport::LoopbackServer backend;
  line::Key key{};
  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
    point_at(backend.base_url());
    backend::set_session_token("sess");
    auto k = line::data_key();
    EXPECT_TRUE(k) << k.error();
    if (k) key = *k;
  }
  json row(const std::string& id, const std::string& at, const std::string& text) {
    return {{"id", id}, {"dir", "in"}, {"blob", line::seal_text(key, text)}, {"at", at}};
  }
  void keep(const std::vector<json>& messages) { db.set_string_setting("line_thread", json(messages).dump()); }
  json kept() { return json::parse(db.get_string_setting("line_thread").value_or("null"), nullptr, false); }
  void pull_and_wait() {
    line::pull_thread(app);
    ASSERT_TRUE(eventually([] { return !line::pulling_for_tests(); }));
  }
};

TEST_F(LinePull, NewMessagesAreOpenedSortedAndKept) {
  vlog::Capture log;
  json rows = json::array({row("b", "2026-01-02T00:00:02Z", "second"), row("a", "2026-01-02T00:00:01Z", "first"),
                           json{{"id", "bad"}, {"dir", "in"}, {"blob", line::seal_text(line::Key{}, "other key")},
                                {"at", "2026-01-02T00:00:03Z"}},
                           json{{"id", "n"}, {"dir", "out"}, {"blob", line::seal(key, json{{"html", 1}})},
                                {"at", "2026-01-02T00:00:04Z"}, {"extra", true}}});
  backend.enqueue(Reply::json(200, json{{"messages", rows}}.dump()));
  pull_and_wait();
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].target, "/v1/line/thread");
  EXPECT_EQ(backend.requests()[0].header("authorization"), "Bearer sess");
  EXPECT_EQ(kept(), json::parse(R"([{"id":"a","dir":"in","text":"first","at":"2026-01-02T00:00:01Z"},)"
                                R"({"id":"b","dir":"in","text":"second","at":"2026-01-02T00:00:02Z"},)"
                                R"({"id":"n","dir":"out","text":"","at":"2026-01-02T00:00:04Z"}])"));
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"line-thread-changed"});
  EXPECT_NE(log.text().find("[line] thread: 3 new message(s)"), std::string::npos);
  EXPECT_EQ(log.text().find("first"), std::string::npos) << "message text stays out of the log";

  // Asked again with the newest kept time; every row known: nothing changes.
  backend.enqueue(Reply::json(200, json{{"messages", rows}}.dump()));
  const std::string before = db.get_string_setting("line_thread").value_or("");
  pull_and_wait();
  EXPECT_EQ(backend.requests()[1].target, "/v1/line/thread?since=2026-01-02T00%3A00%3A04Z");
  EXPECT_EQ(db.get_string_setting("line_thread"), before);
  EXPECT_TRUE(app.taken_events().empty());
}

TEST_F(LinePull, TheNewest300AreKept) {
  vlog::Capture log;
  std::vector<json> old;
  for (int i = 0; i < 298; ++i)
    old.push_back({{"id", "o" + std::to_string(i)}, {"dir", "in"}, {"text", "t"}, {"at", fmt::format("2026-01-01T{:05d}", i)}});
  keep(old);
  json rows = json::array();
  for (int i = 0; i < 5; ++i) rows.push_back(row("n" + std::to_string(i), fmt::format("2026-01-02T{:05d}", i), "new"));
  backend.enqueue(Reply::json(200, json{{"messages", rows}}.dump()));
  pull_and_wait();
  json k = kept();
  ASSERT_EQ(k.size(), 300u);
  EXPECT_EQ(k[0]["id"], "o3");
  EXPECT_EQ(k[299]["id"], "n4");
  EXPECT_NE(log.text().find("[line] thread: 5 new message(s)"), std::string::npos);
}

TEST_F(LinePull, FailedRepliesChangeNothing) {
  keep({json{{"id", "x"}, {"dir", "in"}, {"text", "kept"}, {"at", "1"}}});
  const std::string before = db.get_string_setting("line_thread").value_or("");
  const std::vector<Reply> replies = {
      Reply::with(500, "<html>oops</html>", {{"Content-Type", "text/html"}}),
      Reply::json(200, R"({"messages":[{"id":"y","dir":"in","blob":"","at":"2","at":"3"}]})"),
      Reply::json(200, R"({"messages":{}})"),
  };
  for (const auto& r : replies) {
    backend.enqueue(r);
    pull_and_wait();
  }
  EXPECT_EQ(backend.request_count(), replies.size());
  EXPECT_EQ(db.get_string_setting("line_thread"), before);
  EXPECT_TRUE(app.taken_events().empty());
  backend::set_session_token(std::nullopt);
  pull_and_wait();
  EXPECT_EQ(backend.request_count(), replies.size()) << "signed out: no request";
}

TEST_F(LinePull, APullAskedForWhileOneRunsRunsOnceAfterIt) {
  // The first reply waits at a gate; two more pulls are asked for meanwhile.
  backend.enqueue(Reply::json(200, json{{"messages", json::array({row("a", "2026-01-01", "one")})}}.dump()).gate_first());
  backend.enqueue(Reply::json(200, json{{"messages", json::array({row("b", "2026-01-02", "two")})}}.dump()));
  line::pull_thread(app);
  ASSERT_TRUE(backend.wait_for_requests(1));
  line::pull_thread(app);
  line::pull_thread(app);
  backend.open_gate();
  ASSERT_TRUE(eventually([] { return !line::pulling_for_tests(); }));
  ASSERT_EQ(backend.request_count(), 2u);
  EXPECT_EQ(backend.requests()[1].target, "/v1/line/thread?since=2026-01-01") << "the second read the first's write";
  json k = kept();
  ASSERT_EQ(k.size(), 2u) << k.dump();
  EXPECT_EQ(k[1]["text"], "two");
}

TEST_F(LinePull, PagesBecomeEgressRecordsAndMoveTheMark) {
  backend.enqueue(Reply::json(200, R"({"pages":[{"site":"shop.example","chars":1200,"at":"2030-05-01T10:00:00Z"},)"
                                   R"({"site":"b.example","chars":5,"at":"2030-05-01T10:00:00.250+02:00"},)"
                                   R"({"site":"c.example","chars":7,"at":"zzz not a time"}]})"));
  line::pull_pages(app);
  ASSERT_TRUE(eventually([] { return !line::pulling_for_tests(); }));
  EXPECT_EQ(backend.requests()[0].target, "/v1/line/pages");
  EXPECT_EQ(db.get_string_setting("line_pages_since"), "zzz not a time");
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"egress-changed"});
  auto rows = storage::list_egress(db, 10);
  // The three pages and the request that fetched them.
  ASSERT_EQ(rows.size(), 4u);
  // Rows list their purpose's label; the site is in the body.
  std::map<std::string, storage::EgressRow> by_site;
  std::vector<std::string> fetches;
  for (const auto& r : rows) {
    const std::string body = storage::egress_body(db, r.id).value_or("");
    if (r.purpose == "backend") fetches.push_back(body);
    for (const char* site : {"shop.example", "b.example", "c.example"})
      if (body.starts_with(std::string("A page on ") + site + ",")) by_site[site] = r;
  }
  ASSERT_EQ(by_site.size(), 3u);
  EXPECT_EQ(fetches, std::vector<std::string>{"A GET request to /v1/line/pages, with nothing captured in it."});
  EXPECT_EQ(by_site["shop.example"].at, 1903860000000);
  EXPECT_EQ(by_site["shop.example"].chars, 1200);
  EXPECT_EQ(by_site["shop.example"].purpose, "line_task_page");
  EXPECT_EQ(by_site["b.example"].at, 1903860000000 - 7200000 + 250);
  EXPECT_GT(by_site["c.example"].at, 0) << "an unreadable time is the time it was read";

  // The next fetch asks from the mark; an empty list changes nothing.
  backend.enqueue(Reply::json(200, R"({"pages":[]})"));
  line::pull_pages(app);
  ASSERT_TRUE(eventually([] { return !line::pulling_for_tests(); }));
  EXPECT_EQ(backend.requests()[1].target, "/v1/line/pages?since=zzz%20not%20a%20time");
  EXPECT_TRUE(app.taken_events().empty());
  size_t pages = 0;
  for (const auto& r : storage::list_egress(db, 10)) pages += r.purpose == "line_task_page" ? 1 : 0;
  EXPECT_EQ(pages, 3u) << "no new page";
}

}  // namespace
