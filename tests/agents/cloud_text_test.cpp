// Reading the cloud coding services' answers and building the service rows:
// repository names, links, pull-request pages, ids, Codex output, Cursor's
// repository answers, diffs and the saved record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/cloud_coding.h"
#include "models/endpoints.h"
#include "support/temp_home.h"
#include "support/process_running.h"

namespace {

using json = nlohmann::json;
using namespace cloud_coding;

TEST(CloudText, RepositoryNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"a/b", true},          {"Acme-1/app_2.js", true}, {"a/b/c", false},     {"./x", false},
      {"owner/..", false},    {"a/my app", false},       {"ab", false},        {"/b", false},
      {"a/", false},          {std::string(101, 'o') + "/x", false},           {std::string(100, 'o') + "/x", true},
      {"a/b\n", false},       {"a/b%2F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_repo_name(c.name), c.ok) << c.name;
}

TEST(CloudText, FindingLinks) {
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"see (https://github.com/a/b/pull/1) and https://github.com/a/b/pull/1.", {"https://github.com/a/b/pull/1"}},
      {"https:// nothing", {}},
      {"\x1b[32mhttps://claude.ai/code/s1\x1b[0m, then https://x.io/\"q", {"https://claude.ai/code/s1", "https://x.io/"}},
      {"<https://a.bc/x?y=1#z>!", {"https://a.bc/x?y=1#z"}},
      {"https://a.bc/é\u00a0tail", {"https://a.bc/é"}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_urls(c.text), c.urls) << c.text;
}

TEST(CloudText, PullRequestPagesAndLinks) {
  for (auto [url, ok] : std::vector<std::pair<std::string, bool>>{
           {"https://github.com/acme/app/pull/7", true},
           {"https://github.com/acme/app/pull/7/files?x#y", true},
           {"https://github.com/acme/app/pull/", false},
           {"https://github.com/acme/app/pulls", false},
           {"https://github.com/acme/app/pull/7a", false},
           {"https://github.com.evil/acme/app/pull/7", false},
           {"http://github.com/acme/app/pull/7", false},
       })
    EXPECT_EQ(is_pull_url(url), ok) << url;

  // A nested link wins over a number field met later in key order.
  json nested = {{"task", {{"links", {"https://github.com/acme/app", "https://github.com/acme/app/pull/9"}}}},
                 {"zz_pr_number", 3}};
  EXPECT_EQ(pull_link(nested, "acme/app"), "https://github.com/acme/app/pull/9");
  EXPECT_EQ(pull_link(json{{"pull_request", {{"number", 7}}}}, "acme/app"), "https://github.com/acme/app/pull/7");
  EXPECT_EQ(pull_link(json{{"pr_number", 4}}, "acme/app"), "https://github.com/acme/app/pull/4");
  EXPECT_EQ(pull_link(json{{"pr_number", -4}}, "acme/app"), std::nullopt);
  EXPECT_EQ(pull_link(json{{"pr_number", 4}}, "../x"), std::nullopt);
  EXPECT_EQ(url_with(json{{"b", "https://cursor.com/b"}, {"a", {"https://cursor.com/a"}}}, "cursor.com/"),
            "https://cursor.com/a");
}

