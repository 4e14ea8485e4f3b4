// The watched repositories and their commits: the editor's recently opened
// folders and the hand-added ones, and git's log of one repository.
#include "agents/git_watch.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "agents/coding.h"
#include "core/bounded_read.h"
#include "core/lines.h"
#include "core/text.h"
#include "storage/storage.h"

namespace git_watch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileScheme = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder a file:// address names; none when the entry is dropped.
std::optional<std::string> decoded_folder(std::string_view address) {
  std::string_view rest = address.substr(kFileScheme.size());
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // A "%" with fewer than two bytes after it stays as it is.
    if (rest[i] != '%' || rest.size() - i < 3) {
      out.push_back(rest[i]);
      continue;
    }
    const std::string_view two = rest.substr(i + 1, 2);
    if (!text::is_valid_utf8(two)) return std::nullopt;
    const int hi = hex_value(two[0]), lo = hex_value(two[1]);
    if (hi < 0 || lo < 0) {
      out.push_back('%');
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (out.empty() || !text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Depth first; an object's members in ascending name order (the plain JSON
// value keeps them so), each name looked at before its value. False when
// the document nests deeper than 128 levels.
bool walk(const nlohmann::json& v, std::vector<std::string>& out, size_t depth = 0) {
  constexpr size_t kMaxDepth = 128;
  auto take = [&](const std::string& s) {
    if (!s.starts_with(kFileScheme)) return;
    if (auto folder = decoded_folder(s)) out.push_back(std::move(*folder));
  };
  if (v.is_string()) {
    take(v.get_ref<const std::string&>());
    return true;
  }
  if ((v.is_array() || v.is_object()) && depth >= kMaxDepth) return false;
  if (v.is_array()) {
    for (const auto& e : v)
      if (!walk(e, out, depth + 1)) return false;
  } else if (v.is_object()) {
    for (const auto& [name, value] : v.items()) {
      take(name);
      if (!walk(value, out, depth + 1)) return false;
    }
  }
  return true;
}

// Path components, empty and "." ones left out, so "/a//b/" equals "/a/b".
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

void add_folder(std::vector<fs::path>& list, std::vector<std::vector<fs::path>>& seen, fs::path folder) {
  std::error_code ec;
  // A .git folder, or the .git file of a linked worktree.
  if (!fs::exists(folder / ".git", ec)) return;
  auto parts = components(folder);
  for (const auto& s : seen)
    if (s == parts) return;
  seen.push_back(std::move(parts));
  list.push_back(std::move(folder));
}

std::string utc_stamp(int64_t seconds) {
  std::tm tm{};
  const time_t t = static_cast<time_t>(seconds);
  char buf[32];
  if (static_cast<int64_t>(t) != seconds || !gmtime_r(&t, &tm) ||
      strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
    return "1970-01-01T00:00:00Z";
  return buf;
}

// Carriage returns and line feeds off both ends.
std::string_view trim_newlines(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The editor's state file runs to tens of megabytes in heavy use.
constexpr size_t kMostStateBytes = size_t{256} << 20;

}  // namespace

std::optional<fs::path> editor_state_file() {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    config = x;
  } else if (const char* h = std::getenv("HOME"); h && h[0]) {
    config = fs::path(h) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "Code" / "User" / "globalStorage" / "storage.json";
}

std::vector<std::string> folders_in_state(std::string_view state_text) {
  // The plain reader: the file can be tens of megabytes, and the checking
  // reader's callbacks cost several times the parse. Depth is checked by
  // the walk.
  const auto doc = nlohmann::json::parse(state_text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> out;
  if (doc.is_discarded() || !walk(doc, out)) return {};
  return out;
}

std::vector<fs::path> repo_paths(const storage::Storage& db) {
  std::vector<fs::path> list;
  std::vector<std::vector<fs::path>> seen;
  if (auto state = editor_state_file()) {
    // The editor writes this file; a pipe or an endless file there is passed over.
    if (auto text = bounded_read::whole(*state, kMostStateBytes))
      for (auto& folder : folders_in_state(*text)) add_folder(list, seen, fs::path(folder));
  }
  const std::string listed = db.get_string_setting("git_watch_repos").value_or("");
  for (std::string_view line : text::lines_of(listed)) {
    std::string folder = text::trim(line);
    if (!folder.empty()) add_folder(list, seen, fs::path(folder));
  }
  return list;
}

std::vector<std::string> watched_repos(const storage::Storage& db) {
  std::vector<std::string> out;
  for (const auto& p : repo_paths(db)) out.push_back(text::sanitize_utf8(p.string()));
  return out;
}

std::vector<Commit> read_commits(const fs::path& repo, int64_t since) {
  const coding::Repo folder = coding::folder_repo(repo.string());
  auto log = coding::git(folder, {"log", "--no-merges", "--since=" + utc_stamp(since),
                                  "--format=%H%x1f%ct%x1f%s%x1f%b%x1e"});
  if (!log) return {};
  std::vector<Commit> out;
  std::string_view all = *log;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\x1e', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view piece = trim_newlines(all.substr(start, end - start));
    start = end + 1;
    // At most four fields: a body holding 0x1F keeps it.
    std::string_view fields[4];
    size_t n = 0, at = 0;
    while (n < 3) {
      const size_t sep = piece.find('\x1f', at);
      if (sep == std::string_view::npos) break;
      fields[n++] = piece.substr(at, sep - at);
      at = sep + 1;
    }
    fields[n++] = piece.substr(at);
    Commit c;
    c.hash = text::trim(fields[0]);
    // A commit's message can hold the separators and so forge a record:
    // only a whole commit id goes on to git.
    if (!coding::hex_commit(c.hash) || n < 2) continue;
    auto time = text::parse_i64(text::trim(fields[1]));
    if (!time) continue;
    // Kept within what still counts in milliseconds.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000;
    c.time = std::clamp(*time, -kMaxSeconds, kMaxSeconds);
    if (n > 2) c.subject = text::trim(fields[2]);
    if (n > 3) c.body = text::trim(fields[3]);
    out.push_back(std::move(c));
  }
  for (auto& c : out) {
    auto tree =
        coding::git_full(folder, {"diff-tree", "--no-commit-id", "--name-only", "-r", "--end-of-options", c.hash});
    if (!tree) continue;
    const std::string changed = text::sanitize_utf8(tree->out);
    for (std::string_view line : text::lines_of(changed)) {
      std::string file = text::trim(line);
      if (!file.empty()) c.files.push_back(std::move(file));
    }
  }
  return {std::make_move_iterator(out.rbegin()), std::make_move_iterator(out.rend())};
}

}  // namespace git_watch
