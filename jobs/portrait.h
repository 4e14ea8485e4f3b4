#pragma once
// The job that refreshes the portrait.
#include "core/result.h"
#include "memory/portrait/portrait.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace jobs {

// Runs the pass now, logs its counts and each dropped operation, marks the
// profile stale when traits were added, revised or retired, and tells the
// windows "portrait-changed". The pass's error is returned unchanged.
Result<portrait::RefreshSummary> refresh_portrait(const storage::Storage& store, shell::App* app);

}  // namespace jobs
