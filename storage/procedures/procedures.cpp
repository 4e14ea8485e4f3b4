// The procedures store's reads.
#include "storage/procedures/procedures.h"

namespace storage {

std::vector<procedural::Procedure> active_procedures(const Storage&) { return {}; }

}  // namespace storage
