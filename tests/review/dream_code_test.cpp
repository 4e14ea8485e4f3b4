// Coding readiness from the stored set-up and the coding tools found in the
// home folder, the code pre-check's folder choice and answers, and the
// re-check of loops left as work in progress once a coding folder changed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agents/coding_setup.h"
#include "support/secret_forms.h"
#include "tests/review/dream_fixture.h"

namespace {

using dream_test::DreamTest;
using dream_test::kNow;

void tool(const testsupport::TempHome& home, const std::string& name, int exit_code) {
  const auto p = home.root() / ".local/bin" / name;
  testsupport::write_file(p, "#!/bin/sh\nexit " + std::to_string(exit_code) + "\n");
  chmod(p.c_str(), 0755);
}

TEST_F(DreamTest, CodingReadinessSaysWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> answer;
  } cases[] = {
      {"nothing installed", [] {}, "No coding tool is set up on this computer yet."},
      {"codex signed out", [&] { tool(home, "codex", 1); }, "Your coding tool isn't signed in yet."},
      {"claude signed in, no folder", [&] { tool(home, "claude", 0); }, "No project folder is chosen for coding yet."},
      {"and a folder",
       [&] { s.set_string_setting("coding_folders", R"([{"name":"App","path":"/tmp/app"}])"); }, std::nullopt},
      {"cloud, no service",
       [&] { coding_setup::choose(s, {true, "cloud", std::nullopt, std::nullopt, {}}); },
       "No cloud coding service is chosen yet."},
      {"cloud, no repository",
       [&] { coding_setup::choose(s, {true, "cloud", std::nullopt, "codex-cloud", {}}); },
       "No repository is chosen for cloud coding yet."},
      {"cloud ready", [&] { coding_setup::choose(s, {true, "cloud", std::nullopt, "codex-cloud", {"me/app"}}); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    c.arrange();
    coding_setup::forget_sign_ins_for_tests();
    EXPECT_EQ(dream::coding_readiness(s), c.answer) << c.name;
  }
}

TEST_F(DreamTest, PrecheckChoosesFoldersAndReadsItsAnswer) {
  add("L1", "Fix the inbox scrolling", "", kNow, "Slack", "x", "the inbox jumps");
  const storage::Task loop = *storage::get_task(s, "L1");
  dream::Verdict v;
  v.id = "L1";
  v.verdict = "do";
  v.kind = "code";
  // No folder chosen: go ahead without asking.
  auto none = dream::precheck_code(s, loop, v);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->leave);
  EXPECT_EQ(server.request_count(), 0u);

  s.set_string_setting("coding_folders",
                       R"([{"name":"App","path":"/tmp/app"},{"name":"Site","path":"/tmp/site"}])");
  v.folder = " app ";
  struct Case {
    const char* reply;
    std::optional<std::string> leave;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"state":"start"})", std::nullopt, std::nullopt},
      {R"(```json
{"state":"in_hand","why":"   "}
```)",
       "You have changes on this that are not committed yet, so I left it with you.", std::nullopt},
      {R"({"state":"done"})", "A commit of yours already did this.", std::nullopt},
      {R"({"state":"done","why":" Your commit did it. "})", "Your commit did it.", std::nullopt},
      {R"({"state":"In_hand"})", std::nullopt, "the check's answer could not be read"},
      {R"({"why":"x"})", std::nullopt, "the check's answer could not be read"},
      {"not json", std::nullopt, "the check's answer could not be read"},
  };
  for (const auto& c : cases) {
    model_says(c.reply);
    auto got = dream::precheck_code(s, loop, v);
    if (c.error) {
      EXPECT_EQ(got ? std::string("no error") : got.error(), *c.error) << c.reply;
    } else {
      ASSERT_TRUE(got) << c.reply << ": " << got.error();
      EXPECT_EQ(got->leave, c.leave) << c.reply;
    }
  }
  const auto body = nlohmann::json::parse(server.requests().back().body);
  const std::string user = body["messages"].back()["content"];
  EXPECT_TRUE(user.starts_with("THE LOOP: Fix the inbox scrolling (said: \"the inbox jumps\")\n\nTHE JOB NIMBO WOULD "
                               "START: Fix the inbox scrolling\n\nFOLDER App:\n"))
      << user;
  EXPECT_EQ(user.find("FOLDER Site:"), std::string::npos);
}

TEST_F(DreamTest, RecheckAfterAFolderChangeUpdatesDoingEntries) {
  add("L1", "Fix the header");
  add("L2", "Finished already", "status = 'done'");
  dream::Report r;
  r.started_at = kNow - 1000;
  r.ended_at = kNow - 500;
  r.left = {{"L1", "Fix the header", "doing", "You are on it.", std::nullopt},
            {"L2", "Finished already", "doing", "You are on it.", std::nullopt},
            {"L3", "Other", "needs_say", "Which?", std::nullopt}};
  dream::save_report(s, r);
  // No "doing" change without a chosen folder.
  dream::tick(app);
  dream::join_recheck();
  EXPECT_EQ(dream::report(s).left.size(), 3u);

  s.set_string_setting("coding_folders", R"([{"name":"App","path":"/tmp/app"}])");
  judge_says(R"([{"id":"L1","verdict":"do","kind":"research"}])");
  dream::tick(app);
  dream::join_recheck();
  const dream::Report after = dream::report(s);
  ASSERT_EQ(after.left.size(), 2u);
  EXPECT_EQ(after.left[0].reason, "ready");
  EXPECT_EQ(after.left[0].why, "Nothing is in hand on this any more.");
  EXPECT_EQ(after.left[1].task_id, "L3");
  EXPECT_EQ(after.folders.size(), 1u);
  EXPECT_EQ(judge_inputs().size(), 1u);
  // The folders are as the report knew them: no second re-check.
  dream::tick(app);
  dream::join_recheck();
  EXPECT_EQ(judge_inputs().size(), 1u);
}

}  // namespace

namespace {

// The request holds a folder's new files: a settings file by its names, any
// other through the outgoing scrub; no secret in either reaches the model.
TEST_F(DreamTest, SecretsInANewFileNeverReachThePrecheckRequest) {
  const auto repo = home.root() / "app";
  const auto origin = home.root() / "origin.git";
  const std::string git = "git -c user.name=t -c user.email=t@example.com ";
  ASSERT_EQ(std::system(("git init -q --bare '" + origin.string() + "' && git init -q '" + repo.string() +
                         "' && cd '" + repo.string() + "' && echo one > a.txt && " + git + "add a.txt && " + git +
                         "commit -qm first && git remote add origin 'file://" + origin.string() + "' && " +
                         "printf 'API_KEY=sk-abcdefghijklmnopqrstuvwxyz0123456789\\n' > .env && echo two >> a.txt")
                            .c_str()),
            0);
  std::string env = "API_KEY=sk-abcdefghijklmnopqrstuvwxyz0123456789\n", notes;
  for (const auto& form : secret_forms::secrets()) {
    env += "NOTE=" + form.text + "\n";
    notes += form.text + "\n";
  }
  testsupport::write_file(repo / ".env", env);
  testsupport::write_file(repo / "notes.md", notes);
  s.set_string_setting("coding_folders", nlohmann::json::array({{{"name", "App"}, {"path", repo.string()}}}).dump());
  add("L1", "Fix the login");
  dream::Verdict v;
  v.id = "L1";
  v.verdict = "do";
  v.kind = "code";
  model_says(R"({"state":"start"})");
  ASSERT_TRUE(dream::precheck_code(s, *storage::get_task(s, "L1"), v));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("FOLDER App:"), std::string::npos);
  EXPECT_EQ(server.requests()[0].body.find("sk-abcdefghijklmnop"), std::string::npos);
  std::string sent;
  const auto body = nlohmann::json::parse(server.requests()[0].body);
  for (const auto& m : body["messages"])
    sent += m["content"].get<std::string>() + "\n";
  EXPECT_NE(sent.find("- .env (new):\n(settings file, values not shown) sets API_KEY, NOTE"), std::string::npos) << sent;
  EXPECT_NE(sent.find("- notes.md (new):\n"), std::string::npos) << sent;
  for (const auto& form : secret_forms::secrets())
    for (const auto& piece : form.pieces) EXPECT_FALSE(secret_forms::holds_word(sent, piece)) << piece << " in " << sent;
}

}  // namespace
