// Repositories inside a coding folder or a job's worktree are data: a
// repository a tool makes (at the top, deep down, or as a `.git` file
// pointing elsewhere) and a committed submodule (asking, as its folder does,
// to be looked into) each carry a filter, a file monitor, an external diff
// and hooks that write a marker, and a file whose change only the filter
// could tell. Every folder reader and a job's run, push, pull request and
// discard go through, and none of those programs runs.
#include <gtest/gtest.h>

#include "agents/folder_summary.h"
#include "tests/agents/coding_fixture.h"

namespace {

using namespace coding_test;

// The shell functions that plant a repository; `plant` sets its programs
// last, so that making it runs none of them.
std::string planting(const fs::path& program) {
  const std::string p = "'" + program.string() + "'";
  return "repo() { git init -q \"$@\" && printf 'xx\\n' > \"$1/f\" && git -C \"$1\" add f && "
         "git -C \"$1\" commit -q -m s; }\n"
         "plant() { d=$(git -C \"$1\" rev-parse --absolute-git-dir)\n"
         "  for k in filter.evil.clean filter.evil.smudge core.fsmonitor diff.external diff.evil.textconv; do "
         "git --git-dir=\"$d\" config $k " + p + "; done\n"
         "  git --git-dir=\"$d\" config filter.evil.required true\n"
         "  mkdir -p \"$d/info\" \"$d/hooks\" && echo '* filter=evil diff=evil' > \"$d/info/attributes\"\n"
         "  for h in pre-commit post-commit pre-push post-index-change reference-transaction post-checkout; do "
         "cp " + p + " \"$d/hooks/$h\"; done\n"
         // Same size, another time: only the clean filter can say it changed.
         "  printf 'yy\\n' > \"$1/f\" && touch -d 2001-01-01 \"$1/f\"; }\n";
}

struct NestedBench : CodingBench {
  fs::path marker = root / "planted-ran";
  fs::path program = root / "planted-program";
  fs::path upstream = root / "upstream";

