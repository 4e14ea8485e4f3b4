#pragma once
// Git watch: the repositories watched for the user's own commits, reading
// their commits, and the passes that ask a model which open loops a commit
// finishes or moves on, recording each verdict in the loop store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace git_watch {

// One commit as git watch reads it.
struct Commit {
  std::string hash;                // full hash
  std::string subject;             // trimmed, may be empty
  std::string body;                // trimmed, inner line breaks kept
  std::vector<std::string> files;  // changed paths, relative to the root
  int64_t time = 0;                // committer time, seconds since the epoch
};

// The editor's state file: ${XDG_CONFIG_HOME:-~/.config}/Code/User/
// globalStorage/storage.json; none when no home folder is known.
std::optional<std::filesystem::path> editor_state_file();
// Every `file://` text (value or member name) of the state file's text,
// percent-decoded, in walk order; nothing when the text is not JSON.
std::vector<std::string> folders_in_state(std::string_view state_text);

// The watched repositories, built afresh on each call: the editor's recent
// folders, then the setting `git_watch_repos` (one per line); only folders
// holding a .git entry, each once.
std::vector<std::filesystem::path> repo_paths(const storage::Storage& db);
// The same, each path as text.
std::vector<std::string> watched_repos(const storage::Storage& db);
// The commits since `since` (seconds), merges left out, oldest first; empty
// on any failure.
std::vector<Commit> read_commits(const std::filesystem::path& repo, int64_t since);

// A completion the model named: the loop's index in the judged list (from
// 0), why, and whether it was sure.
struct Finished {
  size_t index = 0;
  std::string why;
  bool sure = false;
};
// An advance the model named, with what is still left to do.
struct Advance {
  size_t index = 0;
  std::string why;
  std::string left;
};
std::vector<Finished> parse_verdict(std::string_view reply, size_t loops);
std::vector<Advance> parse_advances(std::string_view reply, size_t loops);
// Letters, digits and single spaces, lower case.
std::string plain_words(std::string_view text);
// Whether `left` says less than the description (in plain words).
bool left_is_smaller(std::string_view left, std::string_view description);

// One model call each; the reply text or the gateway's error.
Result<std::string> judge_commit(std::string_view loop_list, std::string_view commit_text);
Result<std::string> judge_look_back(std::string_view description, std::string_view commit_list);

// One pass over the watched repositories; the verdicts recorded. Without
// catch_up, `since` is ignored and each repository goes on from its mark.
int64_t pass(const storage::Storage& db, bool catch_up, int64_t since);
// The catch-up pass when git watch is switched on, from the earliest open
// task (at most 14 days back, an hour without one).
int64_t first_sweep(const storage::Storage& db);
// The start time of that catch-up, for now in seconds.
int64_t first_sweep_start(const storage::Storage& db, int64_t now_seconds);
// Searches the last 14 days of commits for one loop; true when a verdict
// was recorded.
bool look_back(const storage::Storage& db, std::string_view task_id, std::string_view description);

}  // namespace git_watch
