// The coding commands over the registry and a real database: the set-up
// record, the project folders (chosen through a scripted chooser, checked
// by a real git), the cloud services, and the git checks of a coding job.
#include "tests/support/scoped_env.h"
#include "commands/coding.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/folder_chooser.h"
#include "app/gtk_shell.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "platform/child_process.h"
#include "storage/loops/loops.h"
#include "support/temp_home.h"
#include "tests/app/file_chooser_user.h"
#include "tests/app/shell_on_x.h"
#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using command_test::json;

constexpr const char* kNotGit =
    "That folder isn't a git project. Agents work on a branch of a git project, so they never touch your own files.";
constexpr const char* kJobGone = "This job's branch isn't on this computer any more.";

// Runs git in `folder`; returns its trimmed output.
std::string git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> full = {"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c",
                                   "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  full.insert(full.end(), args.begin(), args.end());
  child_process::Options o;
  o.cwd = folder.string();
  auto r = child_process::run("git", full, o);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  std::string out = r ? r->out : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string commit(const fs::path& repo, const std::string& file) {
  std::ofstream(repo / file) << file;
  git(repo, {"add", file});
  git(repo, {"commit", "-q", "-m", file});
  return git(repo, {"rev-parse", "HEAD"});
}

struct CodingFixture : command_test::CommandFixture {
  // What the scripted chooser answers next.
  Result<std::string> choice = std::string();
  fs::path root = fs::canonical(dir.path());

  CodingFixture() {
    commands::register_coding(reg, [this](shell::App&) { return choice; });
  }

  fs::path repo(const std::string& name) {
    fs::path p = root / name;
    fs::create_directories(p);
    git(p, {"init", "-q"});
    commit(p, "README");
    return p;
  }

  // What another connection to the same database file reads.
  std::optional<std::string> reopened_setting(const std::string& key) {
    auto other = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
    return other.get_string_setting(key);
  }

  json folders_after_choosing(const std::string& chosen) {
    choice = chosen;
    return ok("coding_add_folder")["folders"];
  }
};

json folder(const fs::path& p) { return json{{"name", p.filename().string()}, {"path", p.string()}}; }

TEST_F(CodingFixture, FreshDatabaseDefaults) {
  // One tool on PATH, the other missing; both rows name how to install and
  // sign in.
  fs::path bin = root / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "claude") << "#!/bin/sh\n";
  fs::permissions(bin / "claude", fs::perms::owner_all);
  testsupport::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

  json status = ok("coding_status");
  EXPECT_EQ(status["tools"].dump(), json::parse(R"([
      {"id":"claude","name":"Claude Code","found":true,"version":null,"signed_in":true,"plan":null,
       "install":"npm install -g @anthropic-ai/claude-code","sign_in":"claude auth login"},
      {"id":"codex","name":"Codex","found":false,"version":null,"signed_in":null,"plan":null,
       "install":"npm install -g @openai/codex","sign_in":"codex login"}])")
                                        .dump());
  EXPECT_EQ(status["folders"], json::array());
  std::vector<std::string> ids;
  for (const auto& s : status["cloud"]) ids.push_back(s["id"]);
  // (The keyring-backed services are left out: the shared test keyring may
  // hold their items for a moment while another test runs.)
  EXPECT_FALSE(status["cloud"][0]["connected"].get<bool>());
  EXPECT_FALSE(status["cloud"][1]["connected"].get<bool>());
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-cloud", "codex-cloud", "copilot", "cursor"}));
  // Keys in declared order (the parsed form above sorts them).
  const std::string text = call("coding_status").text;
  EXPECT_TRUE(text.starts_with(R"({"tools":[{"id":"claude","name":"Claude Code","found":true,"version":null,)"
                               R"("signed_in":true,"plan":null,"install":"npm install -g @anthropic-ai/claude-code",)"
                               R"("sign_in":"claude auth login"})"))
      << text;
  EXPECT_NE(text.find(R"(],"folders":[],"cloud":[{"id":"claude-cloud","name":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,"connected":false,"account":null,"plan":null,"repos":[],)"
                      R"("setup":"Install Codex on this computer and sign in with your ChatGPT account."})"),
            std::string::npos);

  EXPECT_EQ(call("coding_setup_get").text, R"({"done":false,"where":"","tool":null,"cloud":null,"repos":[]})");
  EXPECT_EQ(call("coding_job_loop", R"({"jobId":"j1"})").text, "null");
}

