// Git watch against real repositories, a real loop store and a loopback
// model server that plays the commit judge.
#include "agents/git_watch.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "git_fixture.h"
#include "tests/loops/loops_fixture.h"

namespace {

namespace fs = std::filesystem;
using git_test::git;
using json = nlohmann::json;
using testsupport::Reply;

constexpr int64_t kNowS = loops_test::kNow / 1000;

class GitWatchTest : public loops_test::LoopsAppTest {
 protected:
  git_test::GitHome gh;

  void SetUp() override {
    LoopsAppTest::SetUp();
    sign_in_with_key();
    s.set_string_setting("git_watch", "on");
  }
  void watch(const std::vector<fs::path>& repos) {
    std::string listed;
    for (const auto& r : repos) listed += r.string() + "\n";
    s.set_string_setting("git_watch_repos", listed);
  }
  void judge_says(const std::string& reply) {
    server.enqueue_for("commit_closes", Reply::json(200, testsupport::chat_reply(reply)));
  }
  int64_t mark(const fs::path& repo) { return s.get_int_setting("git_watch::" + repo.string(), 0); }
  std::vector<std::string> judged_users() {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.header("x-nimbo-purpose") == "commit_closes")
        out.push_back(json::parse(r.body)["messages"][1]["content"].get<std::string>());
    return out;
  }
};

TEST_F(GitWatchTest, CommitsComeBackOldestFirstWithoutMerges) {
  const fs::path repo = gh.repo("app");
  // A root commit lists no files; the ones after it do.
  gh.commit(repo, "setup.txt", "setup", kNowS - 20'000);
  gh.commit(repo, "a.txt", "ten o'clock", kNowS - 7200);
  // An empty commit whose body holds the unit separator.
  git(repo, {"commit", "-q", "--allow-empty", "-m", "eleven o'clock", "-m", "first\x1fsecond\nthird line"},
      kNowS - 3600);
  git(repo, {"checkout", "-q", "-b", "side"});
  gh.commit(repo, "side.txt", "on the side", kNowS - 3000);
  git(repo, {"checkout", "-q", "main"});
  gh.commit(repo, "b/c.txt", "twelve o'clock", kNowS - 2400);
  git(repo, {"merge", "-q", "--no-ff", "-m", "merge side", "side"}, kNowS - 1800);

  const auto commits = git_watch::read_commits(repo, kNowS - 10'000);
  std::vector<std::string> subjects;
  for (const auto& c : commits) subjects.push_back(c.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"ten o'clock", "eleven o'clock", "on the side", "twelve o'clock"}));
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits[0].time, kNowS - 7200);
  EXPECT_EQ(commits[0].files, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(commits[0].hash.size(), 40u);
  EXPECT_EQ(commits[1].body, "first\x1fsecond\nthird line");
  EXPECT_TRUE(commits[1].files.empty());
  EXPECT_EQ(commits[3].files, std::vector<std::string>{"b/c.txt"});
  // Since is inclusive of later commits only.
  EXPECT_EQ(git_watch::read_commits(repo, kNowS - 2500).size(), 1u);
  EXPECT_TRUE(git_watch::read_commits(gh.root / "nowhere", 0).empty());
}

