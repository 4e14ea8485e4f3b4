// What the overnight review reads of a coding folder, against real git
// repositories.
#include "agents/folder_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "git_fixture.h"
#include "platform/child_process.h"
#include "support/secret_forms.h"

namespace {

namespace fs = std::filesystem;
using git_test::git;

// CPython hashes bytes with SipHash-1-3 and, with PYTHONHASHSEED=0, a key of
// zeros: an independent hash of the text and the closing 0xFF byte.
std::string python_hash(const std::string& text) {
  child_process::Options o;
  o.env = {"PYTHONHASHSEED=0", "TEXT=" + text};
  auto r = child_process::run(
      "/usr/bin/python3",
      {"-c", "import os,sys; t=os.environb[b'TEXT']; sys.stdout.write('%x' % (hash(t + b'\\xff') & (2**64 - 1)))"},
      o);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  return r ? r->out : "";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class FolderSummaryTest : public ::testing::Test {
 protected:
  git_test::GitHome gh;
};

TEST_F(FolderSummaryTest, AFolderThatIsNoProjectReadsAsEmpty) {
  fs::create_directories(gh.root / "plain");
  const std::string folder = (gh.root / "plain").string();
  EXPECT_EQ(coding::folder_fingerprint(folder), python_hash("|"));
  EXPECT_EQ(coding::uncommitted_summary(folder), "nothing changed and not committed; last commits: none");
  EXPECT_EQ(coding::changes_for_loop(folder, 0),
            "CHANGED AND NOT COMMITTED: nothing\nCOMMITS SINCE THE DAY BEFORE THE LOOP: none");
}

TEST_F(FolderSummaryTest, TheFingerprintFollowsHeadAndStatus) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "a.txt", "init");
  const std::string folder = repo.string();
  const std::string head = trimmed(git(repo, {"rev-parse", "HEAD"}));
  const std::string clean = coding::folder_fingerprint(folder);
  EXPECT_EQ(clean, python_hash(head + "|"));
  EXPECT_EQ(clean.find_first_not_of("0123456789abcdef"), std::string::npos);
  testsupport::write_file(repo / "a.txt", "changed\n");
  const std::string dirty = coding::folder_fingerprint(folder);
  EXPECT_EQ(dirty, python_hash(head + "| M a.txt\n"));
  EXPECT_EQ(coding::folder_fingerprint(folder), dirty);
  EXPECT_NE(dirty, clean);
}