TEST_F(CodingFixture, SetupIsNormalisedStoredAndReadBack) {
  struct Case {
    const char* setup;
    const char* stored;
  };
  const Case cases[] = {
      {R"({"done":true,"where":"cloud","tool":"codex","cloud":"copilot","repos":["me/app"]})",
       R"({"done":true,"where":"cloud","tool":"codex","cloud":"copilot","repos":["me/app"]})"},
      {R"({"done":false,"where":"Cloud"})", R"({"done":false,"where":"mac","tool":null,"cloud":null,"repos":[]})"},
      {R"({"where":"elsewhere","done":true,"tool":null,"extra":1})",
       R"({"done":true,"where":"mac","tool":null,"cloud":null,"repos":[]})"},
      {R"({"done":true,"where":"mac","cloud":"cursor","repos":[]})",
       R"({"done":true,"where":"mac","tool":null,"cloud":"cursor","repos":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    EXPECT_EQ(call("coding_setup_save", fmt::format(R"({{"setup":{}}})", c.setup)).text, c.stored);
    EXPECT_EQ(call("coding_setup_get").text, c.stored);
    EXPECT_EQ(reopened_setting("coding_setup"), c.stored);
  }
}

TEST_F(CodingFixture, SetupDecodingAndUnreadableRows) {
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"setup":{"where":"mac"}})", "missing field `done`"},
      {R"({"setup":{"done":true}})", "missing field `where`"},
      {R"({"setup":{"done":"yes","where":"mac"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"setup":{"done":true,"done":false,"where":"mac"}})", "duplicate field `done`"},
      {R"({"setup":null})", "invalid type: null, expected struct Setup"},
      {R"({})", "command coding_setup_save missing required key setup"},
  };
  for (const auto& [args, reason] : refusals)
    EXPECT_EQ(rejected("coding_setup_save", args),
              std::string("invalid args `setup` for command `coding_setup_save`: ") + reason)
        << args;
  EXPECT_FALSE(db->get_string_setting("coding_setup"));

  for (const char* stored : {"{not json", R"({"done":true})", "[]", R"({"done":1,"where":"mac"})"}) {
    db->set_string_setting("coding_setup", stored);
    EXPECT_EQ(call("coding_setup_get").text, R"({"done":false,"where":"","tool":null,"cloud":null,"repos":[]})")
        << stored;
  }
}

