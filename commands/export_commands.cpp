// The export commands: meeting notes as files or on the clipboard, and the
// day's journal entry.
#include "commands/export_commands.h"

#include <fmt/format.h>

#include "commands/notes_export.h"
#include "commands/journal.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/export_policy.h"
#include "core/log.h"
#include "core/quoted.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace commands {

Result<std::string> export_to_apple_notes_inner(const storage::Storage& store) {
  TRY(notes_export::notes_allowed(store));
  const auto policy = export_::read_policy(store.get_string_setting("export_policy"));
  const std::string title =
      fmt::format("Journal, {}", storage::english_label(vclock::get().now_ms(), "%A %-d %B %Y"));
  const std::string record = notes_export::day_note(store, policy);
  std::string body;
  if (auto entry = write_journal_entry(record)) {
    body = std::move(*entry);
  } else {
    vlog::info("journal", "synthesis failed ({}); writing the raw record instead", text::quoted(entry.error()));
    body = record;
  }
  TRY(notes_export::write_to_notes(title, body));
  vlog::info("journal", "wrote {} to the Notes folder ({})", title, export_::policy_name(policy));
  return title;
}

void register_exports(Registry& r) {
  r.add(
      "export_all_meeting_notes", Exec::blocking,
      [](std::shared_ptr<storage::Storage> store) -> Result<nlohmann::ordered_json> {
        return notes_export::export_result_json(TRY(notes_export::export_all_meeting_notes_blocking(*store)));
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "export_meeting_note", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> store, std::string id) {
        return notes_export::export_meeting_note_blocking(*app, *store, id);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("id"));
  r.add(
      "copy_meeting_note_markdown", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> store, std::string id) {
        return notes_export::copy_meeting_note_markdown_blocking(*app, *store, id);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("id"));
  r.add(
      "export_to_apple_notes", Exec::blocking,
      [](std::shared_ptr<storage::Storage> store) -> Result<std::string> {
        try {
          return export_to_apple_notes_inner(*store);
        } catch (const std::exception& e) {
          return std::unexpected(fmt::format("export could not run: {}", e.what()));
        }
      },
      state_param<storage::Storage>("storage"));
}

}  // namespace commands
