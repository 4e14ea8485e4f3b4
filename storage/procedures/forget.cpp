// What forgetting a person or a stretch of activity removes from the
// playbook: the items learned only from it, and its evidence behind others.
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "storage/procedures/procedures.h"
#include "storage/sql.h"

namespace storage::held {
namespace {

// The two conditions of each selector: on the procedure row (p) and on an
// evidence row (x). Fixed texts; the selected id is always bound as ?1.
struct Conditions {
  const char* procedure;
  const char* evidence;
};

Conditions conditions_for(ProcedureSelector::Kind kind) {
  switch (kind) {
    case ProcedureSelector::Kind::person: return {"p.person_id = ?1", "x.person_id = ?1"};
    case ProcedureSelector::Kind::episode_source:
      return {"0", "x.source_kind = 'episode' AND x.source_id = ?1"};
  }
  return {"0", "0"};
}

}  // namespace

Result<ProcedureMatches> forget_procedure_matches(sqlite3* conn, const ProcedureSelector& selector) {
  const Conditions c = conditions_for(selector.kind);
  ProcedureMatches out;
  const std::string whole = std::string("SELECT p.id, p.kind, p.title FROM procedures p WHERE (") + c.procedure +
                            ") OR (p.origin = 'learned' AND p.confidence <> 'user_confirmed' AND EXISTS (SELECT 1 "
                            "FROM procedure_evidence x WHERE x.procedure_id = p.id AND (" +
                            c.evidence +
                            ")) AND NOT EXISTS (SELECT 1 FROM procedure_evidence x WHERE x.procedure_id = p.id AND "
                            "NOT COALESCE((" +
                            c.evidence + "), 0))) ORDER BY p.title";
  {
    auto st = sql::prepare(conn, whole);
    if (!st) return fail(st.error());
    st->bind(1, selector.id);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      MatchedProcedure m{r.text(0), r.text(1), r.text(2)};
      if (r.ok) out.procedures.push_back(std::move(m));
    }
    if (rc != SQLITE_DONE) return fail(st->error());
  }
  std::set<std::string> whole_ids;
  for (const auto& p : out.procedures) whole_ids.insert(p.id);
  {
    auto st = sql::prepare(conn, std::string("SELECT x.id, x.procedure_id, x.excerpt FROM procedure_evidence x WHERE ") +
                                     c.evidence + " ORDER BY x.seen_at DESC, x.id DESC");
    if (!st) return fail(st.error());
    st->bind(1, selector.id);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      MatchedEvidence e{r.integer(0), r.text(1), r.text(2)};
      if (r.ok && !whole_ids.contains(e.procedure_id)) out.evidence.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) return fail(st->error());
  }
  return out;
}

Result<void> delete_procedure_evidence_item(sqlite3* conn, const ProcedureMatches& matches, int64_t now_ms) {
  for (const auto& p : matches.procedures) TRY(delete_procedure_counted(conn, p.id));
  std::vector<std::string> touched;
  for (const auto& e : matches.evidence) {
    const std::string id = std::to_string(e.id);
    TRY(expect_manifest_rows(conn, "DELETE FROM procedure_evidence WHERE id = ?1", {id}, 1, "procedure evidence"));
    if (std::find(touched.begin(), touched.end(), e.procedure_id) == touched.end()) touched.push_back(e.procedure_id);
  }
  for (const auto& id : touched) procedural::recount(conn, id, now_ms);
  return {};
}

}  // namespace storage::held