TEST_F(CodingFixture, ChosenFoldersAreCheckedAndStoredAsTheirProject) {
  fs::path proj = repo("proj");
  fs::create_directories(proj / "src" / "deep");
  fs::path other = repo("other");
  fs::create_directories(root / "plain");
  std::ofstream(proj / "file.txt") << "x";

  const json one = json::array({folder(proj)});
  const json two = json::array({folder(proj), folder(other)});
  struct Case {
    std::string chosen;
    const char* refusal;  // nullptr: accepted
    json folders;         // the list afterwards
  };
  const Case cases[] = {
      {"", nullptr, json::array()},  // cancelled
      {"   ", nullptr, json::array()},
      {"proj", kNotGit, json::array()},  // relative
      {(root / "missing").string(), kNotGit, json::array()},
      {(proj / "file.txt").string(), kNotGit, json::array()},
      {(root / "plain").string(), kNotGit, json::array()},
      {(proj / "src" / ".." / "src").string(), kNotGit, json::array()},
      {root.string() + "//proj", kNotGit, json::array()},
      {"  " + (proj / "src" / "deep").string() + "//  ", nullptr, one},  // its project's top folder
      {proj.string() + "/", nullptr, one},                                 // already there
      {proj.string(), nullptr, one},
      {other.string(), nullptr, two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    choice = c.chosen;
    if (c.refusal) EXPECT_EQ(rejected("coding_add_folder"), c.refusal);
    else EXPECT_EQ(ok("coding_add_folder")["folders"], c.folders);
    EXPECT_EQ(ok("coding_status")["folders"], c.folders);
  }
  // Stored as path and name, readable by the next start.
  EXPECT_EQ(reopened_setting("coding_folders"),
            jsonx::ordered_json::array(
                {{{"path", proj.string()}, {"name", "proj"}}, {{"path", other.string()}, {"name", "other"}}})
                .dump());
}

TEST_F(CodingFixture, RemovingMatchesThePathExactly) {
  fs::path proj = repo("proj");
  fs::path other = repo("other");
  folders_after_choosing(proj.string());
  folders_after_choosing(other.string());
  const json both = json::array({folder(proj), folder(other)});

  for (const std::string& path : {proj.string() + "/", std::string("proj"), (root / "nowhere").string()})
    EXPECT_EQ(ok("coding_remove_folder", json{{"path", path}}.dump())["folders"], both) << path;
  EXPECT_EQ(ok("coding_remove_folder", json{{"path", proj.string()}}.dump())["folders"],
            json::array({folder(other)}));
  EXPECT_EQ(reopened_setting("coding_folders"),
            jsonx::ordered_json::array({{{"path", other.string()}, {"name", "other"}}}).dump());
  EXPECT_EQ(ok("coding_remove_folder", json{{"path", other.string()}}.dump())["folders"], json::array());
  EXPECT_EQ(reopened_setting("coding_folders"), "[]");
}

TEST_F(CodingFixture, UnreadableFolderListIsNeverWrittenOver) {
  fs::path proj = repo("proj");
  db->set_string_setting("coding_folders", R"([{"path":"/x"}])");
  EXPECT_EQ(ok("coding_status")["folders"], json::array());
  EXPECT_EQ(folders_after_choosing(proj.string()), json::array());
  ok("coding_remove_folder", R"({"path":"/x"})");
  EXPECT_EQ(db->get_string_setting("coding_folders"), R"([{"path":"/x"}])");
}

TEST_F(CodingFixture, FolderChooserFailures) {
  choice = fail("no display");
  EXPECT_EQ(rejected("coding_add_folder"), "Couldn't open the folder chooser.");

  // The program's own table and chooser: no window to show it on in the
  // headless shell.
  commands::Registry program;
  commands::register_all(program);
  std::promise<commands::Reply> p;
  program.invoke(app, commands::Call{"coding_add_folder", {}, "main"}, [&p](commands::Reply r) { p.set_value(r); });
  commands::Reply r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message(), "Couldn't open the folder chooser.");
  EXPECT_FALSE(db->get_string_setting("coding_folders"));
}

TEST_F(CodingFixture, CodexEnvironmentIsCheckedAndForgotten) {
  const std::string refusal =
      "That doesn't look like a Codex environment id. Copy it from the environment's page on the Codex website.";
  for (const std::string& bad : {std::string(""), std::string("   "), std::string("env/1"), std::string("env 1"),
                                 std::string("env.1"), std::string(101, 'a'), std::string("ënv")})
    EXPECT_EQ(rejected("coding_cloud_set_env", json{{"envId", bad}}.dump()), refusal) << bad;

  auto codex = [](const json& list) {
    for (const auto& s : list)
      if (s["id"] == "codex-cloud") return s;
    return json();
  };
  // Codex is signed in with ChatGPT, so the environment is all it lacks.
  testsupport::TempHome home;
  const fs::path tools = home.root() / ".local/bin";
  fs::create_directories(tools);
  std::ofstream(tools / "codex") << "#!/bin/sh\necho 'Logged in using ChatGPT'\n";
  fs::permissions(tools / "codex", fs::perms::owner_all);
  auto env = [&] { return cloud_coding::saved(*db).codex_env; };
  EXPECT_TRUE(codex(ok("coding_cloud_set_env", json{{"envId", std::string(100, 'z')}}.dump()))["connected"].get<bool>());
  EXPECT_EQ(env(), std::string(100, 'z'));
  json saved = codex(ok("coding_cloud_set_env", R"({"envId":"  env_12-AB  "})"));
  EXPECT_EQ(env(), "env_12-AB");
  EXPECT_TRUE(saved["connected"].get<bool>());
  EXPECT_EQ(saved["setup"], nullptr);
  EXPECT_TRUE(codex(ok("coding_status")["cloud"])["connected"].get<bool>());

  // Other services and unknown keys leave it alone. Copilot's disconnect
  // (checked below) is left out here: it deletes keyring items another test
  // of this suite sets, and ctest runs the two at once in one keyring.
  for (const char* service : {"claude-cloud", "cursor", "nonsense"}) {
    EXPECT_TRUE(codex(ok("coding_cloud_disconnect", json{{"service", service}}.dump()))["connected"].get<bool>())
        << service;
    EXPECT_EQ(env(), "env_12-AB") << service;
  }
  json after = ok("coding_cloud_disconnect", R"({"service":"codex-cloud"})");
  EXPECT_EQ(after.size(), 4u);
  EXPECT_EQ(codex(after)["setup"], "Set up a Codex cloud environment at chatgpt.com/codex and paste its id here.");
  EXPECT_FALSE(codex(after)["connected"].get<bool>());
  EXPECT_EQ(env(), std::nullopt);

  // A record that cannot be read is reported, not written over.
  db->set_string_setting("coding_cloud", "{broken");
  EXPECT_EQ(rejected("coding_cloud_set_env", R"({"envId":"env_1"})"),
            "The saved cloud coding settings can't be read, so the environment wasn't saved.");
  ok("coding_cloud_disconnect", R"({"service":"codex-cloud"})");
  EXPECT_EQ(db->get_string_setting("coding_cloud"), "{broken");
}

