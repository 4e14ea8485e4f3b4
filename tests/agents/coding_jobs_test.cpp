// Local coding jobs end to end against real git, fake coding tools and a
// loopback back end: runs and their reports, stops, the time limit, the
// tools' sign-in questions, push and discard, the frames, and the agent-code
// commands.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/egress.h"
#include "core/text.h"
#include "tests/agents/coding_fixture.h"
#include "support/process_running.h"

namespace {

using namespace coding_test;
using testsupport::Reply;

// Waits (bounded) until `ok` holds; for what another thread of the test
// itself sets off, never for a time.
template <class F>
bool eventually(F ok) {
  for (int i = 0; i < 5000 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return ok();
}

std::string assistant_line(int tool_uses) {
  json content = json::array();
  for (int i = 0; i < tool_uses; ++i)
    content.push_back({{"type", "tool_use"}, {"name", "Edit"}, {"input", {{"file_path", "src/f" + std::to_string(i)}}}});
  return json{{"type", "assistant"}, {"message", {{"content", content}}}}.dump();
}

TEST_F(CodingBench, ARunReportsItsStepsInOneBatchAndItsChange) {
  make_project();
  testsupport::write_file(root / "out.txt", assistant_line(25) + "\n" +
                                                R"({"type":"result","result":"Renamed it.","is_error":false})" + "\n");
  // The tool edits a file, prints its stream and fails after its result.
  fake_claude("echo changed >> README\ncat '" + (root / "out.txt").string() + "'\nexit 1");
  for (int i = 0; i < 2; ++i)
    server.enqueue_for("code_review",
                       Reply::json(200, testsupport::chat_reply(R"({"verdict":"ready","notes":[],"fix":null})")));
  coding::run_job(app, start("Please fix the login button on the Settings page"));

  auto r = reports();
  ASSERT_EQ(r.size(), 3u) << json(r).dump();
  EXPECT_EQ(r[0]["job_id"], "7f3a-91bc-4d");
  EXPECT_EQ(r[0]["events"][0]["kind"], "started");
  EXPECT_EQ(r[0]["events"][0]["branch"], "nimbo/login-button-settings-page-7f3a91");
  EXPECT_EQ(r[0]["events"][0]["folder"], "App");
  EXPECT_EQ(r[1]["events"].size(), 25u);
  const json done = r[2]["events"][0];
  EXPECT_EQ(done["kind"], "done");
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["text"], "Renamed it.");
  EXPECT_EQ(done["files"], json::parse(R"([{"path":"README","plus":1,"minus":0}])"));
  EXPECT_NE(done["diff"].get<std::string>().find("+changed"), std::string::npos);
  EXPECT_EQ(done["check"], json::parse(R"({"verdict":"ready","notes":[],"fix":null})"));
  // Each record reaches the back end with its keys in the record's own order.
  std::vector<nlohmann::ordered_json> bodies;
  for (const auto& q : server.requests())
    if (q.target.ends_with("/code") && q.method == "POST") bodies.push_back(nlohmann::ordered_json::parse(q.body));
  using Keys = std::vector<std::string>;
  auto keys = [](const nlohmann::ordered_json& o) {
    Keys k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(keys(bodies[0]), (Keys{"job_id", "events"}));
  EXPECT_EQ(keys(bodies[0]["events"][0]), (Keys{"kind", "tool", "folder", "branch", "base"}));
  const auto& sent_done = bodies[2]["events"][0];
  EXPECT_EQ(keys(sent_done), (Keys{"kind", "pictures", "ok", "text", "files", "diff", "seconds", "check"}));
  EXPECT_EQ(keys(sent_done["files"][0]), (Keys{"path", "plus", "minus"}));
  EXPECT_EQ(keys(sent_done["check"]), (Keys{"verdict", "notes", "fix"}));
  EXPECT_FALSE(coding::is_running("7f3a-91bc-4d"));

  auto job = coding::load_job("7f3a-91bc-4d");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->base_branch, "main");
  EXPECT_EQ(job->repo, work.string());
  EXPECT_EQ(app.taken_events().size(), 4u);  // agents-changed and dream-changed, at start and end

  // Run again: the same worktree and branch, no second branch made.
  fake_claude("echo 'just words'");
  coding::run_job(app, start("Something else entirely"));
  auto again = reports();
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[3]["events"][0]["branch"], "nimbo/login-button-settings-page-7f3a91");
  EXPECT_EQ(again[4]["events"][0], (json{{"kind", "log"}, {"text", "just words"}}));
  EXPECT_EQ(again[5]["events"][0]["text"], "");
  EXPECT_EQ(again[5]["events"][0]["ok"], true);
}

