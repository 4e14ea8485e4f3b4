// Meeting notes as Markdown files and on the clipboard, and the journal's
// day record and notes writer.
#include "commands/notes_export.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "commands/meeting_summary.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/text.h"
#include "models/features.h"
#include "platform/child_process.h"
#include "platform/clipboard.h"
#include "platform/session_bus.h"
#include "platform/xdg.h"
#include "storage/notes/notes.h"

namespace notes_export {
namespace {

constexpr int64_t kAllNotes = 100000;
constexpr size_t kNameChars = 80;

bool blank(std::string_view s) { return text::trim(s).empty(); }
bool has_summary(const storage::MeetingNote& note) { return note.summary && !blank(*note.summary); }

// The file manager's ShowItems over the session bus, else the folder with
// xdg-open (the path as its one argument).
void reveal_on_desktop(const std::filesystem::path& path, bool select) {
  if (select) {
    GError* error = nullptr;
    GDBusConnection* bus = session_bus::connection(&error);
    if (bus) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (uri) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
            &error);
        g_free(uri);
        if (reply) {
          g_variant_unref(reply);
          g_object_unref(bus);
          return;
        }
      }
      g_object_unref(bus);
    }
    if (error) g_error_free(error);
  }
  (void)child_process::start("xdg-open", {(select ? path.parent_path() : path).string()});
}

std::mutex reveal_mu;
Revealer& revealer() {
  static auto* r = new Revealer(reveal_on_desktop);
  return *r;
}

// One owner for the program's life, so what was copied stays pasteable
// after the command has answered.
std::mutex clip_mu;
std::unique_ptr<clip::Clipboard>& clip_owner() {
  static auto* owner = new std::unique_ptr<clip::Clipboard>;
  return *owner;
}

// Dates are kept to years -262144..262143 (the end of 262143 at most): a
// start beyond them is a broken row, not a date to print.
constexpr int64_t kLastDateMs = 8'210'266'876'799'999;
std::string date_label(int64_t ms, const char* pattern) {
  if (ms > kLastDateMs || ms < -kLastDateMs - 62'167'219'200'000LL) return {};
  return storage::english_label(ms, pattern);
}

std::string stamp_of(int64_t started_at) {
  std::string stamp = date_label(started_at, "%Y-%m-%d %H.%M");
  return stamp.empty() ? "undated" : stamp;
}

std::string name_of(const storage::MeetingNote& note) {
  std::string joined;
  for (const auto& word : text::split_white(file_safe(note.display_title)))
    joined += (joined.empty() ? "" : " ") + word;
  std::string name = text::trim(text::first_chars(joined, kNameChars));
  return name.empty() ? "Meeting" : name;
}

// Writes over an earlier export of the same name; a link, a pipe or a file
// with another name put there is replaced, never written through.
Result<std::filesystem::path> write_in(const std::filesystem::path& folder, const storage::MeetingNote& note) {
  const auto path = folder / fmt::format("{} {}.md", stamp_of(note.started_at), name_of(note));
  if (auto written = file_replace::write_over(path, meeting_markdown(note), 0644); !written)
    return fail("Nimbo could not write the file: {}", written.error());
  return path;
}

}  // namespace

void reveal(const std::filesystem::path& path, bool select) {
  Revealer r;
  {
    std::lock_guard lock(reveal_mu);
    r = revealer();
  }
  if (r) r(path, select);
}

std::string file_safe(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '/' || c == ':' || c == '\\') c = '-';
  return out;
}

Result<storage::MeetingNote> find_note(const storage::Storage& store, std::string_view id) {
  for (auto& note : storage::list_meeting_notes(store, kAllNotes))
    if (note.id == id) return std::move(note);
  return fail("That meeting is gone.");
}

Result<std::pair<storage::MeetingNote, bool>> ensure_notes(const storage::Storage& store, std::string_view id) {
  auto note = TRY(find_note(store, id));
  if (has_summary(note)) return std::pair{std::move(note), false};
  if (!blank(note.transcript)) {
    TRY(commands::summarise_meeting_inner(store, id));
    return std::pair{TRY(find_note(store, id)), true};
  }
  if (!blank(note.my_notes)) return std::pair{std::move(note), false};
  return fail("There are no notes for this meeting yet, and nothing was heard to write them from.");
}

