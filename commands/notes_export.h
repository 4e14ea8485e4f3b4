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
#include <vector>

#include <nlohmann/json.hpp>

#include "core/export_policy.h"
#include "core/result.h"
#include "storage/loops/loops.h"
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
// ~/Downloads), made when missing; refused when something other than a
// folder (a link too) has its name.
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
void reveal(const std::filesystem::path& path, bool select);
void set_revealer_for_tests(Revealer revealer);
// Gives up the clipboard offer (the owner serves it until then, or until
// another program takes the clipboard).
void release_clipboard_for_tests();

// Of the text's first n lines (blank ones count), those not blank, trimmed.
std::vector<std::string> leading_lines(std::string_view text, size_t n);

// The plain record of today (episodes, loops closed and asked, calls, open
// loops, mail wanting attention), every free text under the policy. Never
// fails: an empty day still gives its first line.
std::string day_note(const storage::Storage& store, export_::ExportPolicy policy);

// "&", "<" and ">" as entities, in that order; quotes stay.
std::string html_escape(std::string_view text);
// "**" pairs as <b>, then "*" pairs as <i>; an unpaired marker stays.
std::string inline_html(std::string_view text);
// The note as HTML blocks: the title as h1, then one block per body line
// (headings, list items, empty lines, plain lines).
std::string note_html(std::string_view title, std::string_view body);
// Writes the note as "{title}.html" in the notes folder; a second note of
// the same title gets " (2)" and so on, nothing is replaced. An error
// "could not write the note: {reason}" leaves no file behind.
Result<void> write_to_notes(std::string_view title, std::string_view body);
// Whether the admin's "apple_notes" switch lets notes be written; the
// refusal otherwise.
Result<void> notes_allowed(const storage::Storage& store);

}  // namespace notes_export
