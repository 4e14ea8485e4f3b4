// The Loops and Inbox lists through the real program, started headless in
// a throwaway HOME: keeping loops, the limits of the conversation lists,
// marking mail seen, and names the program does not know.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

std::string add_loop(const storage::Storage& db, const std::string& description) {
  storage::NewTask n;
  n.description = description;
  n.source_app_name = "Slack";
  n.source_snippet = description;
  n.confidence = "high";
  return storage::insert_task_at(db, n).id;
}

std::string add_mail(const storage::Storage& db, const std::string& summary) {
  storage::NewMailItem m;
  m.source_event_id = storage::insert_event(db, "Mail", std::nullopt, std::nullopt, "ax", summary, summary,
                                            static_cast<int64_t>(summary.size()), 0, 0, 0.5)
                          .second;
  m.app_name = "Mail";
  m.category = "action";
  m.sender = "Passport Office";
  m.summary = summary;
  m.raw_excerpt = summary;
  m.created_at = 1'741'000'000'000;
  return **storage::insert_mail_item(db, m);
}

// 501 one-message threads, each message mentioning the user.
void add_threads(const storage::Storage& db) {
  auto guard = db_lock::lock(db.db());
  ASSERT_TRUE(storage::sql::exec(guard.conn(), R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501)
    INSERT INTO conversations (id, app_name, thread_key, title, message_count, created_at, updated_at, last_message_at)
      SELECT 'c' || i, 'Slack', 'slack:' || i, 'Thread ' || i, 1, i, i, i FROM n;
    INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, mentions_me)
      SELECT id, 'Ann', 'incoming', '@me look', id, last_message_at, 1 FROM conversations;)"));
}

class InboxProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  }
  void start() {
    child.emplace(std::vector<std::string>{"--headless"}, backend_env(backend));
    port = static_cast<uint16_t>(std::stoi(child->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child->wait_for(R"(\+\d+ ms setup ends)");
    token = token_of(home);
  }
  json ok(const std::string& command, const json& args = json::object()) {
    Response r = invoke(port, token, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.status == 200 ? json::parse(r.body) : json();
  }
  void TearDown() override {
    if (child) { EXPECT_EQ(child->stop(SIGTERM), 0) << child->output(); }
  }

  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  std::optional<Child> child;
  uint16_t port = 0;
  std::string token;
};

TEST_F(InboxProgram, KeepStampsOpenLoopsOnlyAndTellsTheWindowsEachTime) {
  std::string open, done;
  {
    auto db = storage::Storage::open();
    open = add_loop(db, "Send the landlord the lease");
    done = add_loop(db, "Pay the gas bill");
    storage::update_task_status(db, done, "done");
  }
  start();
  EXPECT_EQ(ok("task_kept_times"), json::object());
  EventStream events(port, token);

  // A mail event after each step marks where a keep's event would be.
  auto mark = [&] { EXPECT_EQ(ok("remind_mail_item_later", {{"id", "no-such-item"}, {"remindAt", 5}}), nullptr); };
  EXPECT_EQ(ok("keep_task", {{"id", done}}), nullptr);
  mark();
  events.read_until_seen("mail-items-changed", 1);
  EXPECT_EQ(events.seen("tasks-changed"), 0u);
  EXPECT_EQ(ok("task_kept_times"), json::object());

  EXPECT_EQ(ok("keep_task", {{"id", open}}), nullptr);
  const int64_t first = ok("task_kept_times").at(open).get<int64_t>();
  ok("keep_task", {{"id", open}});
  mark();
  events.read_until_seen("mail-items-changed", 2);
  EXPECT_EQ(events.seen("tasks-changed"), 2u);
  const json kept = ok("task_kept_times");
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_GE(kept.at(open).get<int64_t>(), first);
  EXPECT_EQ(ok("get_task", {{"id", open}})["id"], open);
  EXPECT_EQ(ok("get_task", {{"id", "no-such-loop"}}), nullptr);
  Response missing = invoke(port, token, "get_task");
  EXPECT_EQ(json::parse(missing.body),
            "invalid args `id` for command `get_task`: command get_task missing required key id");
}

TEST_F(InboxProgram, ListLimitsAndSeenMarks) {
  std::string pending, kept;
  {
    auto db = storage::Storage::open();
    add_threads(db);
    pending = add_mail(db, "Renew the passport before March");
    kept = add_mail(db, "Book the flights");
    ASSERT_TRUE(storage::set_mail_item_state(db, kept, "kept"));
  }
  start();
  struct Case {
    json limit;
    size_t rows;
  };
  for (const Case& c : {Case{nullptr, 100}, Case{0, 1}, Case{-5, 1}, Case{10000, 500}, Case{7, 7}}) {
    const json args = c.limit.is_null() ? json::object() : json{{"limit", c.limit}};
    EXPECT_EQ(ok("list_mentions", args).size(), c.rows) << args;
    EXPECT_EQ(ok("list_conversations", args).size(), c.rows) << args;
  }
  EXPECT_EQ(ok("list_conversations", {{"limit", nullptr}}).size(), 100u);
  EXPECT_EQ(ok("list_conversations", {{"limit", 1}})[0]["id"], "c501");
  EXPECT_EQ(json::parse(invoke(port, token, "list_mentions", {{"limit", 2.5}}).body),
            "invalid args `limit` for command `list_mentions`: invalid type: floating point `2.5`, expected i64");

  EXPECT_EQ(ok("mark_mail_items_seen", {{"ids", json::array()}}), nullptr);
  EXPECT_EQ(ok("mark_mail_items_seen", {{"ids", {kept, pending, "no-such-item"}}}), nullptr);
  const json items = ok("list_mail_items", {{"states", {"pending", "seen", "kept"}}});
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    if (item["id"] == kept) {
      EXPECT_EQ(item["state"], "kept");
      EXPECT_EQ(item["seen_at"], nullptr);
    } else {
      EXPECT_EQ(item["state"], "seen");
      EXPECT_TRUE(item["seen_at"].is_number_integer());
    }
  }
}

TEST_F(InboxProgram, NamesOutsideTheCatalogueAreNotFound) {
  start();
  for (const char* name : {"QUIT_APP", "quit_app%20", "quit_ap", "list_tasksx", "a_name_of_twenty_nine_bytes_x"}) {
    Response r = invoke(port, token, name);
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(json::parse(r.body), fmt::format("Command {} not found", name));
  }
  EXPECT_EQ(ok("list_tasks"), json::array());
}

}  // namespace