TEST_F(FolderSummaryTest, TheSummaryNamesFifteenOfSeventeenFiles) {
  const fs::path repo = gh.repo("app");
  for (int i = 0; i < 17; ++i) testsupport::write_file(repo / fmt::format("f{:02}.txt", i), "one\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "init"});
  gh.commit(repo, "g.txt", "second");
  for (int i = 0; i < 17; ++i) testsupport::write_file(repo / fmt::format("f{:02}.txt", i), "two\n");
  const std::string summary = coding::uncommitted_summary(repo.string());
  std::string files;
  for (int i = 0; i < 15; ++i) files += fmt::format("{}f{:02}.txt", i ? ", " : "", i);
  const std::string head = "17 file(s) changed and not committed: " + files + ", ...; last commits: ";
  ASSERT_TRUE(summary.starts_with(head)) << summary;
  // "%cr: %s", newest first.
  const std::string commits = summary.substr(head.size());
  EXPECT_NE(commits.find(" ago: second | "), std::string::npos) << commits;
  EXPECT_TRUE(commits.ends_with(" ago: init")) << commits;
}

TEST_F(FolderSummaryTest, ChangesListDiffsThenNewFilesThenCommits) {
  const fs::path repo = gh.repo("app");
  testsupport::write_file(repo / "keep.txt", "a\nb\n");
  testsupport::write_file(repo / "gone.txt", "bye\n");
  testsupport::write_file(repo / "pic.bin", std::string("\x00\x01\x02", 3));
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "Start the app", "-m", "Line one\nline two"});
  testsupport::write_file(repo / "keep.txt", "a\nc\n");
  fs::remove(repo / "gone.txt");
  testsupport::write_file(repo / "pic.bin", std::string("\x00\x03\x04", 3));
  testsupport::write_file(repo / "new.txt", "hello\n");
  testsupport::write_file(repo / "big.txt", std::string(300'000, 'x'));
  testsupport::write_file(repo / "blob.dat", std::string("\xff\xfe\x00", 3));
  // A link to a file outside the folder: its text must not leave it.
  testsupport::write_file(gh.root / "secret.txt", "do not read\n");
  fs::create_symlink(gh.root / "secret.txt", repo / "link.txt");
  fs::create_directories(gh.root / "outside");
  testsupport::write_file(gh.root / "outside/inner.txt", "nor this\n");
  fs::create_directory_symlink(gh.root / "outside", repo / "via");
  testsupport::write_file(repo / ".gitignore", "");

  const std::string text = coding::changes_for_loop(repo.string(), 0);
  // The binary diff has no path lines and is left out; git lists the linked
  // folder as one entry; nothing behind a link is read; a root commit lists
  // no files.
  EXPECT_EQ(text,
            "CHANGED AND NOT COMMITTED: 8 file(s)\n"
            "- gone.txt:\n-bye\n"
            "- keep.txt:\n-b\n+c\n"
            "- .gitignore (new):\n\n"
            "- big.txt (new):\n\n"
            "- blob.dat (new):\n\n"
            "- link.txt (new):\n\n"
            "- new.txt (new):\nhello\n\n"
            "- via (new):\n\n"
            "COMMITS SINCE THE DAY BEFORE THE LOOP: \n"
            "- Start the app (Line one line two); files: ");
}

// A project's settings file says which names it sets, never their values,
// whether it is new or a tracked one that changed.
TEST_F(FolderSummaryTest, ASettingsFileLeavesAsItsNamesOnly) {
  const fs::path repo = gh.repo("app");
  fs::create_directories(repo / "config");
  testsupport::write_file(repo / "config/.env.production", "DB_HOST=db.internal\nDB_PASSWORD=old-one\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "Settings"});
  testsupport::write_file(repo / "config/.env.production", "DB_HOST=db.internal\nDB_PASSWORD=n3w-one\n");
  std::string env = "# local settings\n\nexport DB_HOST=localhost\n";
  std::string names = "DB_HOST";
  const auto& forms = secret_forms::secrets();
  // Short names, a capital and perhaps a digit glued to it: a name is no
  // piece of a secret ("14"). The listing is cut at the size of a new
  // file's part; what it shows is the names in their order.
  for (size_t i = 0; i < forms.size(); ++i) {
    const std::string name = std::string(1, static_cast<char>('A' + i % 26)) + (i < 26 ? "" : std::to_string(i / 26));
    env += fmt::format("{}={}\n", name, forms[i].text);
    names += ", " + name;
  }
  testsupport::write_file(repo / ".env", env);

  const std::string text = coding::changes_for_loop(repo.string(), 0);
  EXPECT_NE(text.find("- config/.env.production:\n-DB_PASSWORD\n+DB_PASSWORD\n"), std::string::npos) << text;
  const std::string listing = "(settings file, values not shown) sets " + names;
  EXPECT_NE(text.find("- .env (new):\n" + listing.substr(0, std::min<size_t>(listing.size(), 400)) + "\n"),
            std::string::npos)
      << text;
  for (const char* value : {"old-one", "n3w-one", "localhost"})
    EXPECT_FALSE(secret_forms::holds_word(text, value)) << value << " in " << text;
  for (const auto& form : forms)
    for (const auto& piece : form.pieces) EXPECT_FALSE(secret_forms::holds_word(text, piece)) << piece << " in " << text;
}

// A coding folder can hold a .git of its own making: its config names a
// program as file monitor, external diff, text conversion and filter, and
// its attributes send every file through them.
TEST_F(FolderSummaryTest, AFolderWhoseConfigNamesProgramsIsReadWithoutRunningThem) {
  const fs::path repo = gh.repo("app");
  testsupport::write_file(repo / ".gitattributes", "* diff=conv filter=conv\n");
  gh.commit(repo, "keep.txt", "init");
  const fs::path marker = gh.root / "planted-ran";
  const fs::path program = gh.root / "planted-program";
  testsupport::write_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\necho planted\n");
  fs::permissions(program, fs::perms::owner_all);
  for (const char* key : {"core.fsmonitor", "diff.external", "diff.conv.textconv", "filter.conv.clean",
                          "filter.conv.process"})
    git(repo, {"config", key, program.string()});
  git(repo, {"config", "filter.conv.required", "true"});
  testsupport::write_file(repo / "keep.txt", "changed\n");

  const std::string text = coding::changes_for_loop(repo.string(), 0);
  EXPECT_TRUE(text.starts_with("CHANGED AND NOT COMMITTED: 1 file(s)\n- keep.txt:\n-init\n-0\n+changed\n")) << text;
  EXPECT_TRUE(coding::uncommitted_summary(repo.string()).starts_with("1 file(s) changed and not committed: keep.txt"));
  EXPECT_FALSE(fs::exists(marker)) << testsupport::slurp(marker);
}

TEST_F(FolderSummaryTest, FortyNewFilesAreListedAndTheCapKeepsEveryCommit) {
  const fs::path repo = gh.repo("app");
  gh.commit(repo, "README", "init");
  for (int i = 0; i < 60; ++i) testsupport::write_file(repo / fmt::format("t{:02}.txt", i), std::string(700, 'a') + "\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "Tracked files"});
  for (int i = 0; i < 3; ++i) gh.commit(repo, fmt::format("c{}.txt", i), fmt::format("Commit {}", i));
  for (int i = 0; i < 60; ++i) testsupport::write_file(repo / fmt::format("t{:02}.txt", i), std::string(700, 'b') + "\n");
  for (int i = 0; i < 45; ++i) testsupport::write_file(repo / fmt::format("u{:02}.txt", i), "new\n");
  const std::string text = coding::changes_for_loop(repo.string(), 0);
  // 60 diff entries and 40 of the 45 new files.
  EXPECT_TRUE(text.starts_with("CHANGED AND NOT COMMITTED: 100 file(s)\n")) << text.substr(0, 80);
  const size_t cut = text.find("\n(more changes not shown)\nCOMMITS SINCE THE DAY BEFORE THE LOOP: \n");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(cut, 24'000u);
  EXPECT_TRUE(text.ends_with("COMMITS SINCE THE DAY BEFORE THE LOOP: \n- init; files: \n- Tracked files; files: " + [] {
    std::string files;
    for (int i = 0; i < 12; ++i) files += fmt::format("{}t{:02}.txt", i ? ", " : "", i);
    return files;
  }() + "\n- Commit 0; files: c0.txt\n- Commit 1; files: c1.txt\n- Commit 2; files: c2.txt"))
      << text.substr(cut);
  // Below the cap the text is whole, and the listing holds the 40 first.
  for (int i = 0; i < 60; ++i) git(repo, {"checkout", "-q", "--", fmt::format("t{:02}.txt", i)});
  const std::string small = coding::changes_for_loop(repo.string(), 0);
  EXPECT_TRUE(small.starts_with("CHANGED AND NOT COMMITTED: 40 file(s)\n")) << small.substr(0, 80);
  EXPECT_NE(small.find("- u39.txt (new):"), std::string::npos);
  EXPECT_EQ(small.find("- u40.txt (new):"), std::string::npos);
  EXPECT_EQ(small.find("(more changes not shown)"), std::string::npos);
}

}  // namespace