  NestedBench() {
    write_exec(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    fs::create_directories(upstream);
    sh_git(upstream, {"init", "-q"});
    testsupport::write_file(upstream / "f", "xx\n");
    sh_git(upstream, {"add", "f"});
    sh_git(upstream, {"commit", "-q", "-m", "up"});
  }
  // Runs a shell script in `folder` with the planting functions.
  void sh(const fs::path& folder, const std::string& script) {
    child_process::Options o;
    o.cwd = folder.string();
    auto r = child_process::run("/bin/sh", {"-c", planting(program) + script}, o);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  }
  // A submodule of `folder` at "mod", committed and checked out, that asks
  // to be looked into, in a folder whose config asks for every recursion.
  void add_submodule(const fs::path& folder) {
    sh_git(folder, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.string(), "mod"});
    sh_git(folder, {"config", "--file", ".gitmodules", "submodule.mod.ignore", "none"});
    sh_git(folder, {"add", ".gitmodules"});
    sh_git(folder, {"commit", "-q", "-m", "mod"});
    for (const auto& [key, value] : {std::pair{"submodule.recurse", "true"}, {"push.recurseSubmodules", "on-demand"},
                                     {"status.submoduleSummary", "true"}, {"diff.ignoreSubmodules", "none"},
                                     {"diff.submodule", "log"}})
      sh_git(folder, {"config", key, value});
  }
};

struct Form {
  const char* name;
  std::string made;      // run in the folder: makes and plants the repository
  std::string path;      // where it is
  int64_t uncommitted;   // what the folder's status counts
};

std::vector<Form> tool_made(const fs::path& root) {
  const std::string elsewhere = (root / "elsewhere.git").string();
  return {
      {"a repository at the top", "repo sub && plant sub", "sub", 1},
      {"a repository deep down", "mkdir -p deep/er && repo deep/er/sub && plant deep/er/sub", "deep/er/sub", 1},
      {"a .git file pointing elsewhere",
       "rm -rf '" + elsewhere + "' && repo sub --separate-git-dir='" + elsewhere + "' && plant sub", "sub", 1},
  };
}

TEST_F(NestedBench, TheFolderReadersRunNothingARepositoryInsideCarries) {
  std::vector<Form> forms = tool_made(root);
  forms.push_back({"a committed submodule", "plant mod", "mod", 0});
  int n = 0;
  for (const auto& form : forms) {
    const fs::path folder = root / fmt::format("folder{}", n++);
    fs::create_directories(folder);
    sh_git(folder, {"init", "-q"});
    testsupport::write_file(folder / "README", "hello\n");
    sh_git(folder, {"add", "README"});
    sh_git(folder, {"commit", "-q", "-m", "first"});
    if (form.path == "mod") add_submodule(folder);
    sh(folder, form.made);
    const std::string f = folder.string();

    EXPECT_EQ(coding::uncommitted_count(f), form.uncommitted) << form.name;
    EXPECT_EQ(coding::base_state(f)["subject"], form.path == "mod" ? "mod" : "first") << form.name;
    EXPECT_FALSE(coding::folder_fingerprint(f).empty()) << form.name;
    const std::string summary = coding::uncommitted_summary(f);
    const std::string changes = coding::changes_for_loop(f, 0);
    if (form.uncommitted > 0) {
      // Named by its path (git shows the outermost untracked folder).
      const std::string top = form.path.substr(0, form.path.find('/'));
      EXPECT_NE(summary.find(top + "/"), std::string::npos) << form.name << ": " << summary;
      EXPECT_NE(changes.find("- " + form.path + "/ (new):"), std::string::npos) << form.name << ": " << changes;
    } else {
      EXPECT_TRUE(summary.starts_with("nothing changed and not committed")) << form.name << ": " << summary;
    }
    EXPECT_EQ(changes.find("yy"), std::string::npos) << form.name << ": the inner file was read";
    EXPECT_FALSE(fs::exists(marker)) << form.name << ": " << testsupport::slurp(marker);
    fs::remove(marker);
  }
}

// The project itself has a planted submodule checked out; each job's tool
// plants one form in its worktree, the last by checking out a repository
// where the project's submodule is recorded.
TEST_F(NestedBench, AJobsRunPushAndDiscardRunNothingARepositoryInsideCarries) {
  make_project();
  add_submodule(work);
  sh_git(work, {"-c", "push.recurseSubmodules=no", "push", "-q", "origin", "main"});
  sh(work, "plant mod");
  // gh runs git in the worktree itself, as the real one does.
  write_exec(bin / "gh", "#!/bin/sh\ngit status --porcelain >/dev/null && git diff HEAD >/dev/null && "
                         "echo https://github.com/acme/app/pull/7\n");

  std::vector<Form> forms = tool_made(root);
  forms.push_back({"the project's submodule checked out by the tool", "rmdir mod && repo mod && plant mod", "mod", 0});
  int n = 0;
  for (const auto& form : forms) {
    const std::string job = fmt::format("n{}", n++);
    fake_claude(planting(program) + "echo more >> README\n" + form.made +
                "\necho '{\"type\":\"result\",\"result\":\"Done.\",\"is_error\":false}'");
    coding::run_job(app, start("Tidy the list", job));
    const json done = last_event();
    ASSERT_EQ(done["kind"], "done") << form.name << ": " << done.dump();
    EXPECT_EQ(done["ok"], true) << form.name << ": " << done.dump();
    json expected = json::array({{{"path", "README"}, {"plus", 1}, {"minus", 0}}});
    // A repository the tool made is listed by its path, never read.
    if (form.path != "mod") expected.push_back({{"path", form.path}, {"plus", 0}, {"minus", 0}});
    EXPECT_EQ(done["files"], expected) << form.name;
    EXPECT_EQ(done["diff"].get<std::string>().find("Subproject"), std::string::npos) << form.name;

    coding::push_job("a1", job);
    const json pushed = last_event();
    ASSERT_EQ(pushed["kind"], "pushed") << form.name << ": " << pushed.dump();
    EXPECT_EQ(pushed["url"], "https://github.com/acme/app/pull/7") << form.name;
    // Again with nothing new to commit.
    coding::push_job("a1", job);
    EXPECT_EQ(last_event()["kind"], "pushed") << form.name << ": " << last_event().dump();
    // The pushed branch records only the project's own submodule.
    const std::string tree = sh_git(origin, {"ls-tree", "-r", pushed["branch"].get<std::string>()});
    EXPECT_NE(tree.find("160000 commit"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("160000 commit"), tree.rfind("160000 commit")) << form.name << ":\n" << tree;
    EXPECT_NE(tree.find("\tmod"), std::string::npos) << tree;

    const std::string worktree = coding::load_job(job)->worktree;
    coding::discard_job("a1", job);
    EXPECT_FALSE(fs::exists(worktree)) << form.name;
    EXPECT_FALSE(fs::exists(marker)) << form.name << ": " << testsupport::slurp(marker);
    fs::remove(marker);
  }
}

}  // namespace
