// Services of neighbouring stores (usage marks, training examples, people)
// in the form the loop store calls them. The people lookups are stand-ins
// until the people store arrives.
#include "core/hash.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

int64_t record_training_example(const Storage& store, const TrainingExample& ex) {
  int64_t now = now_ms();
  std::string split = "train";
  if (ex.label_source != "model_audit") {
    std::string keyed = ex.kind;
    keyed.push_back('\x1F');
    keyed += ex.task_id ? *ex.task_id : ex.input_json;
    split = vhash::fnv1a64(keyed) % 100 < 20 ? "eval" : "train";
  }
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO training_examples (kind, app_name, conversation_id, task_id, input_json, "
                         "model_output, model_id, prompt_version, trace_json, label_json, label_source, provenance, "
                         "created_at, split) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!st) abort_call("failed to record training example", st.error());
  st->bind(1, ex.kind);
  bind_opt(*st, 2, ex.app_name);
  bind_opt(*st, 3, ex.conversation_id);
  bind_opt(*st, 4, ex.task_id);
  st->bind(5, ex.input_json);
  bind_opt(*st, 6, ex.model_output);
  bind_opt(*st, 7, ex.model_id);
  bind_opt(*st, 8, ex.prompt_version);
  bind_opt(*st, 9, ex.trace_json);
  st->bind(10, ex.label_json);
  st->bind(11, ex.label_source);
  bind_opt(*st, 12, ex.provenance);
  st->bind(13, now);
  st->bind(14, split);
  if (auto r = st->run(); !r) abort_call("failed to record training example", r.error());
  return sqlite3_last_insert_rowid(guard.conn());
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
