// The pieces of coding jobs that are pure rules: job records and folder
// lists, the tool folders, branch names, step lines, numstat, commit
// messages, GitHub slugs, sign-in texts, reviews, the tool's command line,
// the picture size of a page and the batching of events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "agents/cloud_coding.h"
#include "core/clock.h"
#include "core/decode.h"
#include "tests/agents/coding_fixture.h"

namespace {

using namespace coding_test;

TEST(CodingRecords, JobRecordReadsStrictly) {
  const std::string full =
      R"({"agent_id":"a","job_id":"j","repo":"/r","worktree":"/w","branch":"b","task":"t","tool":"claude"})";
  auto m = commands::read_record_text<coding::JobMeta>(full);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->base_branch, "");
  EXPECT_EQ(m->base_sha, "");
  EXPECT_EQ(m->loop_id, std::nullopt);

  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {R"({"agent_id":"a","job_id":"j","repo":"/r","worktree":"/w","branch":"b","task":"t"})", "missing field `tool`"},
      {R"({"agent_id":"a","agent_id":"b","job_id":"j","repo":"/r","worktree":"/w","branch":"b","task":"t","tool":"c"})",
       "duplicate field `agent_id`"},
  };
  for (const auto& c : bad) EXPECT_EQ(commands::read_record_text<coding::JobMeta>(c.text).error(), c.error) << c.text;

  auto arr = commands::read_record_text<coding::JobMeta>(R"(["a","j","/r","/w","b","t","codex","main","abc",null])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->tool, "codex");
  EXPECT_EQ(arr->base_sha, "abc");
  // Written back in declared order, compact.
  EXPECT_EQ(jsonx::dump(coding::to_json(*arr)),
            R"({"agent_id":"a","job_id":"j","repo":"/r","worktree":"/w","branch":"b","task":"t","tool":"codex",)"
            R"("base_branch":"main","base_sha":"abc","loop_id":null})");
}

TEST_F(CodingBench, JobIdsNeverLeaveTheCodingFolder) {
  const fs::path jobs = coding::jobs_dir();
  testsupport::write_file(jobs.parent_path() / "x.json",
                          R"({"agent_id":"a","job_id":"x","repo":"/r","worktree":"/w","branch":"b","task":"t","tool":"c"})");
  for (const char* id : {"../x", "", "a_b", "a/b", "."}) {
    EXPECT_EQ(coding::job_path(id), std::nullopt) << id;
    EXPECT_EQ(coding::load_job(id), std::nullopt) << id;
  }
  EXPECT_EQ(*coding::job_path("Ab-9"), (jobs / "Ab-9.json").string());
}

TEST_F(CodingBench, UnreadableFolderListAllowsNone) {
  for (const char* stored : {"{}", "[1]", R"([{"name":"x"}])", "not json", R"([{"name":"a","name":"b","path":"/p"}])"}) {
    db.set_string_setting("coding_folders", stored);
    EXPECT_TRUE(coding::chosen_folders(db).empty()) << stored;
    EXPECT_EQ(coding::read_folders(db), std::nullopt) << stored;
  }
  db.set_string_setting("coding_folders", R"([{"path":"/p","name":"P"},["Q","/q"]])");
  auto f = coding::chosen_folders(db);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "P");
  EXPECT_EQ(f[1].path, "/q");
}

