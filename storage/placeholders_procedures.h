#pragma once
// Services of the procedures store that forgetting calls, until that store
// arrives.
#include <cstdint>

#include "core/result.h"
#include "storage/forget/forget.h"

struct sqlite3;

namespace storage::held {

// placeholder: the procedures learned only from the selected person or
// stretch of activity, and the evidence of other procedures taken from it.
// Until the procedures store lands it finds none, and refuses (so the whole
// forget is rolled back) when any procedure or evidence row belongs to the
// selection, rather than leave what was learned from it behind.
Result<ProcedureMatches> forget_procedure_matches(sqlite3* conn, const ProcedureSelector& selector);

// placeholder: deletes the matched procedures and evidence and recounts
// the procedures that lost evidence; nothing to do for no matches, and a
// refusal otherwise until the procedures store lands.
Result<void> delete_procedure_evidence_item(sqlite3* conn, const ProcedureMatches& matches, int64_t now_ms);

}  // namespace storage::held
