// Services of neighbouring stores (usage marks, training examples) in the
// form the loop store calls them.
#include "core/hash.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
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

}  // namespace storage
