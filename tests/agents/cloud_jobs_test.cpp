// Handing coding jobs to the cloud services and following them to their
// end, against loopback stand-ins for GitHub and Cursor, fake `claude` and
// `codex` programs and a back end that records every report.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <map>
#include <set>

#include "agents/coding_jobs.h"
#include "tests/agents/cloud_fixture.h"
#include "support/process_running.h"

namespace {

using namespace cloud_test;

// The NUL-separated arguments a fake tool wrote, one call per line.
std::vector<std::vector<std::string>> calls(const fs::path& record) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    for (size_t start = 0, end; (end = line.find('\x1f', start)) != std::string::npos; start = end + 1)
      args.push_back(line.substr(start, end - start));
    out.push_back(args);
  }
  return out;
}

// GitHub's web host stays the real one here: its pages are only links,
// which are always https.
struct CloudJobs : CloudBench {
  fs::path record = root / "calls";
  std::mutex answer_mutex;
  std::map<std::string, Reply> answers;
  void SetUp() override {
    CloudBench::SetUp();
    if (IsSkipped()) return;
    auto t = endpoints::get();
    t.github_web = "https://github.com";
    endpoints::set(t);
  }
  // The answer for one path from now on.
  void answer(const std::string& path, Reply reply) {
    std::lock_guard lock(answer_mutex);
    answers.insert_or_assign(path, std::move(reply));
    server.set_responder([this](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
      std::lock_guard lock(answer_mutex);
      auto it = answers.find(r.target);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    });
  }
  std::string args_line() const {
    return "for a in \"$@\"; do printf '%s\\037' \"$a\" | tr '\\n' ' '; done >> '" + record.string() +
           "'; echo >> '" + record.string() + "'\n";
  }
  std::string job_path(const std::string& id = "job-1") const { return *cloud_coding::job_file(id); }
};

TEST_F(CloudJobs, ACopilotJobIsHandedOverAndFollowedToItsPullRequest) {
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_t"));
  allow("copilot", {"acme/app"});
  server.route("/api/agents/repos/acme/app/tasks", std::nullopt, Reply::json(201, R"({"id":12345,"state":"queued"})"));
  const std::string pull = std::string("https://github.com") + "/acme/app/pull/7";
  const std::string poll_path = "/api/agents/repos/acme/app/tasks/12345";
  std::vector<Reply> script = {
      Reply::json(200, R"({"state":"queued"})"),
      Reply::json(503, "{}"),  // no news
      Reply::json(200, R"({"state":"in_progress"})"),
      Reply::json(200, R"({"task":{"state":"working_hard"}})"),
      Reply::json(200, json{{"state", "completed"}, {"pull_request", {{"html_url", pull}}}}.dump()),
  };
  std::mutex m;
  size_t polls = 0;
  bool file_kept = true;
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target != poll_path) return std::nullopt;
    std::lock_guard lock(m);
    file_kept = file_kept && fs::exists(job_path());
    return script.at(std::min(polls++, script.size() - 1));
  });

  // Named in another case than the allowed list: the list's spelling is used.
  cloud_coding::hand_over(db, "a1", "job-1", "copilot", "Acme/App", "Fix the header");
  auto posted = requests_to("/api/agents/repos/acme/app/tasks");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].header("Authorization"), "Bearer gho_t");
  json body = json::parse(posted[0].body);
  EXPECT_TRUE(body["prompt"].get<std::string>().starts_with("Fix the header\n\nWork on a new branch made for this job"));
  EXPECT_EQ(body["create_pull_request"], true);

  auto e = events();
  ASSERT_EQ(e.size(), 4u) << json(e).dump();
  EXPECT_EQ(e[0]["kind"], "started");
  EXPECT_EQ(e[0]["folder"], "acme/app");
  EXPECT_EQ(e[0]["url"], std::string("https://github.com") + "/acme/app/pulls");
  EXPECT_EQ(e[0]["cloud"], true);
  EXPECT_EQ(e[1]["text"], "Copilot has the job and is about to start.");
  EXPECT_EQ(e[2]["text"], "Copilot is working on it.");  // said once for two unknown words
  EXPECT_EQ(e[3]["kind"], "done");
  EXPECT_EQ(e[3]["ok"], true);
  EXPECT_EQ(e[3]["following"], true);
  EXPECT_EQ(e[3]["url"], pull);
  EXPECT_EQ(e[3]["text"], "GitHub Copilot opened a pull request in acme/app: " + pull +
                              ". Review it on GitHub and merge it yourself, or close it.");
  EXPECT_EQ(requests_to(poll_path).size(), 5u);
  EXPECT_TRUE(file_kept);  // kept while following, for a restart
  EXPECT_FALSE(fs::exists(job_path()));
}

