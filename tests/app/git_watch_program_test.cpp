// Git watch and the help cards through the real program, headless, with a
// temporary home and the model played by a loopback server per purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "platform/child_process.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

void run_git(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> full{"-C", folder.string()};
  full.insert(full.end(), args.begin(), args.end());
  auto r = child_process::run("/usr/bin/git", full);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
}

// A fresh home's store with one open loop; learning marked done so no pass
// asks the model at start-up. The loop's id.
std::string seed_loop(const std::string& description, int64_t at) {
  auto db = storage::Storage::open();
  db.set_string_setting("procedures_learned_at", std::to_string(vclock::get().now_ms()));
  storage::NewTask t;
  t.description = description;
  t.source_app_name = "Notes";
  t.confidence = "high";
  t.at = at;
  return storage::insert_task_at(db, t).id;
}

// The program started headless against the loopback model, ready for
// commands.
struct Started {
  Child child;
  uint16_t port = 0;
  std::string token;

  Started(const testsupport::TempHome& home, const testsupport::LoopbackServer& model,
          const testsupport::LoopbackServer& backend)
      : child({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-git",
                               "NIMBO_PROXY_URL=" + backend.base_url()}) {
    port = ready_port(child);
    token = token_of(home);
  }
};

std::unique_ptr<Started> start(const testsupport::TempHome& home, const testsupport::LoopbackServer& model,
                               const testsupport::LoopbackServer& backend) {
  return std::make_unique<Started>(home, model, backend);
}

void quiet_model(testsupport::LoopbackServer& model, testsupport::LoopbackServer& backend) {
  json vector = json::array();
  for (size_t i = 0; i < vector_store::kWidth; ++i) vector.push_back(i == 0 ? 1.0 : 0.0);
  model.route("/v1/embeddings", std::nullopt,
              Reply::json(200, json{{"data", {{{"object", "embedding"}, {"index", 0}, {"embedding", vector}}}}}.dump()));
  model.set_fallback(Reply::json(200, chat_reply("{}")));
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
}

TEST(GitWatchProgram, SwitchingOnSweepsAnEditorFolderAndClosesTheLoopItsCommitFinishes) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path root = fs::canonical(home.root());
  testsupport::write_file(root / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n");
  const fs::path repo = root / "Code/My App";
  fs::create_directories(repo);
  run_git(repo, {"init", "-q"});
  testsupport::write_file(repo / "README", "app\n");
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-q", "-m", "Start"});
  testsupport::write_file(repo / "login.ts", "fixed\n");
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-q", "-m", "Fix the login form"});
  // Named only in the editor's state, as an address.
  testsupport::write_file(root / ".config/Code/User/globalStorage/storage.json",
                          json{{"history", {{"entries", {{{"folderUri", "file://" + (root / "Code").string() +
                                                                           "/My%20App"}}}}}}}
                              .dump());
  seed_loop("Fix the login form", vclock::get().now_ms() - 3'600'000);
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  model.route("/v1/chat/completions", "commit_closes",
              Reply::json(200, chat_reply(R"({"tasks":[{"task":1,"outcome":"completes","confidence":"high"}]})")));
  quiet_model(model, backend);
  auto p = start(home, model, backend);
  auto r = invoke(p->port, p->token, "set_git_watch", json{{"on", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["folders"], json::array({repo.string()}));
  p->child.wait_for(R"(\[git\] first sweep done, 1 proposed)");
  auto listed = invoke(p->port, p->token, "get_git_watch");
  EXPECT_EQ(json::parse(listed.body)["state"], "on");
  EXPECT_EQ(p->child.stop(SIGTERM), 0) << p->child.output();

  auto db = storage::Storage::open();
  auto loops = storage::list_tasks(db);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].status, "done");
  EXPECT_GT(db.get_int_setting("git_watch::" + repo.string(), 0), 0);
  // The "git" progress row says the commit did it.
  const auto rows = storage::list_task_progress(db, storage::ProgressFilter::OpenSnoozedOrDone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "git");
  EXPECT_EQ(rows[0].artifact, "My App");
  EXPECT_EQ(rows[0].state, "done");
}

TEST(GitWatchProgram, HelpCardsAndSavingThemAsNotes) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const std::string id = seed_loop("Write the migration plan", vclock::get().now_ms());
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  model.route("/v1/chat/completions", "task_help",
              Reply::json(200, chat_reply(R"({"headline":"Start with the schema","intro":"","knows":[],)"
                                          R"("steps":[{"title":"List the tables","body":"","why":"quick"}]})")));
  quiet_model(model, backend);
  auto p = start(home, model, backend);
  auto card = invoke(p->port, p->token, "help_with_task", json{{"taskId", id}});
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(card.body, R"({"task_id":")" + id +
                           R"(","action":"Help me start","drafts_label":"ways to start","headline":"Start with the schema",)"
                           R"("intro":"","list_kind":"steps","knows":[],"drafts":[{"text":"List the tables","body":"",)"
                           R"("why":"quick"}],"voice":null})");
  auto missing = invoke(p->port, p->token, "help_with_task", json{{"taskId", "nope"}});
  EXPECT_NE(missing.body.find("task not found"), std::string::npos) << missing.status << " " << missing.body;
  auto saved = invoke(p->port, p->token, "save_task_help_to_notes", json{{"taskId", id}, {"help", json::parse(card.body)}});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(p->child.stop(SIGTERM), 0) << p->child.output();
  const fs::path note = home.root() / ".local/share/Quillet/Notes/Write the migration plan.html";
  ASSERT_TRUE(fs::exists(note));
  EXPECT_NE(testsupport::slurp(note).find("List the tables"), std::string::npos);
}

}  // namespace
