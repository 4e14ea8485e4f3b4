#include "storage/placeholders_procedures.h"

#include <sqlite3.h>

#include "storage/sql.h"

namespace storage::held {

namespace {
constexpr const char* kRefusal =
    "learned procedures: what Nimbo learned about how you work from this cannot be forgotten yet -- nothing was "
    "changed";
}

// placeholder: refuses when anything learned belongs to the selection.
Result<ProcedureMatches> forget_procedure_matches(sqlite3* conn, const ProcedureSelector& selector) {
  const bool person = selector.kind == ProcedureSelector::Kind::person;
  auto st = sql::prepare(conn, person ? "SELECT (SELECT COUNT(*) FROM procedures WHERE person_id = ?1) + "
                                        "(SELECT COUNT(*) FROM procedure_evidence WHERE person_id = ?1)"
                                      : "SELECT COUNT(*) FROM procedure_evidence "
                                        "WHERE source_kind = 'episode' AND source_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, selector.id);
  if (st->step() != SQLITE_ROW) return fail(st->error());
  if (st->int64(0) > 0) return fail(kRefusal);
  return ProcedureMatches{};
}

// placeholder: only the empty match list can be carried out.
Result<void> delete_procedure_evidence_item(sqlite3*, const ProcedureMatches& matches, int64_t) {
  if (matches.procedures.empty() && matches.evidence.empty()) return {};
  return fail(kRefusal);
}

}  // namespace storage::held
