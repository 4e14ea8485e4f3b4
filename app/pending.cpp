#include "app/pending.h"

namespace shell::pending {

// placeholder: the job system; no worker, no jobs queued.
void start_job_worker(App&) {}
void queue_build_episodes(App&) {}
void queue_reconcile_world(App&) {}
void revive_parked_jobs(App&) {}

// placeholder: capture; no dump.
void ax_debug_dump(App&, const std::string&) {}

}  // namespace shell::pending
