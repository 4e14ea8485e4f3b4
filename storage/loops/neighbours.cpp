// Services of neighbouring stores (commitment log, usage marks, people) in
// the form the loop store calls them. The people lookups are stand-ins
// until the people store arrives.
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

void log_commitment_event(sqlite3* conn, std::string_view kind, std::string_view task_id,
                                   std::optional<std::string_view> person_id, std::optional<std::string_view> detail) {
  (void)write_commitment_event(conn, kind, task_id, person_id, detail);
}

namespace {

// An existing person named by an alias of the app, else by display name;
// never creates one.
std::optional<std::string> lookup_person(sqlite3* conn, std::string_view app, std::string_view label) {
  std::string name = text::trim(label);
  if (name.empty()) return std::nullopt;
  if (auto st = sql::prepare(conn, "SELECT person_id FROM person_aliases WHERE app_name = ?1 AND raw_name = ?2 "
                                   "COLLATE NOCASE")) {
    st->bind(1, app);
    st->bind(2, name);
    if (st->step() == SQLITE_ROW)
      if (auto id = st->text(0)) return id;
  }
  return person_id_by_display_name(conn, name);
}

}  // namespace

// placeholder: replaced by the conversation store's thread-person lookup,
// which also creates people on first sight; until then only people already
// known by alias or display name are found.
std::optional<std::string> person_for_thread(sqlite3* conn, std::string_view app_name,
                                                      std::optional<std::string_view> contact,
                                                      std::optional<std::string_view> window_title) {
  if (contact && text::trim(*contact).size() >= 2) return lookup_person(conn, app_name, *contact);
  if (is_browser_app(app_name) || !window_title) return std::nullopt;
  if (auto st = sql::prepare(conn, "SELECT is_group FROM conversations WHERE app_name = ?1 AND title = ?2")) {
    st->bind(1, app_name);
    st->bind(2, *window_title);
    if (st->step() == SQLITE_ROW && !st->is_null(0) && st->int64(0) != 0) return std::nullopt;
  }
  return lookup_person(conn, app_name, *window_title);
}

}  // namespace storage
