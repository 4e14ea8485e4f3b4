#pragma once
// Bringing clips in: the videos among dropped or chosen paths are copied
// into a folder of their own under the clips folder, recorded as seen by
// the clips watch, and summed up in short.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "writing/edits_clips.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace edits {

// Bring-ins under way; the clips watch does not look while it is above 0.
extern std::atomic<unsigned> BRINGING_IN;

inline constexpr const char* kNoVideo =
    "No video was found in what you dropped. Drop the clips themselves, or the folder that holds them.";
inline constexpr const char* kTooManyVideos =
    "That holds more videos than one video's clips. Drop the folder for one video.";
inline constexpr const char* kNoFolderName = "Nimbo could not make a folder for those clips.";
inline constexpr const char* kDiskFull =
    "There is not enough room on this computer for those clips. Free some space, then drop them again.";
inline constexpr size_t kMostVideos = 300;

// How a copy reaches the files; tests put a full disk behind it. Each step
// answers 0 or the errno of its failure.
struct FileLayer {
  // Copies `from` into `part`, which it creates (no leftover, no link
  // followed).
  std::function<int(const fs::path& from, const fs::path& part)> copy;
  // Renames `part` to `to`, never over an existing file (EEXIST then).
  std::function<int(const fs::path& part, const fs::path& to)> rename;
  // The disk under `dir`: bytes free to us and its whole size; nothing when
  // it cannot be asked (the copy itself then reports a full disk).
  struct Disk {
    uint64_t free = 0;
    uint64_t size = 0;
  };
  std::function<std::optional<Disk>(const fs::path& dir)> disk;
};
FileLayer real_files();

// The body of edits_bring_in: emits "edits-bringing-in" with the number of
// videos before it copies.
Result<FolderSummary> bring_in(shell::App& app, const storage::Storage& db, const std::vector<std::string>& paths,
                               const std::optional<std::string>& agent, const FileLayer& files);
Result<FolderSummary> bring_in(shell::App& app, const storage::Storage& db, const std::vector<std::string>& paths,
                               const std::optional<std::string>& agent);

// Records the folder (or, for "", every loose clip) as seen by the clips
// watch and the agent, when given, as the one for clips.
void mark_brought_in(const storage::Storage& db, const std::string& folder, const std::optional<std::string>& agent);

}  // namespace edits