Result<std::filesystem::path> notes_folder() {
  std::filesystem::path base;
  if (auto downloads = autostart::user_dir("DOWNLOAD")) {
    base = *downloads;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("Nimbo could not find your home folder.");
    base = std::filesystem::path(home) / "Downloads";
  }
  const auto folder = base / "Quillet notes";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // Made here or already there, it must be a folder of its own: a link in
  // its place would send the notes wherever it points.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return fail("Nimbo could not make the folder: {}", std::strerror(errno));
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return fail("Nimbo could not make the folder: {}", std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    return fail("Nimbo could not make the folder: {} is there and is not a folder",
                text::sanitize_utf8(folder.string()));
  return folder;
}

std::string meeting_markdown(const storage::MeetingNote& note) {
  const std::string title = text::trim(note.display_title);
  std::vector<std::string> items;
  if (auto when = date_label(note.started_at, "%A %-d %B %Y, %-I:%M %p"); !when.empty())
    items.push_back(std::move(when));
  if (note.ended_at) {
    const __int128 minutes = (static_cast<__int128>(*note.ended_at) - note.started_at) / 60000;
    items.push_back(fmt::format("{} min", static_cast<int64_t>(std::max<__int128>(minutes, 1))));
  }
  items.push_back(note.service);
  if (note.meeting_code && !blank(*note.meeting_code)) items.push_back(*note.meeting_code);
  std::string header;
  for (const auto& item : items) header += (header.empty() ? "" : " \u00b7 ") + item;

  std::string out = fmt::format("# {}\n\n{}\n", title, header);
  if (!note.participants.empty()) {
    std::string names;
    for (const auto& name : note.participants) names += (names.empty() ? "" : ", ") + name;
    out += fmt::format("On the call: {}\n", names);
  }
  if (!blank(note.my_notes)) out += "\n## Your notes\n\n" + text::trim(note.my_notes) + "\n";
  if (has_summary(note)) {
    std::string s = text::trim(*note.summary);
    if (auto nl = s.find('\n'); nl != std::string::npos) {
      std::string_view first = std::string_view(s).substr(0, nl);
      while (first.starts_with('#')) first.remove_prefix(1);
      // The summariser often repeats the title as its own heading.
      if (text::ascii_iequal(text::trim(first), title)) s = text::trim(std::string_view(s).substr(nl + 1));
    }
    out += "\n## Notes\n\n" + s + "\n";
  }
  return out;
}

Result<std::filesystem::path> write_meeting_file(const storage::MeetingNote& note) {
  return write_in(TRY(notes_folder()), note);
}

nlohmann::ordered_json export_result_json(const ExportAllResult& r) {
  return {{"count", r.count}, {"written", r.written}, {"skipped", r.skipped}, {"folder", r.folder}};
}

Result<std::string> export_meeting_note_blocking(shell::App& app, const storage::Storage& store, std::string_view id) {
  auto [note, summarised] = TRY(ensure_notes(store, id));
  const auto path = TRY(write_meeting_file(note));
  reveal(path, true);
  if (summarised) (void)app.emit("meeting-notes-changed");
  return text::sanitize_utf8(path.string());
}

Result<ExportAllResult> export_all_meeting_notes_blocking(const storage::Storage& store) {
  const auto notes = storage::list_meeting_notes(store, kAllNotes);
  const auto folder = TRY(notes_folder());
  ExportAllResult result;
  for (const auto& note : notes) {
    if (has_summary(note) || !blank(note.my_notes)) {
      // A file that cannot be written is neither counted nor skipped.
      if (write_in(folder, note)) ++result.count;
    } else {
      ++result.skipped;
    }
  }
  result.folder = text::sanitize_utf8(folder.string());
  vlog::info("notes", "exported {} call(s) to {}, {} without notes", result.count, result.folder, result.skipped);
  reveal(folder, false);
  return result;
}

Result<void> copy_meeting_note_markdown_blocking(shell::App& app, const storage::Storage& store, std::string_view id) {
  auto [note, summarised] = TRY(ensure_notes(store, id));
  const std::string markdown = meeting_markdown(note);
  {
    std::lock_guard lock(clip_mu);
    auto& owner = clip_owner();
    if (!owner) {
      auto opened = clip::open_x11();
      if (!opened) return fail("Nimbo could not reach the clipboard: {}", opened.error());
      owner = std::move(*opened);
    }
    if (!owner->offer({{"UTF8_STRING", markdown}, {"text/plain;charset=utf-8", markdown}, {"text/plain", markdown}}))
      return fail("Nimbo could not reach the clipboard: {}", "the X server did not give us the clipboard");
  }
  if (summarised) (void)app.emit("meeting-notes-changed");
  return {};
}

void set_revealer_for_tests(Revealer r) {
  std::lock_guard lock(reveal_mu);
  revealer() = r ? std::move(r) : Revealer(reveal_on_desktop);
}

void release_clipboard_for_tests() {
  std::lock_guard lock(clip_mu);
  clip_owner().reset();
}

Result<void> notes_allowed(const storage::Storage& store) {
  if (!features::enabled(store, "apple_notes")) return fail("Saving to Notes is switched off for this account.");
  return {};
}

}  // namespace notes_export