TEST_F(CodingFixture, DisconnectingGitHubDeletesItsKeyringItems) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  ASSERT_TRUE(keychain::set_item("coding-github-token", "gho_test"));
  ASSERT_TRUE(keychain::set_item("coding-github-refresh", "ghr_test"));
  db->set_string_setting("coding_cloud", R"({"github_login":"octo","github_repos":["octo/app"],"codex_env":"e1"})");
  auto copilot = [](const json& list) { return list[2]; };
  json before = copilot(ok("coding_status")["cloud"]);
  EXPECT_EQ(before["id"], "copilot");
  EXPECT_TRUE(before["connected"].get<bool>());
  EXPECT_EQ(before["account"], "octo");
  EXPECT_EQ(before["repos"], json::array({"octo/app"}));

  json after = copilot(ok("coding_cloud_disconnect", R"({"service":"copilot"})"));
  EXPECT_FALSE(after["connected"].get<bool>());
  EXPECT_EQ(after["account"], nullptr);
  EXPECT_EQ(after["repos"], json::array());
  EXPECT_FALSE(keychain::get_item("coding-github-token"));
  EXPECT_FALSE(keychain::get_item("coding-github-refresh"));
  EXPECT_EQ(db->get_string_setting("coding_cloud"),
            R"({"codex_env":"e1","github_login":null,"github_repos":[],"github_expires_at":null,)"
            R"("cursor_account":null,"cursor_repos":[]})");
}

TEST_F(CodingFixture, JobsNotOnThisComputer) {
  EXPECT_EQ(rejected("coding_push_check", R"({"jobId":"j1"})"), kJobGone);
  EXPECT_EQ(rejected("coding_publish_base", R"({"jobId":"j1"})"), kJobGone);
  EXPECT_EQ(call("coding_job_loop", R"({"jobId":"j1"})").text, "null");
  EXPECT_EQ(rejected("coding_push_check", R"({"jobId":7})"),
            "invalid args `jobId` for command `coding_push_check`: invalid type: integer `7`, expected a string");
}

// A work folder cloned from a bare origin: main is published, two commits
// on top of it are not.
struct JobRepo : CodingFixture {
  fs::path origin = root / "origin.git";
  fs::path work = root / "work";
  std::string published, local1, local2;
  JobRepo() {
    fs::create_directories(origin);
    git(origin, {"init", "-q", "--bare"});
    fs::path seed = repo("seed");
    published = git(seed, {"rev-parse", "HEAD"});
    git(seed, {"push", "-q", origin.string(), "HEAD:refs/heads/main"});
    git(root, {"clone", "-q", origin.string(), work.string()});
    local1 = commit(work, "one");
    local2 = commit(work, "two");
  }
};