TEST_F(CloudJobs, RefusalsEndWithOneFailAndNothingStored) {
  struct Case {
    std::string setup_service;
    std::string where;
    std::string service;
    std::string repo;
    std::string text;
  };
  const Case cases[] = {
      {"cursor", "cloud", "copilot", "acme/app",
       "\"acme/app\" isn't one of the repositories GitHub Copilot may work on (Connect apps > Coding)."},
      {"copilot", "mac", "copilot", "acme/app",
       "\"acme/app\" isn't one of the repositories GitHub Copilot may work on (Connect apps > Coding)."},
      {"copilot", "cloud", "gitlab", "acme/app", "That isn't a cloud coding service Nimbo knows."},
      {"copilot", "cloud", "copilot", "acme/app", "Connect GitHub Copilot first (Connect apps > Coding)."},
      {"cursor", "cloud", "cursor", "acme/app", "Connect Cursor first (Connect apps > Coding)."},
      {"codex-cloud", "cloud", "codex-cloud", "acme/app",
       "Codex isn't on this computer. Install it and sign in with your ChatGPT account (Connect apps > Coding)."},
      {"claude-cloud", "cloud", "claude-cloud", "acme/app",
       "Claude Code in the cloud starts from a project folder on this computer, and none of the allowed folders is "
       "acme/app. Add it in Connect apps > Coding."},
  };
  for (const auto& c : cases) {
    coding_setup::Setup s;
    s.done = true;
    s.where = c.where;
    s.cloud = c.setup_service;
    s.repos = {"acme/app", "../x"};
    coding_setup::choose(db, s);
    const size_t before = events().size();
    cloud_coding::hand_over(db, "a1", "job-1", c.service, c.repo, "Task");
    auto e = events();
    ASSERT_EQ(e.size(), before + 1) << c.text;
    EXPECT_EQ(e.back()["kind"], "fail");
    EXPECT_EQ(e.back()["text"], c.text);
  }
  // A saved entry that is no repository name never reaches a request.
  allow("copilot", {"../x"});
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_t"));
  cloud_coding::hand_over(db, "a1", "job-1", "copilot", "../x", "Task");
  EXPECT_EQ(events().back()["text"],
            "\"../x\" isn't one of the repositories GitHub Copilot may work on (Connect apps > Coding).");
  for (const auto& r : server.requests()) EXPECT_TRUE(r.target.ends_with("/code")) << r.target;
  EXPECT_FALSE(fs::exists(cloud_coding::jobs_dir()));

  // GitHub's refusals, by status.
  allow("copilot", {"acme/app"});
  for (auto [status, text] : std::vector<std::pair<int, std::string>>{
           {403, "GitHub didn't let Copilot take the job. Check that your Copilot plan includes the coding agent and "
                 "that it is on for acme/app."},
           {404, "GitHub couldn't find acme/app for Copilot, or the coding agent isn't available there."},
           {200, "GitHub took the job but didn't say how to follow it. Look for it in the repository's pull requests."},
       }) {
    answer("/api/agents/repos/acme/app/tasks", Reply::json(status, R"({"id":-3})"));
    cloud_coding::hand_over(db, "a1", "job-1", "copilot", "acme/app", "Task");
    EXPECT_EQ(events().back()["text"], text);
  }
}

