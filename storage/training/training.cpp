// Training examples: writing one with its split, the overview the windows
// show, and the two backfills (splits for old rows, examples from review
// signals).
#include "core/clock.h"
#include "core/hash.h"
#include "core/json.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/training/training.h"

namespace storage {

namespace {

nlohmann::ordered_json opt_json(const std::optional<std::string>& v) {
  return jsonx::or_null(v);
}

}  // namespace

std::string training_split(std::string_view kind, std::string_view label_source, std::string_view key) {
  if (label_source == "model_audit") return "train";
  std::string keyed(kind);
  keyed.push_back('\x1F');
  keyed += key;
  return vhash::fnv1a64(keyed) % 100 < 20 ? "eval" : "train";
}

namespace {

// Inserts the example with its split on the held connection; its row id.
Result<int64_t> insert_example(sqlite3* conn, const TrainingExample& ex, int64_t now) {
  const std::string split = training_split(ex.kind, ex.label_source, ex.task_id ? *ex.task_id : ex.input_json);
  auto st = sql::prepare(conn,
                         "INSERT INTO training_examples\n"
                         "             (kind, app_name, conversation_id, task_id, input_json, model_output,\n"
                         "              model_id, prompt_version, trace_json, label_json, label_source,\n"
                         "              provenance, created_at, split)\n"
                         "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!st) return fail(st.error());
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
  TRY(st->run());
  return sqlite3_last_insert_rowid(conn);
}

}  // namespace

int64_t record_training_example(const Storage& store, const TrainingExample& ex) {
  const int64_t now = vclock::get().now_ms();
  auto guard = db_lock::lock(store.db());
  auto id = insert_example(guard.conn(), ex, now);
  if (!id) unrecoverable("failed to record training example", id.error());
  return *id;
}

TrainingOverview training_overview(const Storage& store) {
  TrainingOverview o;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // Each list is read whole or left empty.
  auto each_row = [&](std::string_view text, auto&& read) {
    auto st = sql::prepare(conn, text);
    if (!st) return false;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      read(r);
    }
    return rc == SQLITE_DONE;
  };
  if (!each_row("SELECT kind, label_source, count(*) FROM training_examples GROUP BY kind, label_source",
                [&](RowReader& r) {
                  TrainingOverview::Count c{r.text(0), r.text(1), r.integer(2)};
                  if (r.ok) o.counts.push_back(std::move(c));
                }))
    o.counts.clear();
  for (const auto& c : o.counts) {
    if (c.label_source == "explicit" || c.label_source == "correction") o.human_rows += c.rows;
    if (c.label_source == "model_audit") o.distilled_rows += c.rows;
  }
  if (!each_row("SELECT kind,\n"
                "                    sum(CASE WHEN label_source = 'explicit'   THEN 1 ELSE 0 END),\n"
                "                    sum(CASE WHEN label_source = 'correction' THEN 1 ELSE 0 END),\n"
                "                    count(*)\n"
                "             FROM training_examples\n"
                "             WHERE split = 'eval' AND label_source IN ('explicit','correction')\n"
                "             GROUP BY kind",
                [&](RowReader& r) {
                  TrainingOverview::Accuracy a{r.text(0), r.integer(1), r.integer(2), r.integer(3)};
                  if (r.ok) o.accuracy.push_back(std::move(a));
                }))
    o.accuracy.clear();
  if (!each_row("SELECT kind, count(*), sum(reviewed) FROM review_signals GROUP BY kind", [&](RowReader& r) {
        TrainingOverview::Signals s{r.text(0), r.integer(1), r.integer(2)};
        if (r.ok) o.review_signals.push_back(std::move(s));
      }))
    o.review_signals.clear();
  if (!each_row("SELECT id, kind, label_source, app_name, provenance, created_at,\n"
                "                    substr(input_json, 1, 400), model_output, substr(label_json, 1, 400)\n"
                "             FROM training_examples ORDER BY id DESC LIMIT 50",
                [&](RowReader& r) {
                  TrainingOverview::Recent x;
                  x.id = r.integer(0);
                  x.kind = r.text(1);
                  x.label_source = r.text(2);
                  x.app_name = r.opt_text(3);
                  x.provenance = r.opt_text(4);
                  x.created_at = r.integer(5);
                  x.input_preview = r.text(6);
                  x.model_output = r.opt_text(7);
                  x.label_preview = r.text(8);
                  if (r.ok) o.recent.push_back(std::move(x));
                }))
    o.recent.clear();
  return o;
}

nlohmann::ordered_json training_overview_json(const TrainingOverview& o) {
  nlohmann::ordered_json out;
  out["counts"] = nlohmann::ordered_json::array();
  for (const auto& c : o.counts)
    out["counts"].push_back({{"kind", c.kind}, {"label_source", c.label_source}, {"rows", c.rows}});
  out["accuracy"] = nlohmann::ordered_json::array();
  for (const auto& a : o.accuracy)
    out["accuracy"].push_back({{"kind", a.kind}, {"right", a.right}, {"wrong", a.wrong}, {"eval_rows", a.eval_rows}});
  out["review_signals"] = nlohmann::ordered_json::array();
  for (const auto& s : o.review_signals)
    out["review_signals"].push_back({{"kind", s.kind}, {"total", s.total}, {"reviewed", s.reviewed}});
  out["recent"] = nlohmann::ordered_json::array();
  for (const auto& x : o.recent) {
    nlohmann::ordered_json r;
    r["id"] = x.id;
    r["kind"] = x.kind;
    r["label_source"] = x.label_source;
    r["app_name"] = opt_json(x.app_name);
    r["provenance"] = opt_json(x.provenance);
    r["created_at"] = x.created_at;
    r["input_preview"] = x.input_preview;
    r["model_output"] = opt_json(x.model_output);
    r["label_preview"] = x.label_preview;
    out["recent"].push_back(std::move(r));
  }
  out["human_rows"] = o.human_rows;
  out["distilled_rows"] = o.distilled_rows;
  return out;
}

int64_t backfill_training_splits(const Storage& store) {
  struct Row {
    int64_t id;
    std::string split;
  };
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<Row> rows;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, kind, label_source, coalesce(task_id, input_json)\n"
                           "             FROM training_examples WHERE split = ''");
    if (!st) return 0;
    while (st->step() == SQLITE_ROW) {
      RowReader r{*st};
      auto id = r.integer(0);
      auto kind = r.text(1);
      auto source = r.text(2);
      auto key = r.text(3);
      if (r.ok) rows.push_back({id, training_split(kind, source, key)});
    }
  }
  int64_t assigned = 0;
  for (const auto& row : rows)
    assigned += held::run_ignoring(conn, "UPDATE training_examples SET split = ?1 WHERE id = ?2", [&](sql::Stmt& st) {
      st.bind(1, row.split);
      st.bind(2, row.id);
    });
  return assigned;
}