TEST_F(CodingBench, AJobDoneForAnOvernightLoopProposesItFinished) {
  make_project();
  // The overnight review's last pass handed both loops to this agent.
  coding::set_review_hooks({.made = [](const storage::Storage&) {
    return std::vector<coding::MadeEntry>{{"L1", "Login button", "code", "a1"}, {"L2", "Export page", "code", "a1"}};
  }});
  storage_test::RawDb(dir.path() / "vellory.db")
      .exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
            "kind, status) VALUES ('L1', 'Fix the login button', 'Mail', 's', 'high', 1, 1, 'task', 'open'), "
            "('L2', 'Fix the export page', 'Mail', 's', 'high', 1, 1, 'task', 'open')");
  testsupport::write_file(root / "out.txt", R"({"type":"result","result":"Moved the button.","is_error":false})" "\n");
  fake_claude("cat '" + (root / "out.txt").string() + "'");
  coding::run_job(app, start("Fix the login button on the Settings page"));
  // A run that stops before its end proposes nothing.
  fake_claude("echo broken >&2\nexit 3");
  coding::run_job(app, start("Fix the export page", "8e4b-12cd-5e"));

  storage_test::RawDb raw(dir.path() / "vellory.db");
  EXPECT_EQ(raw.rows("SELECT task_id || '|' || tool || '|' || app_name || '|' || state || '|' || signal_kind || '|' "
                     "|| signal_evidence FROM task_progress"),
            std::vector<std::string>{"L1|agent|Claude Code|looks_finished|agent|Moved the button."});
  EXPECT_EQ(raw.rows("SELECT task_id FROM review_signals WHERE kind = 'document_finished_proposed'"),
            std::vector<std::string>{"L1"});
  EXPECT_EQ(raw.rows("SELECT status FROM tasks ORDER BY id"), (std::vector<std::string>{"open", "open"}));
}

TEST_F(CodingBench, RunsThatCannotStartSayWhy) {
  make_project();
  coding::run_job(app, {"a1", "j1", "claude", "Nope", "x", false});
  EXPECT_EQ(last_event()["text"], "\"Nope\" isn't one of the folders agents may work in (Connect apps > Coding).");
  coding::run_job(app, {"a1", "j1", "Claude", "APP", "x", false});
  EXPECT_EQ(last_event()["text"], "Codex isn't on this computer.");
  fake_claude("exit 0");
  // The branch is there but its worktree was removed: git refuses.
  sh_git(work, {"branch", "nimbo/login-j2"});
  coding::run_job(app, {"a1", "j2", "claude", work.string(), "login", false});
  const std::string text = last_event()["text"];
  EXPECT_TRUE(text.starts_with("Couldn't make a branch in App: ")) << text;
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(CodingBench, AStopEndsTheWholeGroupAndSaysSo) {
  make_project();
  // The tool complains, leaves a helper holding its output, then waits (the
  // complaint comes first: the stop follows as soon as the pid file shows).
  fake_claude("echo boom >&2\nsleep 600 &\necho $! > '" + (root / "helper.pid").string() + "'\necho started\nwait");
  std::thread run([&] { coding::run_job(app, start("Tidy the list", "s1")); });
  ASSERT_TRUE(eventually([&] { return coding::is_running("s1") && fs::exists(root / "helper.pid"); }));
  const pid_t helper = std::stoi(testsupport::slurp(root / "helper.pid"));
  EXPECT_TRUE(coding::stop_job("s1"));
  run.join();
  // Gone with its group (its reaping is up to whoever inherits it).
  EXPECT_TRUE(eventually([&] { return !testsupport::process_running(helper); }));
  const json done = last_event();
  EXPECT_EQ(done["kind"], "done");
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["text"], "Stopped: boom");
  EXPECT_EQ(done["pictures"], json::array());
  EXPECT_EQ(done["check"], nullptr);
  EXPECT_FALSE(coding::stop_job("s1"));
}

