// Read-only summaries of a coding folder for the overnight review.
#include "agents/folder_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "agents/coding.h"
#include "agents/git_watch.h"
#include "core/hash.h"
#include "core/lines.h"
#include "core/open_beneath.h"
#include "core/text.h"

namespace coding {

namespace {

namespace fs = std::filesystem;

constexpr size_t kListedFiles = 15;
constexpr size_t kCommitLine = 120;
constexpr size_t kDiffLines = 500;
constexpr size_t kNewFiles = 40;
constexpr off_t kNewFileBytes = 200'000;
constexpr size_t kNewFileChars = 400;
constexpr size_t kCommitLines = 40;
constexpr size_t kSubjectChars = 160;
constexpr size_t kBodyChars = 300;
constexpr size_t kCommitFiles = 12;
constexpr size_t kEntries = 80;
constexpr size_t kChangesChars = 24'000;

// Git's output, or the empty text when it failed.
std::string git_or_empty(const std::string& folder, const std::vector<std::string>& args) {
  auto out = git(folder_repo(folder), args);
  return out ? *out : std::string();
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  return fmt::format("{}", fmt::join(items, sep));
}

// Whether a file holds settings as NAME=value lines the way a project keeps
// its secrets: ".env", ".env.local", "prod.env", ".envrc".
bool env_file(std::string_view path) {
  const std::string name = fs::path(std::string(path)).filename().string();
  return name == ".env" || name == ".envrc" || name.starts_with(".env.") || name.ends_with(".env");
}

// The name a NAME=value (or "export NAME=value", or NAME: value) line sets,
// or nothing: a comment, a blank line or any other line says nothing.
std::optional<std::string> env_key(std::string_view line) {
  std::string l = text::trim(line);
  if (l.starts_with("export ")) l = text::trim(std::string_view(l).substr(7));
  size_t n = 0;
  while (n < l.size() && (std::isalnum(static_cast<unsigned char>(l[n])) || l[n] == '_' || l[n] == '.' || l[n] == '-'))
    ++n;
  if (n == 0) return std::nullopt;
  const std::string rest = text::trim(std::string_view(l).substr(n));
  if (!rest.starts_with('=') && !rest.starts_with(':')) return std::nullopt;
  l.resize(n);
  return l;
}

// A settings file as the names it sets: its values never leave.
std::string env_names(std::string_view text) {
  std::vector<std::string> keys;
  for (std::string_view line : text::lines_of(text))
    if (auto key = env_key(line)) keys.push_back(std::move(*key));
  if (keys.empty()) return "(settings file, values not shown)";
  return text::first_chars(fmt::format("(settings file, values not shown) sets {}", joined(keys, ", ")),
                           kNewFileChars);
}

// The text of a new file that may go to a model: only a regular file inside
// the folder, reached without a symlink, under 200,000 bytes and valid
// UTF-8; otherwise the empty text.
std::string new_file_text(const std::string& folder, std::string_view relative) {
  const int fd = open_beneath::open(folder, std::string(relative), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "";
  std::string out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kNewFileBytes) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (text::is_valid_utf8(bytes)) out = std::move(bytes);
  }
  close(fd);
  return out;
}

// The opening of a new file as a model may read it; a settings file by its
// names alone.
std::string new_file_opening(const std::string& folder, std::string_view relative) {
  const std::string text = new_file_text(folder, relative);
  if (env_file(relative)) return text.empty() ? text : env_names(text);
  return text::first_chars(text, kNewFileChars);
}

// One entry per file of `diff HEAD --unified=0`: its path from the first
// "--- a/" or "+++ b/" line, its changed lines cut to 500 characters.
void diff_entries(const std::string& diff, std::vector<std::string>& entries) {
  constexpr std::string_view kSplit = "\ndiff --git ";
  size_t start = 0;
  while (start < diff.size()) {
    size_t end = diff.find(kSplit, start);
    if (end == std::string::npos) end = diff.size();
    const std::string_view piece = std::string_view(diff).substr(start, end - start);
    start = end == diff.size() ? end : end + 1;
    std::optional<std::string> path;
    for (std::string_view line : text::lines_of(piece))
      if (!path && (line.starts_with("--- a/") || line.starts_with("+++ b/"))) path = std::string(line.substr(6));
    const std::vector<std::string_view> changed = dream::changed_lines(piece);
    if (!path) continue;
    std::vector<std::string> shown;
    for (std::string_view line : changed) {
      // A settings file's changed lines say which names changed, never their values.
      if (!env_file(*path)) shown.emplace_back(line);
      else if (auto key = env_key(line.substr(1))) shown.push_back(fmt::format("{}{}", line[0], *key));
    }
    entries.push_back(fmt::format("- {}:\n{}", *path, text::first_chars(joined(shown, "\n"), kDiffLines)));
  }
}

}  // namespace

