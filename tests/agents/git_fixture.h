#pragma once
// Real git repositories in a throwaway home, with commit dates set through
// GIT_COMMITTER_DATE, for git watch and the coding folder summaries.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/temp_home.h"

namespace git_test {

namespace fs = std::filesystem;

// Runs git in the folder; the output as it came. `at` (seconds) dates the
// commit when not 0.
inline std::string git(const fs::path& folder, const std::vector<std::string>& args, int64_t at = 0) {
  std::vector<std::string> full{"-C", folder.string()};
  full.insert(full.end(), args.begin(), args.end());
  child_process::Options o;
  if (at != 0) {
    const std::string date = fmt::format("@{} +0000", at);
    o.env = {"GIT_COMMITTER_DATE=" + date, "GIT_AUTHOR_DATE=" + date};
  }
  auto r = child_process::run("/usr/bin/git", full, o);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  return r ? r->out : "";
}

// Git's output without its final line feeds.
inline std::string trimmed(std::string out) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct GitHome {
  testsupport::TempHome home;
  fs::path root = fs::canonical(home.root());

  GitHome() {
    testsupport::write_file(root / ".gitconfig",
                            "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
                            "[commit]\n\tgpgsign = false\n");
  }
  // A new repository under the home.
  fs::path repo(const std::string& rel) {
    const fs::path p = root / rel;
    fs::create_directories(p);
    git(p, {"init", "-q"});
    return p;
  }
  // Writes the file and commits everything with that message at `at`.
  void commit(const fs::path& repo, const std::string& file, const std::string& message, int64_t at = 0) {
    testsupport::write_file(repo / file, message + "\n" + std::to_string(at) + "\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", message}, at);
  }
};

}  // namespace git_test
