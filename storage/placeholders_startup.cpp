#include "storage/placeholders_startup.h"
#include "storage/loops/loops.h"

namespace storage {

// placeholder: each does nothing and finds nothing until its store lands.
int64_t linkedin_header_sweep_once(const Storage&) { return 0; }

}  // namespace storage