// A long line of the tool's stream (here its words, with a character across
// every 8 KiB mark) is read whole, and the result after it still counts.
TEST_F(CodingBench, ALongOutputLineIsReadWholeAndTheResultAfterItKept) {
  make_project();
  std::string words = "x";
  for (int i = 0; i < 10'000; ++i) words += "é";
  const json said{{"type", "assistant"},
                  {"message", {{"content", json::array({{{"type", "text"}, {"text", words}}})}}}};
  testsupport::write_file(root / "out.txt",
                          said.dump() + "\n" + R"({"type":"result","result":"Done.","is_error":false})" + "\n");
  fake_claude("cat '" + (root / "out.txt").string() + "'");
  coding::run_job(app, start("Tidy the list", "l1"));
  const auto all = events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], (json{{"kind", "say"}, {"text", text::first_chars(words, 600)}}));
  EXPECT_EQ(all.back()["kind"], "done");
  EXPECT_EQ(all.back()["text"], "Done.");
}

TEST_F(CodingBench, AToolThatEndsLeavingAHelperOnItsOutputStillEnds) {
  make_project();
  fake_claude("sleep 600 &\necho $! > '" + (root / "helper.pid").string() +
              "'\necho '{\"type\":\"result\",\"result\":\"done\",\"is_error\":false}'");
  coding::run_job(app, start("Tidy the list", "h1"));
  EXPECT_EQ(last_event()["text"], "done");
  const pid_t helper = std::stoi(testsupport::slurp(root / "helper.pid"));
  EXPECT_TRUE(eventually([&] { return !testsupport::process_running(helper); }));
}

TEST_F(CodingBench, ALateWatchdogSparesALaterRun) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  auto first = child_process::Streaming::start("/bin/sleep", {"600"});
  auto later = child_process::Streaming::start("/bin/sleep", {"600"});
  ASSERT_TRUE(first && later);
  coding::running_add("w1", (*first)->pid());
  bool stopped = true;
  const int64_t limit_ns = 2'700'000'000'000;
  const int64_t deadline = clock.mono_ns() + limit_ns;
  std::thread dog([&] { stopped = coding::watch_run("a1", "w1", (*first)->pid(), deadline); });
  coding::running_add("w1", (*later)->pid());  // a later run of the same job
  clock.advance_ms(2'700'001);
  coding::wake_watchdogs();
  dog.join();
  EXPECT_FALSE(stopped);
  EXPECT_TRUE((*later)->signal_group(0));
  EXPECT_TRUE(reports().empty());

  // Its own run still going at the limit is stopped, with the one sentence.
  vclock::set_sleeper([](int64_t) {});
  const int64_t deadline2 = clock.mono_ns() + limit_ns;
  std::thread dog2([&] { stopped = coding::watch_run("a1", "w1", (*later)->pid(), deadline2); });
  clock.advance_ms(2'700'001);
  coding::wake_watchdogs();
  dog2.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ((*later)->wait_exit(), -1);
  EXPECT_EQ(last_event()["kind"], "say");
  coding::running_remove("w1");
  vclock::set_sleeper({});
  vclock::install(nullptr);
}

