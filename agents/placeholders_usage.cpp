#include "agents/placeholders_usage.h"

#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "storage/storage.h"

namespace git_watch {

// placeholder: the hand-added folders only.
std::vector<std::string> watched_repos(const storage::Storage& db) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  const std::string listed = db.get_string_setting("git_watch_repos").value_or("");
  size_t start = 0;
  while (start <= listed.size()) {
    size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    std::string line = text::trim(std::string_view(listed).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    fs::path folder(line);
    std::error_code ec;
    if (!fs::exists(folder / ".git", ec)) continue;
    bool seen = false;
    for (const auto& f : folders) seen = seen || f == folder;
    if (!seen) folders.push_back(std::move(folder));
  }
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(text::sanitize_utf8(f.string()));
  return out;
}

}  // namespace git_watch
