// The voice tool runner against a real store: open loops as rows for the
// agent and the talk panel, shared tools through the dispatcher, and the
// voice tools not built yet answered with a sentence.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "assistant/memory_tools.h"
#include "voice/voice_calls.h"
#include "storage/loops/loops.h"
#include "tools_fixture.h"

namespace {

using json = nlohmann::json;
using memory_test::kNow;
using tools_test::ToolsTest;

TEST(OpenLoopRow, OnlyOpenLoopsInListOrderWithTheirProgress) {
  auto loop = [](std::string id, std::string status, std::optional<int64_t> due, std::optional<std::string> label) {
    storage::Task t;
    t.id = std::move(id);
    t.description = "loop " + t.id;
    t.source_app_name = "Mail";
    t.status = std::move(status);
    t.deadline_ts = due;
    t.deadline_label = std::move(label);
    return t;
  };
  const int64_t now = 1'700'000'000'000;
  std::vector<storage::Task> loops{loop("a", "open", now, "today"), loop("b", "snoozed", std::nullopt, std::nullopt),
                                   loop("c", "open", std::nullopt, std::nullopt),
                                   loop("d", "open", now - 1, std::nullopt), loop("e", "open", now + 1, "tomorrow")};
  storage::TaskProgress p;
  p.task_id = "c";
  p.artifact = "deck.key";
  p.tool = "Keynote";
  p.active_ms = 7 * 60'000 + 59'999;
  p.sittings = 3;
  p.last_seen = now + 30'000;  // a clock a little behind the record: 0, not negative
  p.state = "in_progress";
  std::map<std::string, storage::TaskProgress> progress{{"c", p}, {"b", p}};
  progress["b"].task_id = "b";

  auto rows = memory_tools::open_loop_row(loops, progress, now);
  ASSERT_EQ(rows.size(), 4u) << "the snoozed loop gives no row";
  EXPECT_EQ(rows[0].dump(), R"({"deadline":"today","description":"loop a","from":"Mail","overdue":true})");
  EXPECT_EQ(rows[1].dump(),
            R"({"deadline":null,"description":"loop c","from":"Mail","overdue":false,"progress":{"document":"deck.key",)"
            R"("last_worked_minutes_ago":0,"minutes":7,"signal":null,"sittings":3,"state":"in_progress","tool":"Keynote"}})");
  EXPECT_EQ(rows[2]["deadline"], nullptr);
  EXPECT_EQ(rows[2]["overdue"], true) << "a passed deadline time counts without a label";
  EXPECT_EQ(rows[3]["overdue"], false);

  progress["c"].last_seen = now - 125 * 60'000;
  progress["c"].signal_kind = "screen";
  auto again = memory_tools::open_loop_row(loops, progress, now);
  EXPECT_EQ(again[1]["progress"]["last_worked_minutes_ago"], 125);
  EXPECT_EQ(again[1]["progress"]["signal"], "screen");
}

class VoiceCalls : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    // The fixture owns the store and the index; the registry only borrows them.
    app.registry().manage(std::shared_ptr<storage::Storage>(&store, [](storage::Storage*) {}));
    app.registry().manage(std::shared_ptr<vector_store::VectorStore>(&vectors, [](vector_store::VectorStore*) {}));
    app.listen("live-tasks", [this](const json& payload) { panel.push_back(payload); });
  }
  // Runs the calls through the app's runner and returns the finished events.
  std::vector<agent::ToolEvent> call(std::vector<json> entries) {
    auto rt = agent::make_loop_runtime();
    auto feed = std::make_shared<agent::ToolFeed>(*rt.io, rt.wake, 64);
    agent::handle_function_call(app, std::move(entries), feed);
    std::vector<agent::ToolEvent> done;
    while (feed->channel().try_receive([&](boost::system::error_code, agent::ToolEvent e) {
      if (e.finished) done.push_back(std::move(e));
    })) {
    }
    return done;
  }
  storage::Task add(const char* description, std::optional<std::string> label) {
    storage::NewTask t;
    t.description = description;
    t.source_app_name = "Slack";
    t.source_snippet = description;
    t.confidence = "high";
    t.deadline_label = std::move(label);
    t.at = kNow - 1000;
    return storage::insert_task_at(store, t);
  }
  shell::HeadlessApp app;
  std::vector<json> panel;
};

TEST_F(VoiceCalls, OpenTasksAreRowsForTheAgentAndThePanel) {
  auto none = call({{{"id", "c0"}, {"name", "get_open_tasks"}}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].result, R"({"open_count":0,"tasks":[]})");
  ASSERT_EQ(panel.size(), 1u) << "the panel hears of an empty list too";

  auto open = add("Send the deck", std::string("Friday"));
  auto snoozed = add("Call the bank", std::nullopt);
  storage::snooze_task(store, snoozed.id, kNow + memory_test::kDay);
  sql(fmt::format("INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, active_ms, "
                  "sittings, state, updated_at) VALUES ('{}', 'deck.key', 'Keynote', 'Keynote', 0, {}, 600000, 2, "
                  "'in_progress', 0)",
                  open.id, kNow - 180'000));
  auto done = call({{{"id", "c1"}, {"name", "get_open_tasks"}, {"thought_signature", {{"a", 1}}}}});
  ASSERT_EQ(done.size(), 1u);
  json result = json::parse(done[0].result);
  EXPECT_EQ(result["open_count"], 1);
  EXPECT_EQ(result["tasks"][0]["description"], "Send the deck");
  EXPECT_EQ(result["tasks"][0]["progress"]["minutes"], 10);
  EXPECT_EQ(result["tasks"][0]["progress"]["last_worked_minutes_ago"], 3);
  EXPECT_EQ(done[0].signature, json({{"a", 1}}));
  ASSERT_EQ(panel.size(), 2u);
  EXPECT_EQ(panel.back(), result);
}

TEST_F(VoiceCalls, SharedToolsRunThroughTheDispatcherAndOthersAreRefusedPlainly) {
  add("Send the deck", std::nullopt);
  auto done = call({{{"id", "s1"}, {"name", "open_loops"}},
                    {{"id", "v1"}, {"name", "take_notes"}},
                    {{"id", "v2"}, {"name", "type_saved_note"}, {"arguments", R"({"note":"last"})"}}});
  ASSERT_EQ(done.size(), 3u);
  EXPECT_NE(done[0].result.find("Send the deck"), std::string::npos) << done[0].result;
  EXPECT_EQ(done[1].result, "take_notes is not available by voice yet. Tell them plainly you cannot do that here.");
  // The voice's own typing of a saved note, not the typed chat's.
  EXPECT_EQ(done[2].result,
            "type_saved_note is not available by voice yet. Tell them plainly you cannot do that here.");
  EXPECT_TRUE(panel.empty());
}

}  // namespace
