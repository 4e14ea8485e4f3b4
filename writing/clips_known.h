#pragma once
// The clips watch's record of the clips it has already told about (setting
// "edits_clips_known"), shared by the watch, the bring-in and the agents'
// folder marks, with the one lock every read-change-write of it holds.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace clips_watch {

// Top-level folders and loose clips already seen; entries are only added.
struct Known {
  std::vector<std::string> folders;
  std::vector<std::string> loose;
};

// {"folders":[...],"loose":[...]}, keys in that order, no spaces.
std::string known_json(const Known& known);
// Both keys required, each an array of texts; anything else is no record.
std::optional<Known> read_known(std::string_view text);
std::optional<Known> load_known(const storage::Storage& db);
void save_known(const storage::Storage& db, const Known& known);

// Held around every read-change-write of the record.
extern std::mutex KNOWN_LOCK;

// One group of clips not yet seen: a top-level folder, or the loose clips
// (folder empty, their paths in names).
struct Set {
  std::string folder;
  std::vector<std::string> names;
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// Adds the group's folder, or its loose names, to the record, each once;
// true when the record changed.
bool add_to(Known& known, const Set& set);
// add_to on the stored record under KNOWN_LOCK, written back only when it
// changed; nothing while there is no record.
void remember(const storage::Storage& db, const Set& set);

}  // namespace clips_watch