TEST_F(CodingBench, ToolFoldersAndChildPathFollowTheEnvironment) {
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto dirs = coding::tool_dirs();
  ASSERT_EQ(dirs.size(), 12u);
  EXPECT_EQ(dirs[0], (root / ".local/bin").string());
  EXPECT_EQ(dirs[8], "/usr/bin");
  unsetenv("PATH");
  EXPECT_EQ(coding::child_path(), [&] {
    std::string s;
    for (auto& d : dirs) s += (s.empty() ? "" : ":") + d;
    return s;
  }());
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_TRUE(coding::child_path().ends_with(":" + saved_path));

  // The earlier folder wins; a folder that is a file of that name is no tool.
  write_exec(root / ".npm-global/bin/claude", "#!/bin/sh\n");
  EXPECT_EQ(coding::find_tool("claude"), (root / ".npm-global/bin/claude").string());
  write_exec(bin / "claude", "#!/bin/sh\necho '  Claude 1.2  \r'\n");
  EXPECT_EQ(coding::find_tool("claude"), (bin / "claude").string());
  EXPECT_EQ(coding::tool_version((bin / "claude").string()), "Claude 1.2");

  unsetenv("HOME");
  EXPECT_EQ(coding::tool_dirs()[0], "/.local/bin");
  setenv("HOME", root.c_str(), 1);
}

// The cloud side looks in ten folders: the local twelve without /usr/sbin
// and /sbin, and its PATH leaves those two out too.
TEST_F(CodingBench, CloudToolFoldersStopAtBin) {
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto local = coding::tool_dirs();
  auto cloud = cloud_coding::tool_dirs();
  ASSERT_EQ(cloud.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(local.begin(), local.begin() + 10), cloud);
  EXPECT_EQ(cloud.back(), "/bin");
  unsetenv("PATH");
  EXPECT_EQ(cloud_coding::tool_path(), (root / ".local/bin").string() + ":" + (root / ".claude/local").string() +
                                           ":/opt/homebrew/bin:/usr/local/bin:" + (root / ".npm-global/bin").string() +
                                           ":" + (root / ".bun/bin").string() + ":" + (root / ".cargo/bin").string() +
                                           ":" + (root / ".volta/bin").string() + ":/usr/bin:/bin");
  setenv("PATH", saved_path.c_str(), 1);
  write_exec(root / ".volta/bin/codex", "#!/bin/sh\n");
  EXPECT_EQ(cloud_coding::find_tool("codex"), (root / ".volta/bin/codex").string());
}

TEST_F(CodingBench, GitErrorsAreCutAndEmptyRepositoriesHaveNoBase) {
  fs::create_directories(work);
  sh_git(work, {"init", "-q"});
  testsupport::write_file(work / "a.txt", "a");
  auto base = coding::base_state(work.string());
  EXPECT_EQ(base.dump(), R"({"sha":"","subject":"","uncommitted":1})");
  auto err = coding::git(coding::folder_repo(work.string()), {"checkout", std::string(1000, 'x')});
  ASSERT_FALSE(err);
  EXPECT_LE(err.error().size(), 400u);
  EXPECT_FALSE(err.error().empty());
}

TEST(CodingRules, BranchNames) {
  struct Case {
    const char* task;
    const char* job;
    const char* branch;
  };
  const Case cases[] = {
      {"Please fix the login button on the Settings page", "7f3a-91bc-4d", "nimbo/login-button-settings-page-7f3a91"},
      {"fix it", "ab", "nimbo/change-ab"},
      {"Café überall naïve", "x1", "nimbo/caf-berall-x1"},
      {"Make THE dark-mode toggle work", "----z", "nimbo/dark-mode-toggle-work-z"},
  };
  for (const auto& c : cases) EXPECT_EQ(coding::branch_name(c.task, c.job), c.branch) << c.task;
}