// A message holding the record separators forges records: one whose "hash"
// is a git option (it would truncate the file it names), one with a
// commit id and a time too large to count in milliseconds.
TEST_F(GitWatchTest, RecordsForgedInAMessageNeverReachGitAsOptions) {
  const fs::path repo = gh.repo("app");
  const fs::path victim = gh.root / "victim";
  testsupport::write_file(victim, "keep\n");
  const std::string forged = "intro\x1e--output=" + victim.string() + "\x1f" + std::to_string(kNowS - 60) +
                             "\x1fs\x1f" "b\x1e" + std::string(40, 'a') + "\x1f" "9223372036854775807\x1fs2\x1f" "b2";
  gh.commit(repo, "a.txt", "setup", kNowS - 600);
  git(repo, {"commit", "-q", "--allow-empty", "-m", "Fix the login form", "-m", forged}, kNowS - 300);

  const auto commits = git_watch::read_commits(repo, kNowS - 10'000);
  EXPECT_EQ(testsupport::slurp(victim), "keep\n");
  std::string hashes;
  for (const auto& c : commits) {
    hashes += c.hash + " ";
    EXPECT_LE(c.time, std::numeric_limits<int64_t>::max() / 1000) << c.hash;
  }
  ASSERT_EQ(commits.size(), 3u) << hashes;
  EXPECT_EQ(commits[0].subject, "setup");
  EXPECT_EQ(commits[1].hash, std::string(40, 'a'));
  EXPECT_EQ(commits[2].subject, "Fix the login form");
  EXPECT_EQ(commits[2].body, "intro");
}

TEST_F(GitWatchTest, EditorAddressesAreDecodedByteByByte) {
  struct Case {
    std::string address;
    std::vector<std::string> folders;
  } cases[] = {
      {"file:///me/My%20Project", {"/me/My Project"}},
      {"file:///me/50%", {"/me/50%"}},
      {"file:///me/a%zzb", {"/me/a%zzb"}},
      {"file:///me/%4", {"/me/%4"}},
      {"file:///me/caf%C3%A9", {"/me/café"}},
      {"file:///me/%FF", {}},   // not UTF-8 once decoded
      {"file:///me/%a\xC3\xA9", {}},  // the two bytes after "%" are no whole character
      {"file://", {}},
      {"vscode-remote://x/y", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(git_watch::folders_in_state(json{{"k", c.address}}.dump()), c.folders) << c.address;
  EXPECT_TRUE(git_watch::folders_in_state("{not json").empty());
  // Nesting beyond 128 levels is refused as a whole.
  const auto nested = [](int levels) {
    return std::string(levels, '[') + "\"file:///me/deep\"" + std::string(levels, ']');
  };
  EXPECT_EQ(git_watch::folders_in_state(nested(128)), std::vector<std::string>{"/me/deep"});
  EXPECT_TRUE(git_watch::folders_in_state(nested(129)).empty());
  EXPECT_TRUE(git_watch::folders_in_state(nested(100'000)).empty());
}

TEST_F(GitWatchTest, RepositoriesComeFromTheEditorThenTheSettingEachOnce) {
  const fs::path project = gh.repo("Code/My Project");
  const fs::path percent = gh.repo("Code/50%");
  const fs::path odd = gh.repo("Code/a%zzb");
  const fs::path later = gh.repo("later");
  fs::create_directories(gh.root / "Code/no-git");
  // A linked worktree has a .git file.
  gh.commit(later, "x", "start");
  git(later, {"worktree", "add", "-q", (gh.root / "linked").string()});
  const std::string base = "file://" + (gh.root / "Code").string();
  const json state = {
      {"zz", base + "/no-git"},
      {"history", {{"entries", {{{"folderUri", base + "/My%20Project"}}, {{"folderUri", base + "/50%"}}}}}},
      {base + "/a%zzb", {{"open", true}}},
      {base + "/My%20Project", 1},
  };
  testsupport::write_file(gh.root / ".config/Code/User/globalStorage/storage.json", state.dump());
  s.set_string_setting("git_watch_repos", "   \n  " + later.string() + "  \r\n" + project.string() + "/\n" +
                                             (gh.root / "linked").string() + "\n" + (gh.root / "Code/no-git").string());
  // Members by name, byte-wise: ".../My%20Project" before ".../a%zzb", both
  // before "history", then "zz".
  EXPECT_EQ(git_watch::watched_repos(s), (std::vector<std::string>{project.string(), odd.string(), percent.string(),
                                                                   later.string(), (gh.root / "linked").string()}));
  // The state file alone is enough, and a broken one adds nothing.
  s.set_string_setting("git_watch_repos", "");
  EXPECT_EQ(git_watch::repo_paths(s).size(), 3u);
  testsupport::write_file(gh.root / ".config/Code/User/globalStorage/storage.json", "{");
  EXPECT_TRUE(git_watch::repo_paths(s).empty());
}

TEST_F(GitWatchTest, ReplyItemsAreReadStrictly) {
  struct Case {
    const char* reply;
    std::vector<size_t> finished;  // loop indexes
    std::vector<bool> sure;
    std::vector<size_t> advanced;
  } cases[] = {
      {R"({"tasks":[{"task":0},{"task":6},{"task":"2"},{"task":-1},{"task":1.5},{"task":2.0}]})", {}, {}, {}},
      {R"(Sure. {"task": 3, "confidence": "HIGH"} is my answer)", {2}, {true}, {}},
      {R"({"tasks":[{"task":4,"outcome":"completes"},{"task":1,"confidence":"low"},{"task":4,"confidence":"high"}]})",
       {0, 3}, {false, false}, {}},
      {R"({"tasks":[{"task":2,"outcome":"Advances","left":" tell Ana "},{"task":2,"outcome":"completes"},)"
       R"({"task":2,"outcome":"advances","left":"again"}]})",
       {1}, {false}, {1}},
      {"no object here", {}, {}, {}},
      {"} before {", {}, {}, {}},
      {R"({"tasks": [1, 2]})", {}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> finished, advanced;
    std::vector<bool> sure;
    for (const auto& f : git_watch::parse_verdict(c.reply, 5)) {
      finished.push_back(f.index);
      sure.push_back(f.sure);
    }
    for (const auto& a : git_watch::parse_advances(c.reply, 5)) advanced.push_back(a.index);
    EXPECT_EQ(finished, c.finished) << c.reply;
    EXPECT_EQ(sure, c.sure) << c.reply;
    EXPECT_EQ(advanced, c.advanced) << c.reply;
  }
  const auto a = git_watch::parse_advances(R"({"task":1,"outcome":"advances","left":" tell Ana ","why":" x "})", 1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].left, "tell Ana");
  EXPECT_EQ(a[0].why, "x");
}

TEST_F(GitWatchTest, LeftMustSayLessThanTheTask) {
  struct Case {
    const char* left;
    const char* description;
    bool smaller;
  } cases[] = {
      {"", "Build the page and tell Ana", false},
      {"  ...  ", "Build the page and tell Ana", false},
      {"Build the PAGE, and tell Ana!", "build the page and tell ana", false},
      {"tell Ana", "Build the page and tell Ana", true},
      {"Ünïcode tëxt here", "ünïcode tëxt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(git_watch::left_is_smaller(c.left, c.description), c.smaller) << c.left;
  EXPECT_EQ(git_watch::plain_words("  Fix: the  LOGIN\tform! "), "fix the login form");
}

TEST_F(GitWatchTest, FirstPassLooksBackOneHourAndClosesWhatTheCommitFinishes) {
  const fs::path repo = gh.repo("webapp");
  gh.commit(repo, "old.txt", "An old change", kNowS - 7200);
  gh.commit(repo, "login.ts", "Fix the login form", kNowS - 600);
  watch({repo});
  add("t1", "Fix the login form");
  add("t2", "Write the launch post", "kind = 'reply'");
  judge_says(R"({"tasks":[{"task":1,"outcome":"completes","confidence":"high","why":"the subject says so"}]})");
  vlog::Capture log;
  EXPECT_EQ(git_watch::pass(s, false, 0), 1);
  const auto users = judged_users();
  ASSERT_EQ(users.size(), 1u);
  // Only task-kind loops are judged; the commit is the recent one.
  EXPECT_EQ(users[0],
            "OPEN TASKS:\n1. Fix the login form\n\nCOMMIT:\nREPOSITORY: webapp\nSUBJECT: Fix the login form\n"
            "BODY: (none)\nFILES: login.ts");
  EXPECT_EQ(status("t1"), "done");
  EXPECT_EQ(one("SELECT tool, artifact, state, signal_kind FROM task_progress WHERE task_id = 't1'"),
            "git|webapp|done|commit");
  EXPECT_EQ(mark(repo), kNowS - 600 + 1);
  EXPECT_NE(log.text().find("[git] webapp: 1 new commit(s) since last look"), std::string::npos);
  EXPECT_NE(log.text().find("[git] 1 repo(s) read, 1 new commit(s), 1 proposed"), std::string::npos);
  // The next pass goes on from the mark: nothing new, nothing asked.
  EXPECT_EQ(git_watch::pass(s, false, 0), 0);
  EXPECT_EQ(judged_users().size(), 1u);
}

TEST_F(GitWatchTest, CommitsWithNoOpenLoopMoveTheMarkAndAreNeverJudgedLater) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a", "Ship it", kNowS - 60);
  watch({repo});
  EXPECT_EQ(git_watch::pass(s, false, 0), 0);
  EXPECT_EQ(mark(repo), kNowS - 59);
  add("t1", "Ship it");
  EXPECT_EQ(git_watch::pass(s, false, 0), 0);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GitWatchTest, UnsureAdvancesAndRefusedVerdicts) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a", "Build the page", kNowS - 120);
  watch({repo});
  add("t1", "Build the page and tell Ana", "", loops_test::kNow - 1000);
  add("t2", "Rename the repo", "", loops_test::kNow - 2000);
  add("t3", "Update the docs", "", loops_test::kNow - 3000);
  // Task 1 advanced (left smaller), task 2 "finished" without confidence,
  // task 3 advanced with a left that says the whole task again.
  judge_says(R"({"tasks":[{"task":1,"outcome":"advances","left":"tell Ana","why":"built"},)"
             R"({"task":2,"outcome":"completes"},)"
             R"({"task":3,"outcome":"advances","left":"Update the docs."}]})");
  EXPECT_EQ(git_watch::pass(s, false, 0), 2);
  EXPECT_EQ(status("t1"), "open");
  EXPECT_EQ(one("SELECT state, signal_kind FROM task_progress WHERE task_id = 't1'"), "in_progress|commit");
  EXPECT_EQ(status("t2"), "open");
  EXPECT_EQ(one("SELECT state FROM task_progress WHERE task_id = 't2'"), "looks_finished");
  EXPECT_EQ(one("SELECT count(*) FROM task_progress WHERE task_id = 't3'"), "0");
}

TEST_F(GitWatchTest, AModelErrorSkipsTheCommitAndTheMarkStillMoves) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a", "one", kNowS - 120);
  gh.commit(repo, "b", "two", kNowS - 60);
  watch({repo});
  add("t1", "Ship it");
  server.enqueue_for("commit_closes", Reply::json(500, R"({"error":{"message":"down"}})"));
  judge_says(R"({"tasks":[{"task":1,"confidence":"high"}]})");
  vlog::Capture log;
  EXPECT_EQ(git_watch::pass(s, false, 0), 1);
  EXPECT_NE(log.text().find("[git] could not judge "), std::string::npos);
  EXPECT_EQ(mark(repo), kNowS - 59);
}

// A folder that arrived with its own .git (an unpacked archive, a shared
// drive) names programs in its config; its newest commit carries a
// signature, so showing signatures would hand it to the signing program.
TEST_F(GitWatchTest, AFolderWhoseConfigNamesProgramsIsReadWithoutRunningThem) {
  const fs::path repo = gh.repo("shared");
  gh.commit(repo, "old.txt", "An old change", kNowS - 7200);
  testsupport::write_file(repo / "login.ts", "fixed\n");
  git(repo, {"add", "-A"});
  const std::string tree = git_test::trimmed(git(repo, {"write-tree"}));
  const std::string parent = git_test::trimmed(git(repo, {"rev-parse", "HEAD"}));
  const std::string who = fmt::format("Test <test@example.com> {} +0000", kNowS - 600);
  testsupport::write_file(gh.root / "signed", "tree " + tree + "\nparent " + parent + "\nauthor " + who +
                                                  "\ncommitter " + who +
                                                  "\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQ==\n "
                                                  "-----END PGP SIGNATURE-----\n\nFix the login form\n");
  const std::string signed_commit =
      git_test::trimmed(git(repo, {"hash-object", "-t", "commit", "-w", (gh.root / "signed").string()}));
  git(repo, {"update-ref", "refs/heads/main", signed_commit});

  const fs::path marker = gh.root / "planted-ran";
  const fs::path program = gh.root / "planted-program";
  testsupport::write_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\nexit 1\n");
  fs::permissions(program, fs::perms::owner_all);
  for (const char* key : {"gpg.program", "core.fsmonitor", "core.pager", "diff.external"})
    git(repo, {"config", key, program.string()});
  git(repo, {"config", "log.showSignature", "true"});

  watch({repo});
  add("t1", "Fix the login form");
  judge_says(R"({"tasks":[{"task":1,"outcome":"completes","confidence":"high","why":"the subject says so"}]})");
  EXPECT_EQ(git_watch::pass(s, false, 0), 1);
  ASSERT_EQ(judged_users().size(), 1u);
  EXPECT_NE(judged_users()[0].find("SUBJECT: Fix the login form\nBODY: (none)\nFILES: login.ts"), std::string::npos)
      << judged_users()[0];
  EXPECT_EQ(status("t1"), "done");
  EXPECT_FALSE(fs::exists(marker)) << testsupport::slurp(marker);
}

TEST_F(GitWatchTest, WatchRunsOnlyWhenTheSettingIsExactlyOn) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a", "Ship it", kNowS - 60);
  watch({repo});
  add("t1", "Ship it");
  for (const char* value : {"On", "yes", "on ", "off"}) {
    s.set_string_setting("git_watch", value);
    EXPECT_EQ(git_watch::pass(s, false, 0), 0) << value;
    EXPECT_EQ(git_watch::first_sweep(s), 0) << value;
    EXPECT_FALSE(git_watch::look_back(s, "t1", "Ship it")) << value;
  }
  EXPECT_EQ(mark(repo), 0);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GitWatchTest, AFutureDatedCommitDoesNotStallTheWatch) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a", "From a clock a day ahead", kNowS + 86'400);
  watch({repo});
  EXPECT_EQ(git_watch::pass(s, false, 0), 0);
  EXPECT_EQ(mark(repo), kNowS + 1);
  // Ten minutes later a real commit is still taken in.
  clock.advance_ms(600'000);
  gh.commit(repo, "b", "A real commit", kNowS + 300);
  add("t1", "Ship it");
  judge_says(R"({"tasks":[]})");
  judge_says(R"({"tasks":[]})");
  EXPECT_EQ(git_watch::pass(s, false, 0), 0);
  bool seen = false;
  for (const auto& u : judged_users()) seen = seen || u.find("SUBJECT: A real commit") != std::string::npos;
  EXPECT_TRUE(seen);
  EXPECT_EQ(mark(repo), kNowS + 600 + 1);
}

TEST_F(GitWatchTest, ACatchUpThatEndsLateKeepsTheNewerMark) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a", "Old work", kNowS - 5000);
  watch({repo});
  add("t1", "Ship it", "", loops_test::kNow - 86'400'000);
  // A regular pass already went further than the commits the catch-up reads.
  s.set_int_setting("git_watch::" + repo.string(), kNowS - 100);
  judge_says(R"({"tasks":[]})");
  EXPECT_EQ(git_watch::first_sweep(s), 0);
  EXPECT_EQ(judged_users().size(), 1u);
  EXPECT_EQ(mark(repo), kNowS - 100);
}

TEST_F(GitWatchTest, TheCatchUpTakesTheOldestFortyFromTheEarliestOpenTask) {
  const fs::path repo = gh.repo("app");
  for (int i = 0; i < 42; ++i) gh.commit(repo, "f", fmt::format("c{}", i), kNowS - 5000 + i);
  watch({repo});
  add("t1", "Ship it", "", loops_test::kNow - 6'000'000);
  server.set_fallback(Reply::json(200, testsupport::chat_reply(R"({"tasks":[]})")));
  EXPECT_EQ(git_watch::first_sweep(s), 0);
  const auto users = judged_users();
  ASSERT_EQ(users.size(), 40u);
  EXPECT_NE(users.front().find("SUBJECT: c0\n"), std::string::npos);
  EXPECT_NE(users.back().find("SUBJECT: c39\n"), std::string::npos);
  EXPECT_EQ(mark(repo), kNowS - 5000 + 39 + 1);
}

TEST_F(GitWatchTest, ALookBackAnsweredZeroTriesTheNextRepository) {
  const fs::path first = gh.repo("first");
  const fs::path second = gh.repo("second");
  gh.commit(first, "a", "Unrelated", kNowS - 86'400);
  gh.commit(second, "a", "Setup", kNowS - 90'000);
  gh.commit(second, "b", "Fix the login form", kNowS - 80'000);
  watch({first, second});
  add("t1", "Fix the login form");
  judge_says(R"({"commit":0,"outcome":"completes","confidence":"high"})");
  judge_says(R"(Here: {"commit":2,"outcome":"completes","confidence":"high","why":"says so"})");
  EXPECT_TRUE(git_watch::look_back(s, "t1", "Fix the login form"));
  const auto users = judged_users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1],
            "TASK:\nFix the login form\n\nCOMMITS:\n1. SUBJECT: Setup\n   BODY: (none)\n   FILES: (unknown)\n"
            "2. SUBJECT: Fix the login form\n   BODY: (none)\n   FILES: b");
  EXPECT_EQ(status("t1"), "done");
  // Marks are neither read nor written by a look back.
  EXPECT_EQ(mark(second), 0);
  // Numbers out of range, or an advance saying as much as the task, record
  // nothing.
  add("t2", "Rename the repo");
  judge_says(R"({"commit":3})");
  judge_says(R"({"commit":1,"outcome":"advances","left":"rename the repo"})");
  EXPECT_FALSE(git_watch::look_back(s, "t2", "Rename the repo"));
}

}  // namespace
