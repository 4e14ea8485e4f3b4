// The job that refreshes the portrait.
#include "jobs/portrait.h"

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "storage/storage.h"

namespace jobs {

Result<portrait::RefreshSummary> refresh_portrait(const storage::Storage& store, shell::App* app) {
  const int64_t now = vclock::get().now_ms();
  auto summary = TRY(portrait::refresh(store, now));
  vlog::info("portrait", "{} project(s); traits +{} added, {} kept, {} revised, {} retired, {} dropped",
             summary.projects, summary.added, summary.kept, summary.revised, summary.retired, summary.dropped.size());
  // A dropped operation quotes what the model wrote about the user.
  for (const auto& d : summary.dropped) vlog::info("portrait", "  dropped: {}", vlog::content(d));
  if (summary.added + summary.revised + summary.retired > 0) store.set_string_setting("profile_generated_at", "0");
  if (app) (void)app->emit("portrait-changed", nullptr);
  return summary;
}

}  // namespace jobs