TEST(CloudText, RemoteIds) {
  struct Case {
    json answer;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {{{"id", 12345}}, "12345"},
      {{{"id", std::string(201, 'x')}}, std::nullopt},
      {{{"id", std::string(200, 'x')}}, std::string(200, 'x')},
      {{{"id", -1}}, std::nullopt},
      {{{"id", 1.5}}, std::nullopt},
      {{{"id", ""}, {"task", {{"id", "t9"}}}}, "t9"},
      {{{"agent", {{"id", "bc-1"}}}}, "bc-1"},
      {{{"data", {{"id", 3}}}}, "3"},
      {json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_id(c.answer), c.id) << c.answer.dump();
}

TEST(CloudText, CodexOutput) {
  // The id at the end of the Codex link wins over other task_ words; the
  // link is cut before a closing stop or bracket and at its query.
  auto t = codex_task("made task_zzzzzz9 then https://chatgpt.com/codex/tasks/task_e_42?tab=diff).");
  EXPECT_EQ(t.id, "task_e_42");
  EXPECT_EQ(t.page, "https://chatgpt.com/codex/tasks/task_e_42");
  EXPECT_EQ(codex_task("started task_ab").id, "task_ab");
  EXPECT_EQ(codex_task("started task_a").id, std::nullopt);
  EXPECT_EQ(codex_task("\x1b[1mtask_abc12\x1b[0m").id, "task_abc12");
  auto page_only = codex_task("see https://chatgpt.com/codex/settings. Task task_q12345");
  EXPECT_EQ(page_only.page, "https://chatgpt.com/codex/settings");
  EXPECT_EQ(page_only.id, "task_q12345");

  struct Case {
    std::string text;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"[info] starting [RUNNING]", "INFO"},
      {"[ ] [READY] done", "READY"},
      {"[task-1] [applied]", "APPLIED"},
      {"no brackets here", std::nullopt},
      {"[unclosed", std::nullopt},
      {"\x1b[31m[ERROR]\x1b[0m", "ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_status_word(c.text), c.word) << c.text;
}

TEST(CloudText, CursorRepositoryAnswers) {
  json answer = {{"repositories",
                  {{{"owner", "o"}, {"name", "r"}},
                   {{"repository", "git@github.com:o/r.git"}},
                   {{"owner", ""}, {"url", "https://github.com/ann/site/"}},
                   {{"repository", "https://gitlab.com/x/y"}, {"url", "https://github.com/x/y.git"}},
                   {{"url", "https://github.com/a/b/c"}},
                   {{"owner", "bad owner"}, {"name", "r"}}}}};
  EXPECT_EQ(repos_from_cursor(answer), (std::vector<std::string>{"o/r", "ann/site", "x/y"}));
  EXPECT_EQ(repos_from_cursor(json{{"repos", {{{"owner", "p"}, {"name", "q"}}}}}), std::vector<std::string>{"p/q"});
  EXPECT_EQ(repos_from_cursor(json::array({{{"owner", "p"}, {"name", "q"}}})), std::vector<std::string>{"p/q"});
  EXPECT_TRUE(repos_from_cursor(json{{"repositories", "x"}}).empty());
}

TEST(CloudText, DiffFilesAndEvents) {
  const std::string diff =
      "noise\n+ignored\n"
      "diff --git a/x y b/x y\r\n--- a/x y\n+++ b/x y\n+one\n+two\n-three\n"
      "diff --git a/z\n+z\n";
  auto files = diff_files(diff);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "x y");
  EXPECT_EQ(files[0].plus, 2u);
  EXPECT_EQ(files[0].minus, 1u);
  EXPECT_EQ(files[1].path, "z");
  EXPECT_EQ(files[1].plus, 1u);

  json done = done_event(true, "Done.", std::nullopt, std::string(30000, 'd'), 12, true);
  EXPECT_EQ(done["diff"].get<std::string>().size(), 24000u);
  // The cut counts characters: 24,000 two-byte letters stay whole.
  std::string letters;
  for (int i = 0; i < 24001; ++i) letters += "\u00e9";
  EXPECT_EQ(done_event(true, "Done.", std::nullopt, letters, 1, false)["diff"], letters.substr(0, 48000));
  EXPECT_EQ(done["url"], nullptr);
  EXPECT_EQ(done["files"], json::array());
  EXPECT_EQ(done["cloud"], true);
  json started = started_event("copilot", "a/b", "https://github.com/a/b/pulls", {{"url", "x"}, {"branch", "main"}});
  EXPECT_EQ(started["url"], "x");  // an extra field replaces the one before
  EXPECT_EQ(started["branch"], "main");
  EXPECT_EQ(started["folder"], "a/b");
  // Both go out with their keys in the record's order, extras last.
  auto keys = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  EXPECT_EQ(keys(done_event(true, "Done.", "https://x", "", 1, true)),
            (std::vector<std::string>{"kind", "ok", "text", "url", "files", "diff", "seconds", "cloud", "following"}));
  EXPECT_EQ(keys(started_event("copilot", "a/b", std::nullopt, {{"branch", "main"}})),
            (std::vector<std::string>{"kind", "tool", "folder", "cloud", "url", "branch"}));
}

TEST(CloudText, EscapesFormsSegmentsAndSessions) {
  EXPECT_EQ(strip_ansi("\x1b]8;;https://x\x07link\x1b]8;;\x1b\\ \x1b[?25lok\x1b[0m"), "link ok");
  EXPECT_EQ(form({{"client_id", "Iv1.a b"}, {"grant_type", "urn:x:y&z=1"}}),
            "client_id=Iv1.a%20b&grant_type=urn%3Ax%3Ay%26z%3D1");
  EXPECT_EQ(path_segment("../../user"), "..%2F..%2Fuser");
  EXPECT_EQ(path_segment(".."), "%2E%2E");

  auto s = claude_session("Session: \x1b[4mhttps://claude.ai/code/session_01\x1b[0m\nResume: claude --teleport  s_1-2 \n");
  EXPECT_EQ(s.link, "https://claude.ai/code/session_01");
  EXPECT_EQ(s.teleport, "s_1-2");
  auto bad = claude_session("claude --teleport a b\nclaude --teleport ok\nhttps://claude.ai/other");
  EXPECT_EQ(bad.link, std::nullopt);
  EXPECT_EQ(bad.teleport, std::nullopt);  // only the first such line counts
}

TEST(CloudText, SavedRecordReadsLeniently) {
  EXPECT_EQ(to_json(*read_saved("{}")).dump(),
            R"({"codex_env":null,"github_login":null,"github_repos":[],"github_expires_at":null,)"
            R"("cursor_account":null,"cursor_repos":[]})");
  EXPECT_FALSE(read_saved("not json"));
  auto s = read_saved(R"({"github_expires_at":"soon","github_repos":["a/b",3],"cursor_account":"me"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->github_expires_at, std::nullopt);
  EXPECT_EQ(s->github_repos, std::vector<std::string>{"a/b"});
  EXPECT_EQ(s->cursor_account, "me");
}

TEST(CloudText, ServiceRows) {
  ServiceState none;
  auto rows = services(none);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> setups = {
      "Install Claude Code on this computer and sign in with your Claude account.",
      "Install Codex on this computer and sign in with your ChatGPT account.", "Sign in with GitHub.",
      "Paste an API key from Cursor's dashboard."};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(rows[i].connected) << rows[i].id;
    EXPECT_EQ(rows[i].setup, setups[i]);
    EXPECT_EQ(rows[i].id, std::string(kServices[i]));
  }
  EXPECT_NE(rows[0].how.find("follow it at claude.ai/code."), std::string::npos) << rows[0].how;
  EXPECT_EQ(to_json(rows[2]).dump(),
            R"({"id":"copilot","name":"GitHub Copilot","needs":"A paid Copilot plan. You sign in with GitHub.",)"
            R"("how":"Nimbo gives the job to Copilot's coding agent on GitHub. It works on a new branch and opens a )"
            R"(pull request in the repository for you to review.","connected":false,"account":null,"plan":null,)"
            R"("repos":[],"setup":"Sign in with GitHub."})");

  ServiceState st;
  st.claude_found = true;
  st.claude_plan = "API key";
  st.claude_signed_in = Tri::yes;
  st.codex_found = true;
  st.codex_chatgpt = true;
  st.github_repos = {"g/one"};
  st.cursor_key = true;
  st.cursor_account = "me@x";
  st.github_login = "octo";  // no token: no account shown
  rows = services(st);
  EXPECT_EQ(rows[0].setup, "Sign in to Claude Code with your Claude Pro or Max account instead of an API key.");
  EXPECT_EQ(rows[0].plan, std::nullopt);
  EXPECT_FALSE(rows[1].connected);
  EXPECT_EQ(rows[1].plan, "ChatGPT");
  EXPECT_EQ(rows[1].setup, "Set up a Codex cloud environment at chatgpt.com/codex and paste its id here.");
  EXPECT_EQ(rows[2].account, std::nullopt);
  EXPECT_TRUE(rows[3].connected);
  EXPECT_EQ(rows[3].account, "me@x");
  EXPECT_EQ(rows[3].repos, std::vector<std::string>{"g/one"});

  st.claude_plan = "Claude Max";
  st.codex_env = "env_1";
  rows = services(st);
  EXPECT_TRUE(rows[0].connected);
  EXPECT_EQ(rows[0].plan, "Claude Max");
  EXPECT_EQ(rows[0].setup, "Add a project folder whose code is on GitHub (On this computer, Add a folder).");
  EXPECT_TRUE(rows[1].connected);
  EXPECT_EQ(rows[1].setup, std::nullopt);
}

}  // namespace

namespace {

TEST(CappedRuns, OutputInTimeAndTheWholeGroupEndedAtTheCap) {
  testsupport::TempHome home;
  auto done = run_capped("/bin/sh", {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}, home.root().string(), 30);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "out\n");
  EXPECT_EQ(done->err, "err");
  EXPECT_FALSE(done->ok);

  // Something it started in the background goes with it at the cap.
  const auto pid_file = home.root() / "helper.pid";
  auto capped = run_capped("/bin/sh", {"-c", "sleep 600 & echo $! > '" + pid_file.string() + "'; exec sleep 600"},
                           "", 1);
  EXPECT_FALSE(capped);
  const pid_t helper = std::stoi(testsupport::slurp(pid_file));
  for (int i = 0; i < 2500 && testsupport::process_running(helper); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(testsupport::process_running(helper));
  EXPECT_FALSE(run_capped((home.root() / "missing").string(), {}, "", 1));
}

}  // namespace
