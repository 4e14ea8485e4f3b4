#include "commands/forget.h"

#include <utility>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/profile.h"
#include "memory/vector_store.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace commands {

std::vector<std::string> own_names(const storage::Storage& db) {
  auto names = storage::get_self_identities(db);
  if (std::string first = text::trim(notch::user_first_name(db)); !first.empty()) names.push_back(std::move(first));
  return names;
}

Result<storage::ForgetManifest> forget_item(shell::App& app, const storage::Storage& db, std::string_view kind,
                                            std::string_view id) {
  // A meeting's cards go with it: their ids are read while they exist.
  std::vector<std::string> cards;
  if (kind == "meeting") cards = storage::helper_card_ids_for(db, id);
  auto manifest = TRY(storage::forget(db, kind, id, true, own_names(db), vclock::get().now_ms()));

  // The index may not be open yet early in start-up; the forget stands.
  if (auto vectors = app.registry().try_state<vector_store::VectorStore>()) {
    std::vector<std::pair<std::string, std::string>> entries;
    // A person's entry carries the reader's notes about them.
    if (kind == "person") entries.emplace_back("person", id);
    if (kind == "meeting") {
      entries.emplace_back("meeting", id);
      for (auto& card : cards) entries.emplace_back("card", std::move(card));
    }
    for (const auto& [entry_kind, entry_id] : entries)
      if (auto r = vectors->delete_questions(entry_kind, entry_id); !r)
        vlog::info("forget", "could not remove index entry {} {}: {}", entry_kind, entry_id, r.error());
  }

  storage::mark_usage(db, "forget");
  db.set_string_setting("profile_generated_at", "0");
  profile::queue_refresh(app);
  (void)app.emit_ordered("memory-forgot", {{"kind", kind}, {"id", id}, {"title", manifest.title}});
  (void)app.emit("tasks-changed");
  return manifest;
}

}  // namespace commands
