#pragma once
// Meeting notes leaving the app: one Markdown file per call in the notes
// folder, or the same Markdown on the clipboard; the day record and the
// notes writer of the journal export.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/export_policy.h"
#include "core/result.h"
#include "storage/meetings/meetings.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace notes_export {

// The note with exactly this id among the newest 100000.
Result<storage::MeetingNote> find_note(const storage::Storage& store, std::string_view id);
// The note with something to export, summarising it first when it has a
// transcript but no summary; true when it was summarised just now.
Result<std::pair<storage::MeetingNote, bool>> ensure_notes(const storage::Storage& store, std::string_view id);
// "Quillet notes" in the download folder (XDG_DOWNLOAD_DIR, else
// ~/Downloads), made when missing.
Result<std::filesystem::path> notes_folder();
std::string meeting_markdown(const storage::MeetingNote& note);
// "{stamp} {name}.md" in the notes folder, replacing an earlier export.
Result<std::filesystem::path> write_meeting_file(const storage::MeetingNote& note);
// Tabs, line breaks, quotes, slashes, colons and backslashes as hyphens.
std::string file_safe(std::string_view text);

struct ExportAllResult {
  uint64_t count = 0;
  uint64_t written = 0;  // kept for the pages; nothing counts it
  uint64_t skipped = 0;
  std::string folder;
};
nlohmann::ordered_json export_result_json(const ExportAllResult& result);

// The command bodies, run on the blocking pool.
Result<std::string> export_meeting_note_blocking(shell::App& app, const storage::Storage& store, std::string_view id);
Result<ExportAllResult> export_all_meeting_notes_blocking(const storage::Storage& store);
Result<void> copy_meeting_note_markdown_blocking(shell::App& app, const storage::Storage& store, std::string_view id);

// Shows a file selected in the file manager (select) or opens a folder;
// never waits and ignores failure. Tests put a recorder in its place.
using Revealer = std::function<void(const std::filesystem::path& path, bool select)>;
void set_revealer_for_tests(Revealer revealer);
// Gives up the clipboard offer (the owner serves it until then, or until
// another program takes the clipboard).
void release_clipboard();

// The raw record of today, shaped by the export policy.
// placeholder: only the "Today is {}." line until the day record lands.
std::string day_note(const storage::Storage& store, export_::ExportPolicy policy);
// placeholder: fails with a sentence until the journal's notes writer lands.
Result<void> write_to_notes(std::string_view title, std::string_view body);

}  // namespace notes_export
