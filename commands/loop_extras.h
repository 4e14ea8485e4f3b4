#pragma once
// Loop commands outside the loop list: the progress records and their
// "not yet" answer, and the onboarding tour's sample loop.
#include "commands/registry.h"
#include "core/json.h"

namespace storage {
struct TaskProgress;
}

namespace commands {

// The page form of a progress record, its sixteen fields in order.
jsonx::ordered_json progress_json(const storage::TaskProgress& p);

void register_loop_extras(Registry& r);

}  // namespace commands
