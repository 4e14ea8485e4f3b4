#pragma once
// Store operations the start-up and housekeeping call whose stores are not
// built yet. Each becomes a Storage method of the same name when its store
// lands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace shell {
class App;
}

namespace storage {

// placeholder: Storage::linkedin_header_sweep_once; posts deleted.
int64_t linkedin_header_sweep_once(const Storage& db);

}  // namespace storage