TEST(CodingRules, StepLinesAndShortPaths) {
  const std::string wt = "/home/u/.local/share/Quillet/coding/7f3a/src/app.ts";
  struct Case {
    const char* tool;
    json input;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"Edit", {{"file_path", wt}}, "Edited src/app.ts"},
      {"MultiEdit", {{"file_path", "/elsewhere/x.ts"}}, "Edited /elsewhere/x.ts"},
      {"Write", {{"file_path", 3}}, "Wrote "},
      {"Read", {{"file_path", "/a/coding/b/coding/j/c.txt"}}, "Read c.txt"},
      {"Bash", {{"command", std::string(130, 'c')}}, "Ran " + std::string(120, 'c')},
      {"Grep", {{"pattern", std::string(70, 'p')}}, "Searched the code for " + std::string(60, 'p')},
      {"Glob", {{"pattern", "*.ts"}}, "Looked for files: *.ts"},
      {"TodoWrite", nullptr, std::nullopt},
      {"LS", nullptr, std::nullopt},
      {"WebFetch", nullptr, "Used WebFetch"},
  };
  for (const auto& c : cases) EXPECT_EQ(coding::step_text(c.tool, c.input), c.line) << c.tool;
  EXPECT_EQ(coding::short_path("/x/coding/j"), "j");
}

TEST(CodingRules, NumstatAndCommitMessages) {
  auto f = coding::numstat_entry("3\t1\tsrc/a.ts");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->plus, 3u);
  EXPECT_EQ(f->minus, 1u);
  EXPECT_EQ(f->path, "src/a.ts");
  auto bin = coding::numstat_entry("-\t-\tlogo.png");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->plus, 0u);
  EXPECT_EQ(coding::numstat_entry("1\t2"), std::nullopt);
  EXPECT_EQ(coding::numstat_entry("99999999999\t+1\tbig")->plus, 0u);

  EXPECT_EQ(coding::commit_message(std::string(100, 'm')), std::string(70, 'm'));
  EXPECT_EQ(coding::commit_message(""), "Change from Quillet");
  EXPECT_EQ(coding::commit_message("Tidy the list\r\nand more"), "Tidy the list");
}