TEST_F(CloudJobs, AnOutsideIdIsSentAsOnePathSegment) {
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_t"));
  // Idle, with pull request 7 named in a field: ends at once.
  server.route("/api/agents/repos/acme/app/tasks/..%2F..%2Fuser", std::nullopt,
               Reply::json(200, R"({"state":"idle","pull_request_number":7})"));
  cloud_coding::follow_job(db, job("copilot", "../../user"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/api/agents/repos/acme/app/tasks/..%2F..%2Fuser");
  auto done = events().back();
  EXPECT_EQ(done["url"], std::string("https://github.com") + "/acme/app/pull/7");
  EXPECT_EQ(done["following"], true);
  EXPECT_EQ(done["text"], "GitHub Copilot opened a pull request in acme/app: " + std::string("https://github.com") +
                              "/acme/app/pull/7. Review it on GitHub and merge it yourself, or close it.");
}

// A poll reply whose inner record is of another shape says no word: the
// service is taken to be at work and the following goes on to the end.
TEST_F(CloudJobs, APollReplyOfAnotherShapeIsReadAsNoWord) {
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_t"));
  ASSERT_TRUE(keychain::set_item("coding-cursor-key", "key_c"));
  struct Case {
    const char* service;
    const char* path;
    std::vector<const char*> replies;
    const char* working;
  } cases[] = {
      {"copilot", "/api/agents/repos/acme/app/tasks/77",
       {R"({"task":[]})", R"({"task":"x"})", R"({"task":{"state":[1]}})", R"({"state":"completed"})"},
       "Copilot is working on it."},
      {"cursor", "/cursor/v1/agents/77",
       {R"({"agent":[]})", R"({"agent":7})", R"({"agent":{"status":{}}})", R"({"status":"finished"})"},
       "Cursor's cloud agent is working on it."},
  };
  for (const auto& c : cases) {
    auto polls = std::make_shared<std::atomic<size_t>>(0);
    server.set_responder([c, polls](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
      if (r.target != c.path) return std::nullopt;
      return Reply::json(200, c.replies.at(std::min<size_t>((*polls)++, c.replies.size() - 1)));
    });
    auto j = job(c.service, "77");
    j.started_ms = clock.now_ms();
    cloud_coding::follow_job(db, j);
    const auto e = events();
    ASSERT_GE(e.size(), 2u) << c.service;
    EXPECT_EQ(e[e.size() - 2]["text"], c.working) << c.service;
    EXPECT_EQ(e.back()["kind"], "done") << c.service << ": " << e.back().dump();
    EXPECT_EQ(e.back()["ok"], true) << c.service;
    EXPECT_EQ(*polls, c.replies.size()) << c.service;
  }
}

TEST_F(CloudJobs, OldJobsStoppedJobsAndFailedJobsEndWithoutFollowingOn) {
  const std::string page = std::string("https://github.com") + "/acme/app/pulls";
  // Handed over 46 minutes ago: ends at its first loop, without a poll.
  auto old = job("copilot", "77", page);
  old.started_ms = clock.now_ms() - 46 * 60'000;
  cloud_coding::follow_job(db, old);
  EXPECT_EQ(events().back()["text"], "GitHub Copilot is still at work after 45 minutes, so Nimbo stopped following it. "
                                     "The pull request will be there when it finishes: " + page + ".");
  EXPECT_EQ(events().back()["ok"], true);
  EXPECT_EQ(events().back()["following"], false);
  EXPECT_TRUE(requests_to("/api/agents/repos/acme/app/tasks/77").empty());

  // A stop asked for: ok false, the file and the stop both gone.
  cloud_coding::request_stop("job-1");
  cloud_coding::follow_job(db, job("copilot", "77"));
  EXPECT_EQ(events().back()["text"], "Nimbo stopped following the job. GitHub Copilot may still finish it.");
  EXPECT_EQ(events().back()["ok"], false);
  EXPECT_FALSE(cloud_coding::stop_requested("job-1"));
  EXPECT_FALSE(fs::exists(job_path()));

  // Cursor's words in any case; a failure names the page.
  ASSERT_TRUE(keychain::set_item("coding-cursor-key", "key_c"));
  struct Case {
    const char* status;
    const char* kind;
    std::string text;
  };
  const std::string agent = "https://cursor.com/agents/bc1";
  const Case cases[] = {
      {"error", "fail", "Cursor's cloud agent couldn't finish the job. See " + agent + "."},
      {"finished", "done", "Cursor finished the job. See it at " + agent + "."},
      {"Cancelled", "fail", "The job was cancelled in Cursor. See " + agent + "."},
  };
  for (const auto& c : cases) {
    answer("/cursor/v1/agents/bc1", Reply::json(200, json{{"status", c.status}}.dump()));
    auto j = job("cursor", "bc1", agent);
    j.started_ms = clock.now_ms();
    cloud_coding::follow_job(db, j);
    EXPECT_EQ(events().back()["kind"], c.kind);
    EXPECT_EQ(events().back()["text"], c.text);
    EXPECT_FALSE(fs::exists(job_path()));
    EXPECT_EQ(requests_to("/cursor/v1/agents/bc1").back().header("Authorization"), "Bearer key_c");
  }
}

TEST_F(CloudJobs, CodexJobsRunTheToolAndBringItsDiff) {
  write_exec(bin / "codex", "#!/bin/sh\n" + args_line() +
                                "case \"$2\" in\n"
                                "exec) echo 'Started https://chatgpt.com/codex/tasks/task_e_1?x=1.' ;;\n"
                                "status) printf '\\033[32m[READY]\\033[0m\\n' ;;\n"
                                "diff) printf 'diff --git a/f.txt b/f.txt\\n+++ b/f.txt\\n+new\\n' ;;\n"
                                "esac\n");
  allow("codex-cloud", {"acme/app"});
  ASSERT_TRUE(cloud_coding::update(db, [](cloud_coding::Saved& s) { s.codex_env = "env_1"; }));
  cloud_coding::hand_over(db, "a1", "job-1", "codex-cloud", "acme/app", "-rf task");
  auto c = calls(record);
  ASSERT_EQ(c.size(), 3u);
  ASSERT_EQ(c[0].size(), 6u);
  EXPECT_EQ((std::vector<std::string>(c[0].begin(), c[0].begin() + 5)),
            (std::vector<std::string>{"cloud", "exec", "--env", "env_1", "--"}));
  EXPECT_TRUE(c[0][5].starts_with("-rf task  Make the change")) << c[0][5];
  EXPECT_EQ(c[1], (std::vector<std::string>{"cloud", "status", "--", "task_e_1"}));
  EXPECT_EQ(c[2], (std::vector<std::string>{"cloud", "diff", "--", "task_e_1"}));
  auto e = events();
  ASSERT_EQ(e.size(), 2u) << json(e).dump();
  EXPECT_EQ(e[0]["url"], "https://chatgpt.com/codex/tasks/task_e_1");
  EXPECT_EQ(e[1]["text"], "Codex finished. Look over the change at https://chatgpt.com/codex/tasks/task_e_1 and open "
                          "the pull request from there when it looks right.");
  EXPECT_EQ(e[1]["files"], json::parse(R"([{"path":"f.txt","plus":1,"minus":0}])"));
  EXPECT_EQ(e[1]["following"], true);

  // No task in the output: the last line of its errors is the reason.
  write_exec(bin / "codex", "#!/bin/sh\necho 'Error: env not found' >&2\necho '  ' >&2\nexit 1\n");
  cloud_coding::hand_over(db, "a1", "job-2", "codex-cloud", "acme/app", "Task");
  EXPECT_EQ(events().back()["text"], "Codex couldn't start the job in the cloud: Error: env not found");
}

TEST_F(CloudJobs, AClaudeThatStaysAfterItsLinkIsEndedWithItsGroupAndCountsAsHandedOver) {
  const fs::path work = root / "app";
  fs::create_directories(work);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"init", "-q", "-b", "main"},
        {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m", "first"},
        {"remote", "add", "origin", "https://github.com/acme/app.git"}}) {
    args.insert(args.begin(), {"-C", work.string()});
    auto r = child_process::run("/usr/bin/git", args);
    ASSERT_TRUE(r && r->exit_code == 0);
  }
  db.set_string_setting("coding_folders", json::array({{{"name", "app"}, {"path", work.string()}}}).dump());
  allow("claude-cloud", {"acme/app"});
  write_exec(bin / "claude", "#!/bin/sh\n" + args_line() + "sleep 600 &\necho $! > '" + (root / "helper.pid").string() +
                                 "'\necho 'Session: https://claude.ai/code/session_9'\n"
                                 "echo 'Resume with claude --teleport s_9'\nexec sleep 600\n");
  cloud_coding::hand_over(db, "a1", "job-1", "claude-cloud", "acme/app", "Task");
  auto c = calls(record);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].at(0), "--cloud");
  EXPECT_EQ(c[0].at(1), "--");
  const pid_t helper = std::stoi(testsupport::slurp(root / "helper.pid"));
  EXPECT_TRUE(eventually([&] { return !testsupport::process_running(helper); }));

  auto e = events();
  ASSERT_EQ(e.size(), 3u) << json(e).dump();
  EXPECT_EQ(e[0]["text"], "The branch main isn't on GitHub, so Claude's cloud copy starts from what GitHub has.");
  EXPECT_EQ(e[1]["kind"], "started");
  EXPECT_EQ(e[1]["url"], "https://claude.ai/code/session_9");
  EXPECT_EQ(e[1]["branch"], "main");
  EXPECT_EQ(e[1]["session"], "s_9");
  EXPECT_EQ(e[2]["ok"], true);
  EXPECT_EQ(e[2]["following"], false);
  EXPECT_EQ(e[2]["text"], "Claude Code is working on it in Claude's cloud, on a new branch of acme/app. Follow it at "
                          "https://claude.ai/code/session_9, where you can also open the pull request when it is "
                          "ready. Nimbo doesn't merge it.");
  EXPECT_FALSE(fs::exists(job_path()));

  // Runs that give no link: stopped, silent past the cap, or failing.
  struct Case {
    std::string script;
    bool stop;
    std::string text;
  };
  const Case cases[] = {
      {"exec sleep 600", true, "Stopped before it started."},
      {"exec sleep 600", false,
       "Claude Code couldn't start a cloud session. Check that Claude Code is signed in with your Claude plan and "
       "that the repository is connected to Claude on GitHub."},
      {"echo ' Error: not signed in' >&2\necho 'Error: try again'\nexit 1", false,
       "Claude Code couldn't start a cloud session: try again not signed in"},
  };
  for (const auto& c : cases) {
    write_exec(bin / "claude", "#!/bin/sh\n" + c.script + "\n");
    if (c.stop) cloud_coding::request_stop("job-2");
    cloud_coding::hand_over(db, "a1", "job-2", "claude-cloud", "acme/app", "Task");
    EXPECT_EQ(events().back()["text"], c.text);
    cloud_coding::clear_stop("job-2");
  }
}

