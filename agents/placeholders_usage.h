#pragma once
// Git watching services the settings commands call, until git watching
// arrives.
#include <string>
#include <vector>

namespace storage {
class Storage;
}

namespace git_watch {
// placeholder: only the folders added by hand (setting git_watch_repos, one
// per line, trimmed) that hold a .git entry, each once; the editor's recent
// folders are not read yet.
std::vector<std::string> watched_repos(const storage::Storage& db);
}  // namespace git_watch