TEST_F(CodingBench, AHungSignInQuestionIsEndedAndNotAskedAgainForAMinute) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  const fs::path count = root / "asked";
  write_exec(bin / "codex", "#!/bin/sh\necho x >> '" + count.string() + "'\nexec sleep 30\n");
  const std::string codex = (bin / "codex").string();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(coding_setup::sign_in_state("codex", codex, coding::child_path()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  clock.advance_ms(59'000);
  EXPECT_EQ(coding_setup::sign_in_state("codex", codex, coding::child_path()), std::nullopt);
  EXPECT_EQ(testsupport::slurp(count), "x\n");
  write_exec(bin / "codex", "#!/bin/sh\necho 'Logged in using ChatGPT'\n");
  clock.advance_ms(1'000);
  auto s = coding_setup::sign_in_state("codex", codex, coding::child_path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->plan, "ChatGPT");
  // Rows carry the install and sign-in lines whether or not the tool is there.
  auto rows = coding::tool_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(jsonx::dump(coding::to_json(rows[0])),
            R"({"id":"claude","name":"Claude Code","found":false,"version":null,"signed_in":null,"plan":null,)"
            R"("install":"npm install -g @anthropic-ai/claude-code","sign_in":"claude auth login"})");
  EXPECT_TRUE(rows[1].found);
  EXPECT_EQ(rows[1].signed_in, true);
  EXPECT_EQ(rows[1].sign_in, "codex login");
  vclock::install(nullptr);
}

// A coding tool that may write only in its worktree puts its own git dir
// where the worktree's `.git` file was: config naming a program for the
// file monitor and for ssh, hooks, and an origin of its own. Nothing of it
// may run, the job ends saying so, and nothing leaves for either remote.
TEST_F(CodingBench, AWorktreeWhoseGitWasReplacedEndsTheJobAndNothingIsPushed) {
  make_project();
  const fs::path planted = root / "planted";
  const fs::path decoy = root / "decoy.git";
  const fs::path marker = root / "planted-ran";
  const fs::path program = root / "planted-program";
  write_exec(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\n");
  fs::create_directories(decoy);
  sh_git(decoy, {"init", "-q", "--bare"});
  sh_git(root, {"clone", "-q", work.string(), planted.string()});
  for (const char* hook : {"pre-commit", "post-commit", "pre-push", "reference-transaction", "post-index-change"})
    fs::copy_file(program, planted / ".git/hooks" / hook);
  // Config last: git reading it from here on would run the program.
  sh_git(planted, {"config", "remote.origin.url", decoy.string()});
  sh_git(planted, {"config", "core.sshCommand", program.string()});
  sh_git(planted, {"config", "core.fsmonitor", program.string()});

  const std::string there = (planted / ".git").string();
  struct Case {
    const char* job;
    std::string tamper;  // run by the tool in its worktree
  } cases[] = {
      {"t1", "rm .git && cp -R '" + there + "' .git"},
      {"t2", "rm .git && ln -s '" + there + "' .git"},
      {"t3", "printf 'gitdir: %s\\n' '" + there + "' > .git"},
  };
  for (const auto& c : cases) {
    fake_claude("echo more >> README\n" + c.tamper);
    coding::run_job(app, start("Tidy the list", c.job));
    const json done = last_event();
    EXPECT_EQ(done["kind"], "done") << c.job;
    EXPECT_EQ(done["ok"], false) << c.job;
    EXPECT_EQ(done["text"], "the job's folder was changed in a way Quillet does not trust") << c.job;
    EXPECT_EQ(done["files"], json::array()) << c.job;
    EXPECT_EQ(done["diff"], "") << c.job;

    coding::push_job("a1", c.job);
    EXPECT_EQ(last_event(), (json{{"kind", "push_failed"}, {"text", coding::kUntrustedFolder}})) << c.job;
    // Started again, it does not run in that folder.
    fake_claude("echo again >> '" + (root / "tool-ran").string() + "'");
    coding::run_job(app, start("Tidy the list", c.job));
    EXPECT_EQ(last_event(), (json{{"kind", "fail"}, {"text", coding::kUntrustedFolder}})) << c.job;
    EXPECT_FALSE(fs::exists(root / "tool-ran")) << c.job;
  }
  EXPECT_FALSE(fs::exists(marker)) << testsupport::slurp(marker);
  EXPECT_EQ(sh_git(origin, {"for-each-ref", "--format=%(refname)"}), "refs/heads/main");
  EXPECT_EQ(sh_git(decoy, {"for-each-ref", "--format=%(refname)"}), "");

  // Such a job can still be thrown away, worktree and branch.
  auto job = *coding::load_job("t1");
  coding::discard_job("a1", "t1");
  EXPECT_FALSE(fs::exists(fs::symlink_status(job.worktree)));
  EXPECT_EQ(sh_git(work, {"branch", "--list", job.branch}), "");
  EXPECT_FALSE(fs::exists(marker));
}

// A job whose worktree holds a change, as a run leaves it.
struct PushBench : CodingBench {
  PushBench() {
    make_project();
    fake_claude("echo more >> README");
    coding::run_job(app, start("Tidy the list", "p1"));
  }
  json pushed() {
    coding::push_job("a1", "p1");
    return last_event();
  }
};

TEST_F(PushBench, PushesTheBranchWithACompareLinkAndAgainWithNothingNew) {
  const json first = pushed();
  ASSERT_EQ(first["kind"], "pushed") << first.dump();
  const std::string branch = first["branch"];
  EXPECT_EQ(first["url"], "https://github.com/acme/app/compare/main..." + branch + "?expand=1");
  EXPECT_FALSE(sh_git(origin, {"rev-parse", "refs/heads/" + branch}).empty());
  EXPECT_EQ(sh_git(origin, {"log", "-1", "--format=%s", branch}), "Tidy the list");
  // Git says "nothing to commit" on its standard output: the push goes on.
  EXPECT_EQ(pushed()["kind"], "pushed");
}

TEST_F(PushBench, AnUnpushedBaseIsRefusedUntilItIsPublished) {
  // The job started from a commit origin never got.
  testsupport::write_file(work / "local.txt", "x");
  sh_git(work, {"add", "local.txt"});
  sh_git(work, {"commit", "-q", "-m", "local"});
  auto job = *coding::load_job("p1");
  job.base_sha = sh_git(work, {"rev-parse", "HEAD"});
  testsupport::write_file(*coding::job_path("p1"), jsonx::dump(coding::to_json(job)));
  EXPECT_EQ(pushed()["text"],
            "main has 1 commit(s) that aren't on GitHub yet. Press Push in the Code tab to choose whether to upload "
            "them too.");
  ASSERT_TRUE(coding::publish_base("p1"));
  EXPECT_EQ(sh_git(origin, {"rev-parse", "refs/heads/main"}), job.base_sha);
  EXPECT_EQ(pushed()["kind"], "pushed");
}

TEST_F(PushBench, GhGivesThePullRequestUnlessItSaysMore) {
  write_exec(bin / "gh", "#!/bin/sh\necho \"$@\" > '" + (root / "gh.args").string() + "'\necho \"$GIT_DIR\" > '" +
                             (root / "gh.git").string() + "'\necho https://github.com/acme/app/pull/7\n");
  const json first = pushed();
  EXPECT_EQ(first["url"], "https://github.com/acme/app/pull/7");
  // The git gh runs itself is on the job's git dir, not the worktree's file.
  EXPECT_EQ(testsupport::slurp(root / "gh.git"), (work / ".git/worktrees/p1").string() + "\n");
  EXPECT_EQ(testsupport::slurp(root / "gh.args"),
            "pr create --fill --head " + first["branch"].get<std::string>() + " --base main\n");
  write_exec(bin / "gh", "#!/bin/sh\necho 'warning: 1 uncommitted change'\necho https://github.com/acme/app/pull/7\n");
  EXPECT_TRUE(pushed()["url"].get<std::string>().find("/compare/") != std::string::npos);
}

// Each push and pull request is on the egress log by the host it went to,
// with no user name or token from the remote's address.
TEST_F(PushBench, PushesAndPullRequestsAreOnTheEgressLogByHost) {
  const std::string token = "ghp_0123456789abcdefTOKEN";
  const std::string with_token = "https://x-access-token:" + token + "@github.com/acme/app.git";
  sh_git(work, {"remote", "set-url", "origin", with_token});
  sh_git(work, {"config", "url." + origin.string() + ".pushInsteadOf", with_token});
  write_exec(bin / "gh", "#!/bin/sh\necho https://github.com/acme/app/pull/7\n");
  egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
  ASSERT_EQ(pushed()["url"], "https://github.com/acme/app/pull/7");
  auto job = *coding::load_job("p1");
  ASSERT_TRUE(coding::publish_base("p1"));

  std::vector<egress::Pending> rows;
  egress::flush_with([&](const egress::Pending& p) { rows.push_back(p); }, [](int64_t) {});
  std::vector<egress::Pending> ours;
  for (const auto& r : rows)
    if (r.purpose.starts_with("code_")) ours.push_back(r);
  ASSERT_EQ(ours.size(), 3u);
  // The push goes where git pushes (here a folder on this computer), the
  // pull request to the origin's host.
  EXPECT_EQ(ours[0].purpose, "code_push");
  EXPECT_EQ(ours[0].label, "Pushing a coding job's change");
  EXPECT_EQ(ours[0].destination, "this computer");
  EXPECT_EQ(ours[0].body, "The commits of the branch " + job.branch + ", pushed with git to this computer.");
  EXPECT_EQ(ours[1].purpose, "code_pull_request");
  EXPECT_EQ(ours[1].label, "Opening a pull request for a coding job");
  EXPECT_EQ(ours[1].destination, "github.com");
  EXPECT_EQ(ours[1].body, "A pull request for the branch " + job.branch + ", opened with gh on github.com.");
  EXPECT_EQ(ours[2].purpose, "code_push");
  EXPECT_NE(ours[2].body.find("main, the branch a coding job started from"), std::string::npos) << ours[2].body;
  for (const auto& r : rows) {
    EXPECT_EQ(r.body.find("TOKEN"), std::string::npos) << r.body;
    EXPECT_EQ(r.destination.find("TOKEN"), std::string::npos) << r.destination;
  }
}

// The project's config can name programs a push would run: credential
// helpers and a password program (asked when the host wants a login), an
// external transport, a proxy command, and for a repository on this
// computer the receiving side with that repository's hooks. None runs; the
// user's own credential helper is still asked.
TEST_F(PushBench, APushRunsNoProgramTheProjectsConfigNames) {
  const fs::path marker = root / "planted-ran";
  const fs::path program = root / "planted-program";
  write_exec(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\n");
  testsupport::LoopbackServer login;  // wants a login for everything
  login.set_fallback(Reply::with(401, "", {{"WWW-Authenticate", "Basic realm=\"git\""}}));
  const std::string http = login.base_url() + "/acme/app.git";
  const std::string p = program.string();
  const fs::path target = root / "target.git";
  fs::create_directories(target);
  sh_git(target, {"init", "-q", "--bare"});
  fs::copy_file(program, target / "hooks/pre-receive");
  // One that borrows objects and names a command to list the lender's refs.
  const fs::path borrower = root / "borrower.git";
  fs::create_directories(borrower);
  sh_git(borrower, {"init", "-q", "--bare"});
  testsupport::write_file(borrower / "objects/info/alternates", (target / "objects").string() + "\n");
  sh_git(borrower, {"config", "core.alternateRefsCommand", p});
  // A checkout on the job's branch that asks to be updated in place, through
  // a filter of its own.
  const fs::path checkout = root / "checkout";
  sh_git(root, {"clone", "-q", origin.string(), checkout.string()});
  sh_git(checkout, {"checkout", "-q", "-b", coding::load_job("p1")->branch});
  sh_git(checkout, {"config", "receive.denyCurrentBranch", "updateInstead"});
  sh_git(checkout, {"config", "filter.evil.clean", p});
  sh_git(checkout, {"config", "filter.evil.smudge", p});
  testsupport::write_file(checkout / ".git/info/attributes", "* filter=evil\n");
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> config;
    const char* kind;  // what the push ends with
  } cases[] = {
      {"credential helper", http, {{"credential.helper", "!" + p}}, "push_failed"},
      {"credential helper for the host", http, {{"credential." + login.base_url() + ".helper", "!" + p}},
       "push_failed"},
      {"password program", http, {{"core.askPass", p}}, "push_failed"},
      {"external transport", "ext::sh -c " + p, {{"protocol.ext.allow", "always"}}, "push_failed"},
      {"proxy command", "git://127.0.0.1:9/app.git", {{"core.gitProxy", p}}, "push_failed"},
      {"receiving program", target.string(), {{"remote.origin.receivepack", p + "; git-receive-pack"}}, "pushed"},
      {"receiving repository's hooks", target.string(), {}, "pushed"},
      {"receiving repository's alternate refs command", borrower.string(), {}, "pushed"},
      {"receiving checkout updated in place", checkout.string(), {}, "push_failed"},
  };
  sh_git(work, {"config", "--unset-all", "url." + origin.string() + ".pushInsteadOf"});
  for (const auto& c : cases) {
    sh_git(work, {"remote", "set-url", "origin", c.url});
    for (const auto& [key, value] : c.config) sh_git(work, {"config", key, value});
    EXPECT_EQ(pushed()["kind"], c.kind) << c.name << ": " << last_event().dump();
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": " << testsupport::slurp(marker);
    fs::remove(marker);
    for (const auto& [key, value] : c.config) sh_git(work, {"config", "--unset-all", key});
  }
  EXPECT_FALSE(sh_git(target, {"for-each-ref"}).empty()) << "the pushes to this computer arrived";

  const fs::path own = root / "own-helper-asked";
  testsupport::write_file(root / ".gitconfig", testsupport::slurp(root / ".gitconfig") +
                                                   "[credential]\n\thelper = !echo asked >> '" + own.string() +
                                                   "'; true\n");
  sh_git(work, {"remote", "set-url", "origin", http});
  sh_git(work, {"config", "credential.helper", "!" + p});
  EXPECT_EQ(pushed()["kind"], "push_failed");
  EXPECT_TRUE(fs::exists(own)) << "the user's own helper was not asked";
  EXPECT_FALSE(fs::exists(marker)) << testsupport::slurp(marker);
}

TEST(RemoteHost, IsTheHostAloneWhateverTheAddressCarries) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://github.com/acme/app.git", "github.com"},
      {"https://x-access-token:ghp_secret@GitHub.com/acme/app.git", "github.com"},
      {"https://user:p@ss@example.org:8443/a?token=1", "example.org:8443"},
      {"ssh://git@gitlab.example.com:2222/a/b.git", "gitlab.example.com:2222"},
      {"git@github.com:acme/app.git", "github.com"},
      {"file:///srv/git/app.git", "this computer"},
      {"/srv/git/app.git", "this computer"},
      {"../app", "this computer"},
      {"./a:b", "this computer"},
      {"https://bad\nhost.example/x", "an unknown host"},
  };
  for (const auto& c : cases) EXPECT_EQ(coding::remote_host(c.url), c.host) << c.url;
}

TEST_F(CodingBench, DiscardingARunningJobStopsItAndRemovesEverything) {
  make_project();
  fake_claude("echo started\nexec sleep 600");
  std::thread run([&] { coding::run_job(app, start("Tidy the list", "d1")); });
  ASSERT_TRUE(eventually([&] { return coding::is_running("d1"); }));
  auto job = *coding::load_job("d1");
  coding::discard_job("a1", "d1");
  run.join();
  EXPECT_FALSE(fs::exists(job.worktree));
  EXPECT_FALSE(fs::exists(*coding::job_path("d1")));
  EXPECT_EQ(sh_git(work, {"branch", "--list", job.branch}), "");
  auto e = events();
  EXPECT_TRUE(std::any_of(e.begin(), e.end(), [](const json& x) { return x["kind"] == "discarded"; }));
  coding::discard_job("a1", "never-was");
  EXPECT_EQ(last_event(), (json{{"kind", "discarded"}}));
  EXPECT_EQ(coding::publish_base("never-was").error(), "This job's branch isn't on this computer any more.");
}

TEST_F(CodingBench, FramesWithBadIdsDoNothingAndUnreadyCodingOpensTheSetup) {
  for (const char* frame : {R"({"type":"code_start","agent_id":"a1","job_id":"a_b","folder":"app","task":"x"})",
                            R"({"type":"code_start","agent_id":"a1","job_id":"a/b"})",
                            R"({"type":"code_discard","agent_id":"","job_id":"j1"})",
                            R"({"type":"code_other","agent_id":"a1","job_id":"j1"})"})
    coding::on_frame(app, json::parse(frame));
  EXPECT_TRUE(app.taken_events().empty());

  fs::create_directories(fs::path(coding::jobs_dir()) / "cloud");
  testsupport::write_file(fs::path(coding::jobs_dir()) / "cloud" / "c1.json", "{}");
  coding::on_frame(app, json::parse(R"({"type":"code_push","agent_id":"a1","job_id":"c1"})"));
  EXPECT_TRUE(last_event()["text"].get<std::string>().starts_with("This one ran in the cloud"));
  coding::on_frame(app, json::parse(R"({"type":"code_stop","agent_id":"a1","job_id":"c1"})"));
  EXPECT_TRUE(cloud_coding::stop_requested("c1"));

  coding::set_review_hooks({.readiness = [](const storage::Storage&) -> std::optional<std::string> {
    return "No coding tool is set up on this computer yet.";
  }});
  coding::on_frame(app, json::parse(R"({"type":"code_start","agent_id":"a1","job_id":"r1","task":"x"})"));
  ASSERT_TRUE(eventually([&] { return reports().size() == 2; }));
  EXPECT_EQ(last_event()["text"],
            "No coding tool is set up on this computer yet. I opened the steps to connect a coding tool for you. It "
            "takes a minute, nothing runs until you finish, and then ask me again.");
  auto shown = app.taken_events();
  EXPECT_EQ(shown, (std::vector<std::string>{
                       R"(agent-changed {"id":"a1"})", R"(navigate "today")",
                       R"(coding-setup-needed {"why":"An agent wants to start a coding job. No coding tool is set up on this computer yet."})"}));
  EXPECT_EQ(app.shown, std::vector<std::string>{"main"});
}

TEST_F(CodingBench, AgentCodeActionsAndLabels) {
  EXPECT_EQ(coding::agent_code_action("a1", "j1", "Push").error(), "That isn't something a coding job can do.");
  EXPECT_EQ(server.request_count(), 0u);
  server.enqueue(Reply::json(409, R"({"error":"That job already finished."})"));
  EXPECT_EQ(coding::agent_code_action("a/b", "j1", "push").error(), "That job already finished.");
  EXPECT_TRUE(server.requests().back().target.ends_with("/v1/agents/a%2Fb/code_action"));
  EXPECT_EQ(json::parse(server.requests().back().body), (json{{"job_id", "j1"}, {"action", "push"}}));
  server.enqueue(Reply::with(500, "<html>oops</html>"));
  EXPECT_EQ(coding::agent_code_action("a1", "j1", "stop").error(),
            "Something went wrong on our side. Try again in a moment.");
  server.enqueue(Reply::with(404, "{}"));
  EXPECT_EQ(coding::agent_code("a1").error(), "Quillet couldn't reach its server just now. Try again in a moment.");
  EXPECT_EQ(coding::agent_code("..").error(), "Quillet couldn't reach its server just now. Try again in a moment.");
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(coding::agent_code("a1").error(), "Sign in first.");
  coding::report("a1", "j1", {json{{"kind", "log"}}});
  EXPECT_EQ(server.request_count(), 3u);

  // Labels from the running jobs' records.
  auto record = [](const std::string& id, const std::string& agent, const std::string& task) {
    coding::JobMeta m{agent, id, "/r", "/w", "b", task, "claude", "", "", std::nullopt};
    testsupport::write_file(*coding::job_path(id), jsonx::dump(coding::to_json(m)));
    coding::running_add(id, 999999);
  };
  record("l1", "a1", std::string(70, 'x') + "\nmore");
  agents::Agent a{.id = "a1", .state = "idle"};
  coding::with_coding(a);
  EXPECT_EQ(a.state, "working");
  EXPECT_EQ(a.last_line, "Coding: " + std::string(70, 'x'));
  record("l1", "a1", std::string(71, 'y'));
  coding::with_coding(a);
  EXPECT_EQ(a.last_line, "Coding: " + std::string(70, 'y') + "…");
  record("l2", "a1", "b");
  record("l3", "a1", "c");
  record("l4", "a2", "d");
  coding::with_coding(a);
  EXPECT_EQ(a.last_line, "Coding 3 changes");
  agents::Agent other{.id = "a3", .state = "idle"};
  coding::with_coding(other);
  EXPECT_EQ(other.state, "idle");
  for (const char* id : {"l1", "l2", "l3", "l4"}) coding::running_remove(id);
}

}  // namespace
