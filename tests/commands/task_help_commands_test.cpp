// The help card commands through the registry: a card for a loop, and a
// card the page hands back saved as a note in the notes folder.
#include "commands/task_help.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_paths.h"
#include "core/egress.h"
#include "memory/vector_store.h"
#include "support/loopback_models.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using command_test::json;

class TaskHelpCommands : public command_test::CommandFixture {
 protected:
  testsupport::TempHome home;
  testsupport::LoopbackServer server;

  TaskHelpCommands() {
    commands::register_task_help(reg);
    testsupport::point_models_at(server);
    setenv("OPENAI_API_KEY", "sk-test", 1);
  }
  ~TaskHelpCommands() override {
    // The model calls' egress records must not reach another test's store.
    egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
  }
  void open_index() {
    app.registry().manage(
        std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(dir.path())));
  }
  void add_loop(const std::string& id, const std::string& description) {
    exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at) "
         "VALUES ('" + id + "', '" + description + "', 'Notes', '', 'high', 1, 1)");
  }
  // The notes written so far: file name and text.
  std::vector<std::pair<std::string, std::string>> notes() {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app_paths::notes_export_dir(), ec))
      out.emplace_back(e.path().filename().string(), testsupport::slurp(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TaskHelpCommands, HelpWaitsForTheIndexThenBuildsTheCard) {
  add_loop("t1", "Fix the login form");
  EXPECT_TRUE(rejected("help_with_task", R"({"taskId":"t1"})").starts_with("help could not run: ")) << "no index";
  EXPECT_EQ(server.request_count(), 0u);
  open_index();
  EXPECT_EQ(rejected("help_with_task", R"({"taskId":"nope"})"), "task not found");
  server.enqueue_for("task_help", testsupport::Reply::json(200, testsupport::chat_reply(
                                                                  R"({"headline":"Start small","steps":[{"title":"Reproduce it","body":"On staging.","why":"fast"}]})")));
  const auto reply = call("help_with_task", R"({"taskId":"t1"})");
  ASSERT_TRUE(reply.ok) << reply.message();
  EXPECT_EQ(reply.text,
            R"({"task_id":"t1","action":"Help me start","drafts_label":"ways to start","headline":"Start small",)"
            R"("intro":"","list_kind":"steps","knows":[],"drafts":[{"text":"Reproduce it","body":"On staging.",)"
            R"("why":"fast"}],"voice":null})");
}

TEST_F(TaskHelpCommands, SavingTitlesTheNoteByTheLoopOrTheCard) {
  const std::string long_description(100, 'd');
  add_loop("t1", long_description);
  const std::string card =
      R"({"task_id":"t1","action":"Help me start","drafts_label":"ways to start","headline":"  ","intro":"",)"
      R"("list_kind":"steps","knows":[],"drafts":[{"text":"Reproduce it","body":"","why":""}],"voice":null})";
  EXPECT_EQ(call("save_task_help_to_notes", R"({"taskId":"t1","help":)" + card + "}").text, "null");
  // The loop is gone: the blank headline gives way to the fixed title.
  const auto saved = call("save_task_help_to_notes",
                          R"({"taskId":"gone","help":{"task_id":"gone","action":"Help me start","drafts_label":"ways",)"
                          R"("headline":" ","intro":"","knows":[],"drafts":[{"text":"Try it","why":""}],"voice":null}})");
  EXPECT_TRUE(saved.ok) << saved.message();
  const auto written = notes();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, "Nimbo's plan.html");
  EXPECT_NE(written[0].second.find("Try it"), std::string::npos);
  EXPECT_NE(written[0].second.find("Saved from Quillet."), std::string::npos);
  EXPECT_EQ(written[1].first, std::string(80, 'd') + ".html");
  EXPECT_NE(written[1].second.find("Reproduce it"), std::string::npos) << written[1].second;
}

TEST_F(TaskHelpCommands, ACardFromThePageIsReadStrictly) {
  struct Case {
    std::string help;
    std::string error;
  } cases[] = {
      {R"({"task_id":"t","action":"a","drafts_label":"l","headline":"h","headline":"again","intro":"",)"
       R"("knows":[],"drafts":[],"voice":null})",
       "duplicate field `headline`"},
      {R"(["t","a","l","h","","points",[],[],null,"extra"])", "fewer elements in array"},
      {R"({"task_id":"t","action":"a","drafts_label":"l","intro":"","knows":[],"drafts":[]})",
       "missing field `headline`"},
  };
  for (const auto& c : cases) {
    const std::string error = rejected("save_task_help_to_notes", R"({"taskId":"t","help":)" + c.help + "}");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_TRUE(notes().empty());
  // Nine values in order are a card; a card without list_kind lays its list
  // out as points.
  auto read = task_help::TaskHelp::read_record(json::parse(R"(["t","a","l","h","","steps",[],[["x","b","w"]],null])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->list_kind, "steps");
  EXPECT_EQ(read->drafts[0].why, "w");
  auto object = task_help::TaskHelp::read_record(
      json::parse(R"({"task_id":"t","action":"a","drafts_label":"l","headline":"h","intro":"","knows":[],)"
                  R"("drafts":[],"voice":null})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->list_kind, "points");
  // Without an intro the card has none; without what Nimbo knows it is no card.
  auto no_intro = task_help::TaskHelp::read_record(
      json::parse(R"({"task_id":"t","action":"a","drafts_label":"l","headline":"h","knows":[],"drafts":[]})"));
  ASSERT_TRUE(no_intro) << no_intro.error();
  EXPECT_EQ(no_intro->intro, "");
  auto no_knows = task_help::TaskHelp::read_record(
      json::parse(R"({"task_id":"t","action":"a","drafts_label":"l","headline":"h","intro":"","drafts":[]})"));
  ASSERT_FALSE(no_knows);
  EXPECT_NE(no_knows.error().find("missing field `knows`"), std::string::npos) << no_knows.error();
}

}  // namespace