TEST(CodingRules, GithubSlugs) {
  struct Case {
    const char* remote;
    std::optional<std::string> slug;
  };
  const Case cases[] = {
      {"git@github.com:acme/app.git", "acme/app"},
      {"https://github.com/acme/app/", "acme/app"},
      {"https://github.com/acme/app.git.git", "acme/app"},
      {"https://gitlab.com/acme/app.git", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      {"https://github.com/acme/app/tree", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(coding::github_slug(c.remote), c.slug) << c.remote;
}

TEST(CodingRules, SignInTexts) {
  struct Case {
    const char* id;
    const char* text;
    int exit;
    std::optional<std::string> plan;
    bool signed_in;
  };
  const Case cases[] = {
      {"codex", "Logged in using ChatGPT", 0, "ChatGPT", true},
      {"codex", "Logged in using an API KEY", 0, std::nullopt, true},
      {"codex", "Logged in using ChatGPT", 1, std::nullopt, false},
      {"codex", "Not logged in", 0, std::nullopt, false},
      {"claude", "Status\r\n  Login method: Claude Pro account account\r\n", 0, "Claude Pro", true},
      {"claude", "Logged in\n", 0, std::nullopt, true},
      {"claude", "Login method: Claude Max account\n", 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto s = coding_setup::read_sign_in(c.id, c.text, c.exit);
    EXPECT_EQ(s.plan, c.plan) << c.text;
    EXPECT_EQ(s.signed_in, c.signed_in) << c.text;
  }
}

TEST(CodingRules, ReviewAnswers) {
  struct Case {
    const char* answer;
    std::optional<std::string> review;
  };
  const Case cases[] = {
      {R"({"verdict":"fix","notes":[" Wrong list. "],"fix":" Move it "})",
       R"({"verdict":"fix","notes":["Wrong list."],"fix":"Move it"})"},
      {R"({"verdict":"fix","notes":[],"fix":"  "})", R"({"verdict":"ready","notes":[],"fix":null})"},
      {R"({"verdict":"ready","notes":["1","2","","3","4","5",7],"fix":"x"})",
       R"({"verdict":"ready","notes":["1","2","3","4"],"fix":null})"},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = coding::read_review(c.answer);
    EXPECT_EQ(r ? std::optional<std::string>(r->dump()) : std::nullopt, c.review) << c.answer;
  }
}

TEST(CodingRules, ThePromptNeverBecomesAnOption) {
  const std::string prompt = "--dangerously-skip-permissions do it";
  for (const char* tool : {"claude", "codex"}) {
    auto args = coding::tool_args(tool, prompt, true);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--") << tool;
    EXPECT_EQ(args.back(), prompt) << tool;
    EXPECT_EQ(std::count(args.begin(), args.end(), std::string("--continue")), tool == std::string("claude") ? 1 : 0);
  }
}

TEST(CodingRules, PictureSizes) {
  struct Case {
    std::string page;
    std::optional<std::pair<uint32_t, uint32_t>> size;
  };
  const Case cases[] = {
      {R"(<meta name="picture-size" content=" 1280 × 800 ">)", std::pair{1280u, 800u}},
      {R"(<meta name="picture-size" content="+640X480">)", std::pair{640u, 480u}},
      {R"(<meta content="1280x800" name="picture-size">)", std::nullopt},
      {R"(<meta name="picture-size" content="100x800">)", std::nullopt},
      {R"(<meta name="picture-size" content="4001x800">)", std::nullopt},
      {R"(<meta name="picture-size")" + std::string(200, ' ') + R"(content="800x800">)", std::nullopt},
      {"<p>nothing</p>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = coding::picture_size(c.page);
    EXPECT_EQ(s ? std::optional(std::pair{s->width, s->height}) : std::nullopt, c.size) << c.page;
  }
}

TEST(CodingRules, BatchesGoAtTwentyOrAfterTheirTime) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  std::vector<size_t> sent;
  coding::Batcher b([&](const std::vector<nlohmann::ordered_json>& e) { sent.push_back(e.size()); });
  b.add(std::vector<nlohmann::ordered_json>(25, nlohmann::ordered_json{{"kind", "step"}}));
  b.tick();
  EXPECT_EQ(sent, std::vector<size_t>{25});
  b.add({nlohmann::ordered_json{{"kind", "log"}}});
  clock.advance_ms(1200);
  b.tick();
  EXPECT_EQ(sent.size(), 1u);
  clock.advance_ms(1);
  b.tick();
  EXPECT_EQ(sent, (std::vector<size_t>{25, 1}));
  b.tick();
  b.flush();
  EXPECT_EQ(sent.size(), 2u);
  vclock::install(nullptr);
}

TEST(CodingRules, ToolLinesBecomeEvents) {
  auto many = json::array();
  for (int i = 0; i < 3; ++i) many.push_back({{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}});
  many.push_back({{"type", "text"}, {"text", "  Done.  "}});
  auto a = coding::read_tool_line("claude", json{{"type", "assistant"}, {"message", {{"content", many}}}}.dump());
  ASSERT_EQ(a.events.size(), 4u);
  EXPECT_EQ(a.events[3], (nlohmann::ordered_json{{"kind", "say"}, {"text", "Done."}}));
  auto r = coding::read_tool_line("claude", R"({"type":"result","result":"ok","is_error":"yes"})");
  EXPECT_EQ(r.result, (std::pair<std::string, bool>{"ok", false}));
  EXPECT_EQ(coding::read_tool_line("claude", "  plain words ").events[0],
            (nlohmann::ordered_json{{"kind", "log"}, {"text", "plain words"}}));
  EXPECT_TRUE(coding::read_tool_line("claude", "   ").events.empty());
  auto c = coding::read_tool_line("codex", R"({"msg":{"type":"exec_command_begin","command":["npm","test",3]}})");
  EXPECT_EQ(c.events[0], (nlohmann::ordered_json{{"kind", "step"}, {"text", "Ran npm test"}}));
  EXPECT_EQ(coding::read_tool_line("codex", R"({"type":"task_complete","last_agent_message":"fin"})").result,
            (std::pair<std::string, bool>{"fin", false}));
}

}  // namespace
