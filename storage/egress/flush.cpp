// Writing the queued egress records to the log, and sweeping old rows.
#include "storage/egress/egress.h"

#include "storage/storage.h"

namespace egress {

void flush(const storage::Storage& db) {
  flush_with([&db](const Pending& p) { storage::insert_egress(db, p); }, [&db](int64_t cutoff) { storage::sweep_egress(db, cutoff); });
}

}  // namespace egress