std::string folder_fingerprint(const std::string& folder) {
  const std::string head = text::trim(git_or_empty(folder, {"rev-parse", "HEAD"}));
  const std::string status = git_or_empty(folder, {"status", "--porcelain"});
  return fmt::format("{:x}", vhash::siphash13_str(fmt::format("{}|{}", head, status)));
}

std::string uncommitted_summary(const std::string& folder) {
  const std::string status = git_or_empty(folder, {"status", "--porcelain"});
  const std::string log = git_or_empty(folder, {"log", "-3", "--format=%cr: %s"});
  std::vector<std::string> files;
  for (std::string_view line : text::lines_of(status)) {
    if (line.size() < 3) continue;
    std::string file = text::trim(line.substr(3));
    if (!file.empty()) files.push_back(std::move(file));
  }
  std::vector<std::string> commits;
  for (std::string_view line : text::lines_of(log))
    if (!line.empty()) commits.push_back(text::first_chars(line, kCommitLine));
  std::string changed = "nothing changed and not committed";
  if (!files.empty()) {
    std::vector<std::string> shown(files.begin(), files.begin() + std::min(kListedFiles, files.size()));
    changed = fmt::format("{} file(s) changed and not committed: {}{}", files.size(), joined(shown, ", "),
                          files.size() > kListedFiles ? ", ..." : "");
  }
  return fmt::format("{}; last commits: {}", changed, commits.empty() ? "none" : joined(commits, " | "));
}

std::string changes_for_loop(const std::string& folder, int64_t since) {
  std::vector<std::string> entries;
  diff_entries(git_or_empty(folder, {"diff", "HEAD", "--unified=0", "--no-color"}), entries);
  const std::string untracked = git_or_empty(folder, {"ls-files", "--others", "--exclude-standard"});
  size_t listed = 0;
  for (std::string_view line : text::lines_of(untracked)) {
    if (text::trim(line).empty()) continue;
    if (listed++ == kNewFiles) break;
    entries.push_back(fmt::format("- {} (new):\n{}", line, new_file_opening(folder, line)));
  }
  std::vector<std::string> commit_lines;
  for (const auto& c : git_watch::read_commits(folder, since)) {
    if (commit_lines.size() == kCommitLines) break;
    std::string body;
    if (!c.body.empty()) {
      std::string flat = c.body;
      std::replace(flat.begin(), flat.end(), '\n', ' ');
      body = fmt::format(" ({})", text::first_chars(flat, kBodyChars));
    }
    std::vector<std::string> files(c.files.begin(), c.files.begin() + std::min(kCommitFiles, c.files.size()));
    commit_lines.push_back(
        fmt::format("- {}{}; files: {}", text::first_chars(c.subject, kSubjectChars), body, joined(files, ", ")));
  }
  std::string changes = "nothing";
  if (!entries.empty()) {
    std::vector<std::string> shown(entries.begin(), entries.begin() + std::min(kEntries, entries.size()));
    changes = fmt::format("{} file(s)\n{}", entries.size(), joined(shown, "\n"));
  }
  const std::string commits = commit_lines.empty() ? "none" : std::string("\n").append(joined(commit_lines, "\n"));
  const std::string all =
      fmt::format("CHANGED AND NOT COMMITTED: {}\nCOMMITS SINCE THE DAY BEFORE THE LOOP: {}", changes, commits);
  // The cap keeps every commit line: only the changes part is cut.
  constexpr std::string_view kCommitsMark = "\nCOMMITS SINCE";
  const size_t at = all.find(kCommitsMark);
  const std::string_view before = std::string_view(all).substr(0, at);
  if (text::char_count(before) <= kChangesChars) return all;
  return text::first_chars(before, kChangesChars) + "\n(more changes not shown)\nCOMMITS SINCE" +
         all.substr(at + kCommitsMark.size());
}

}  // namespace coding

namespace dream {

std::vector<std::string_view> changed_lines(std::string_view diff) {
  std::vector<std::string_view> out;
  for (std::string_view line : text::lines_of(diff)) {
    // The last line keeps a carriage return that no line feed follows.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && (line[0] == '+' || line[0] == '-') && !line.starts_with("+++") && !line.starts_with("---"))
      out.push_back(line);
  }
  return out;
}

}  // namespace dream
