#pragma once
// Which open loops are software work, and the day's hand-off file of them
// for a coding assistant, in the user's Downloads folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace dev_export {

// Asks the model which of the loops not judged yet (at most 120, newest
// first) are software work and stores every verdict; the (id, description)
// of those judged to be, in the candidates' order. A failed call stores
// nothing, so the loops are asked about again next pass.
std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage& db);

// The XDG download folder, or none when the user has none set.
std::optional<std::filesystem::path> downloads_folder();

// The day's hand-off file after a loop was added to it.
struct LoopFile {
  std::filesystem::path path;
  size_t count = 0;  // the loops it holds
  std::string text;  // all of it, as written
};

// Adds the loop to "nimbo-tasks-{key}.md" in `folder` (once per loop). The
// file is replaced whole, never written through a link; one that is there
// but is a link, not a regular file, unreadable, read-only, past 4 MiB or
// not text is refused ("could not write {path}: {why}") and left as it was.
Result<LoopFile> add_one_in(const storage::Storage& db, std::string_view id, std::string_view key,
                            std::string_view date_label, const std::optional<std::filesystem::path>& folder);
// The same in the Downloads folder.
Result<LoopFile> add_one(const storage::Storage& db, std::string_view id, std::string_view key,
                         std::string_view date_label);

}  // namespace dev_export
