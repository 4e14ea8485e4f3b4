#pragma once
// Composite answers the Settings and Meetings pages read: the X reading
// summary and the meeting-notes export result. Each writer puts the keys
// in their fixed order, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace commands {

struct XSummary {
  int64_t posts = 0;
  int64_t bookmarked = 0;
  int64_t liked = 0;
  int64_t mine = 0;
  int64_t authors = 0;
  std::vector<std::pair<std::string, int64_t>> by_surface;
  std::optional<std::string> my_handle;
  std::optional<std::string> collecting;
  std::optional<int64_t> last_read_at;
  std::vector<std::pair<std::string, int64_t>> by_platform;
  std::optional<std::string> linkedin_handle;
};

jsonx::ordered_json x_summary_json(const XSummary& s);

// What export_all_meeting_notes did: notes found, written (kept at 0),
// skipped, and the folder they went to.
struct NotesExportResult {
  uint64_t count = 0;
  uint64_t written = 0;
  uint64_t skipped = 0;
  std::string folder;
};

jsonx::ordered_json notes_export_result_json(const NotesExportResult& r);

}  // namespace commands
