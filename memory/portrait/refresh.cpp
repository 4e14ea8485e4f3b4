// The daily portrait pass, the check that decides when it is due, and the
// reader of the stored snapshot.
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "memory/portrait/portrait.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"

namespace portrait {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr const char* kJob = "refresh_portrait";

}  // namespace

Result<RefreshSummary> refresh(const storage::Storage& store, int64_t now) {
  RefreshSummary summary;
  Measurement m = measure(store, now);
  if (m.active_days < 5) return summary;

  const Catalogue cat = catalogue(std::move(m.episodes));
  const std::string grouping = TRY(openai::require_reasoning_backend(kGroupingSystem, cat.text, "json", "portrait"));
  const auto projects = measure_projects(cat, parse_projects_reply(cat, grouping), m.active_days);
  summary.projects = projects.size();

  const Material mat = material(store, m.measured, projects, now);
  const std::string ops = TRY(openai::require_reasoning_backend(kTraitsSystem, mat.text, "json", "portrait"));
  apply_traits(store, ops, mat, now, summary);

  // Invalid UTF-8 is written replaced, so the snapshot is never lost.
  const Snapshot snap{now, std::move(m.measured), projects};
  store.set_string_setting("portrait_snapshot", jsonx::dump(snapshot_json(snap)));
  store.set_string_setting("portrait_reasoned_at", std::to_string(now));
  return summary;
}

std::optional<Snapshot> snapshot(const storage::Storage& store) {
  return read_snapshot(store.get_string_setting("portrait_snapshot").value_or(""));
}

void queue_refresh(const storage::Storage& store) {
  const auto payload = nlohmann::json::object();
  if (!storage::has_queued_job(store, kJob, storage::job_payload_text(payload))) storage::enqueue_job(store, kJob, payload);
}

void refresh_if_due(const storage::Storage& store, int64_t now) {
  const int64_t last =
      storage::parse_setting_int(store.get_string_setting("portrait_reasoned_at").value_or("0")).value_or(0);
  const __int128 since = static_cast<__int128>(now) - last;
  if (since >= kDayMs) queue_refresh(store);
}

void refresh_if_due(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) refresh_if_due(*store, vclock::get().now_ms());
}

}  // namespace portrait