coding::JobMeta job_at(const fs::path& work, std::string base_branch, std::string base_sha) {
  coding::JobMeta m;
  m.agent_id = "a1";
  m.job_id = "0123456789abcdef";
  m.repo = work.string();
  m.worktree = work.string();
  m.branch = "nimbo/x-012345";
  m.task = "x";
  m.tool = "claude";
  m.base_branch = std::move(base_branch);
  m.base_sha = std::move(base_sha);
  return m;
}

TEST_F(JobRepo, PushCheckCountsCommitsOriginLacks) {
  coding::JobMeta job = job_at(work, "feature", local2);
  EXPECT_EQ(coding::push_check_of(job)->dump(), R"({"base":"feature","unpublished":2})");
  job.base_sha = published;
  EXPECT_EQ((*coding::push_check_of(job))["unpublished"], 0);
  job.base_sha.clear();
  job.base_branch.clear();
  EXPECT_EQ(coding::push_check_of(job)->dump(), R"({"base":"","unpublished":0})");
  job.base_sha = "--all";  // never reaches git as an option
  EXPECT_EQ((*coding::push_check_of(job))["unpublished"], 0);
  job.worktree = (root / "gone").string();
  EXPECT_EQ(coding::push_check_of(job).error(), kJobGone);
}

TEST_F(CodingFixture, JobLoopOnlyWhileTheLoopIsLive) {
  storage::NewTask nt;
  nt.description = "Ship the importer";
  nt.source_app_name = "Slack";
  nt.confidence = "high";
  storage::Task t = storage::insert_task_at(*db, nt);
  coding::JobMeta job = job_at(root, "main", "");
  job.loop_id = t.id;
  const std::string expected = jsonx::ordered_json{{"task_id", t.id}, {"title", "Ship the importer"}}.dump();
  EXPECT_EQ(coding::loop_of(*db, job).dump(), expected);
  storage::snooze_task(*db, t.id, 1);
  EXPECT_EQ(coding::loop_of(*db, job)["title"], "Ship the importer");
  for (const char* closed : {"done", "dismissed", "stale"}) {
    storage::update_task_status(*db, t.id, closed);
    EXPECT_EQ(coding::loop_of(*db, job), nullptr) << closed;
  }
  job.loop_id = "no-such-loop";
  EXPECT_EQ(coding::loop_of(*db, job), nullptr);
  job.loop_id = std::nullopt;
  EXPECT_EQ(coding::loop_of(*db, job), nullptr);
}

}  // namespace

namespace {

// Answers the chooser the way a user would, from the main loop: opens
// `folder` and accepts once the dialog shows it (or cancels when `folder`
// is empty).
struct ScriptedUser {
  std::string folder;
  bool opened = false;
  static gboolean answer(gpointer data) {
    auto* self = static_cast<ScriptedUser*>(data);
    GtkWidget* dialog = testapp::shown_file_chooser();
    if (!dialog) return G_SOURCE_CONTINUE;
    if (self->folder.empty()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      return G_SOURCE_REMOVE;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!self->opened) {
      gtk_file_chooser_set_current_folder(chooser, self->folder.c_str());
      self->opened = true;
      return G_SOURCE_CONTINUE;
    }
    gchar* now = gtk_file_chooser_get_filename(chooser);
    bool there = now && self->folder == now;
    g_free(now);
    if (!there) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }
};

TEST(DesktopFolderChooser, GivesTheChosenFolderOrNothingWhenCancelled) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  storage_test::TempDir dir;
  const std::string chosen = (fs::canonical(dir.path()) / "project").string();
  fs::create_directories(chosen);

  auto app = testapp::shell_on(x, "coding_test");
  ASSERT_TRUE(app) << app.error();

  std::vector<Result<std::string>> answers;
  ScriptedUser user;
  testapp::run_asking(**app, [&] {
    for (const std::string& folder : {chosen, std::string()}) {
      (*app)->post_main([&user, folder] {
        user.folder = folder;
        user.opened = false;
        g_timeout_add(50, ScriptedUser::answer, &user);
      });
      answers.push_back(shell::choose_folder(**app, "Choose a project folder agents may work in"));
    }
  });
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0]) << answers[0].error();
  EXPECT_EQ(*answers[0], chosen);
  ASSERT_TRUE(answers[1]) << answers[1].error();
  EXPECT_EQ(*answers[1], "");
}

}  // namespace
