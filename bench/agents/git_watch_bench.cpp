// Building the watched-repository list from a 20 MB editor state file of
// 100,000 entries, 50 of them folders of ours, against parsing the same
// file alone in the same run. Target: at most 1.3x the plain parse, since
// the regular pass reads the file every 300 s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/git_watch.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kEntries = 100'000;
constexpr int kFolders = 50;
constexpr int kRounds = 3;

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

std::string state_text(const fs::path& root) {
  json entries = json::array();
  const std::string filler(170, 'x');
  for (int i = 0; i < kEntries; ++i) {
    if (i % (kEntries / kFolders) == 0)
      entries.push_back({{"folderUri", "file://" + (root / fmt::format("repo%20{}", i)).string()}});
    else
      entries.push_back({{"fileUri", fmt::format("vscode-remote://ssh/{}/{}", i, filler)}, {"label", "note"}});
  }
  return json{{"history.recentlyOpenedPathsList", {{"entries", entries}}}, {"theme", "dark"}}.dump();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return 1;
  const fs::path root = made;
  setenv("HOME", made, 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  for (int i = 0; i < kFolders; ++i) fs::create_directories(root / fmt::format("repo {}", i * (kEntries / kFolders)) / ".git");
  const fs::path state = *git_watch::editor_state_file();
  fs::create_directories(state.parent_path());
  std::ofstream(state, std::ios::binary) << state_text(root);
  const auto size = fs::file_size(state);

  int rc = 0;
  {
    storage::Storage db = storage::Storage::open_at(root / "vellory.db", std::string(32, 'k'));
    double best_plain = 1e18, best_list = 1e18;
    size_t found = 0, sink = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      std::ifstream in(state, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      sink += json::parse(text).size();
      best_plain = std::min(best_plain, ms(t0));

      auto t1 = Clock::now();
      found = git_watch::repo_paths(db).size();
      best_list = std::min(best_list, ms(t1));
    }
    std::printf("git watch: %.1f MB state file, plain parse %.1f ms, repository list %.1f ms, ratio %.2fx "
                "(target <= 1.3x)\n",
                static_cast<double>(size) / 1e6, best_plain, best_list, best_list / best_plain);
    std::printf("git watch: %zu of %d folders found\n", found, kFolders);
    rc = found == static_cast<size_t>(kFolders) && sink > 0 ? 0 : 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
