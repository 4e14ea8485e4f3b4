#pragma once
// The loop record as the windows receive it.
#include <nlohmann/json.hpp>

#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace tasks {

// Every field of the record, in field order; absent values as null.
nlohmann::ordered_json task_json(const storage::Task& t);

}  // namespace tasks