int64_t backfill_training_from_review_signals(const Storage& store) {
  struct Signal {
    std::string id, kind, task_id, description;
    std::optional<std::string> evidence, app, reasoning;
  };
  const int64_t now = vclock::get().now_ms();
  // One hold: the check and the insert of each signal cannot be raced.
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<Signal> signals;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, kind, task_id, description, evidence, source_app_name, reasoning\n"
                           "             FROM review_signals WHERE kind IN ('undone_completion','dismissed_error')");
    if (!st) return 0;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      Signal s{r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5), r.opt_text(6)};
      if (r.ok) signals.push_back(std::move(s));
    }
    if (rc != SQLITE_DONE) return 0;
  }
  int64_t added = 0;
  for (const auto& s : signals) {
    const std::string provenance = "review_signal:" + s.id;
    auto seen = sql::prepare(conn, "SELECT count(*) FROM training_examples WHERE provenance = ?1");
    if (!seen) continue;
    seen->bind(1, provenance);
    if (seen->step() != SQLITE_ROW || seen->int64(0) >= 1) continue;
    const bool undone = s.kind == "undone_completion";
    TrainingExample ex;
    ex.kind = undone ? "resolution" : "extraction";
    ex.app_name = s.app;
    ex.task_id = s.task_id;
    nlohmann::ordered_json input;
    input["evidence"] = opt_json(s.evidence);
    input["reasoning"] = opt_json(s.reasoning);
    input["task"] = s.description;
    ex.input_json = jsonx::dump(input);
    ex.model_output = undone ? R"({"resolved":true})" : R"({"tasks":["<extracted>"]})";
    ex.label_json = undone ? R"({"resolved":false})" : R"({"tasks":[]})";
    ex.label_source = "correction";
    ex.provenance = provenance;
    // Split like every other example, so a loop's examples stay on one side.
    if (insert_example(conn, ex, now)) ++added;
  }
  return added;
}

}  // namespace storage