TEST_F(CloudJobs, SavedJobsAreFollowedAgainAtStartUpAndBadFilesRemoved) {
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_t"));
  const fs::path dir = cloud_coding::jobs_dir();
  auto good = job("copilot", "55", std::string("https://github.com") + "/acme/app/pulls");
  good.job_id = "j-ok";
  good.started_ms = clock.now_ms() - 60'000;
  testsupport::write_file(dir / "j-ok.json", cloud_coding::cloud_job_json(good).dump());
  testsupport::write_file(dir / "corrupt.json", "{");
  auto bad = good;
  bad.job_id = "bad_id";
  testsupport::write_file(dir / "bad_id.json", cloud_coding::cloud_job_json(bad).dump());
  auto other = good;
  other.job_id = "j-repo";
  other.repo = "acme/app/../x";
  testsupport::write_file(dir / "j-repo.json", cloud_coding::cloud_job_json(other).dump());
  server.route("/api/agents/repos/acme/app/tasks/55", std::nullopt,
               Reply::json(200, json{{"state", "completed"}, {"url", std::string("https://github.com") + "/acme/app/pull/3"}}.dump()));

  cloud_coding::resume(app);
  EXPECT_FALSE(fs::exists(dir / "corrupt.json"));
  EXPECT_FALSE(fs::exists(dir / "bad_id.json"));
  EXPECT_FALSE(fs::exists(dir / "j-repo.json"));
  ASSERT_TRUE(eventually([&] { return !events().empty(); }));
  auto done = events().back();
  EXPECT_EQ(done["kind"], "done");
  EXPECT_EQ(done["following"], true);
  EXPECT_EQ(done["url"], std::string("https://github.com") + "/acme/app/pull/3");
  EXPECT_GE(done["seconds"].get<uint64_t>(), 60u);  // counted from the hand-over
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir / "j-ok.json"); }));
}

}  // namespace
