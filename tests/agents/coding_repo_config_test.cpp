// What a project's own config can do to hide its programs from the git
// runner: bury a filter driver past what a listing reads, or name one only
// for the job's branch or worktree. Each program writes a marker; none
// runs, and a folder git cannot be asked about in full is not worked in.
#include <gtest/gtest.h>

#include "tests/agents/coding_fixture.h"

namespace {

using namespace coding_test;

struct RepoConfigBench : CodingBench {
  fs::path marker = root / "planted-ran";
  fs::path program = root / "planted-program";

  // A project whose every file asks for the filter "evil", which nothing
  // defines yet.
  RepoConfigBench() {
    write_exec(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    make_project();
    testsupport::write_file(work / ".gitattributes", "* filter=evil\n");
    sh_git(work, {"add", ".gitattributes"});
    sh_git(work, {"commit", "-q", "-m", "attributes"});
    sh_git(work, {"push", "-q", "origin", "main"});
  }
  std::string evil_driver() const {
    return "[filter \"evil\"]\n\tclean = '" + program.string() + "'\n\tsmudge = '" + program.string() + "'\n";
  }
};

TEST_F(RepoConfigBench, AListingTooLongToReadWholeRefusesTheFolder) {
  std::string junk = "[junk]\n";
  for (int i = 0; i < 110'000; ++i) junk += fmt::format("\tk{} = v\n", i);
  std::string modules;
  for (int i = 0; i < 60'000; ++i) modules += fmt::format("[submodule \"m{}\"]\n\tpath = m{}\n", i, i);
  const fs::path config = work / ".git/config";
  const std::string plain = testsupport::slurp(config);
  struct Case {
    const char* name;
    fs::path file;
    std::string text;
  } cases[] = {
      // The driver comes after more than a megabyte of other keys.
      {"the config", config, plain + junk + evil_driver()},
      {"the work tree's .gitmodules", work / ".gitmodules", modules},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string before = testsupport::slurp(c.file);
    testsupport::write_file(c.file, c.text);
    EXPECT_FALSE(coding::folder_repo(work.string()).trusted()) << c.name;
    const std::string job = fmt::format("c{}", n++);
    fake_claude("echo ran >> '" + (root / "tool-ran").string() + "'");
    coding::run_job(app, start("Tidy the list", job));
    EXPECT_EQ(last_event(), (json{{"kind", "fail"},
                                  {"text", std::string("Couldn't make a branch in App: ") + coding::kUntrustedFolder}}))
        << c.name;
    EXPECT_FALSE(coding::load_job(job)) << c.name;
    EXPECT_FALSE(fs::exists(root / "tool-ran")) << c.name;
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": " << testsupport::slurp(marker);
    fs::remove(marker);
    fs::remove(root / "tool-ran");
    if (before.empty()) fs::remove(c.file);
    else testsupport::write_file(c.file, before);
  }
  // As it was, the folder is worked in again.
  EXPECT_TRUE(coding::folder_repo(work.string()).trusted());
}

// An include that applies only on the job's branch, or only in a linked
// worktree, defines the driver: the main checkout's config never names it.
TEST_F(RepoConfigBench, ADriverNamedOnlyForTheJobsBranchOrWorktreeRunsNothing) {
  testsupport::write_file(work / ".git/evil.inc", evil_driver());
  int n = 0;
  for (const char* condition : {"onbranch:nimbo/**", "gitdir:**/worktrees/**"}) {
    const std::string key = fmt::format("includeIf.{}.path", condition);
    sh_git(work, {"config", key, "evil.inc"});
    const std::string job = fmt::format("i{}", n++);
    fake_claude("echo more >> README\necho '{\"type\":\"result\",\"result\":\"Done.\",\"is_error\":false}'");
    coding::run_job(app, start("Tidy the list", job));
    const json done = last_event();
    ASSERT_EQ(done["kind"], "done") << condition << ": " << done.dump();
    EXPECT_EQ(done["ok"], true) << condition << ": " << done.dump();
    EXPECT_EQ(done["text"], "Done.") << condition;
    EXPECT_EQ(done["files"], json::parse(R"([{"path":"README","plus":1,"minus":0}])")) << condition;
    // The checkout is whole: the change is the tool's alone.
    const std::string worktree = coding::load_job(job)->worktree;
    EXPECT_EQ(testsupport::slurp(fs::path(worktree) / ".gitattributes"), "* filter=evil\n") << condition;

    coding::push_job("a1", job);
    EXPECT_EQ(last_event()["kind"], "pushed") << condition << ": " << last_event().dump();
    coding::discard_job("a1", job);
    EXPECT_FALSE(fs::exists(worktree)) << condition;
    EXPECT_FALSE(fs::exists(marker)) << condition << ": " << testsupport::slurp(marker);
    fs::remove(marker);
    sh_git(work, {"config", "--unset", key});
  }
}

}  // namespace
