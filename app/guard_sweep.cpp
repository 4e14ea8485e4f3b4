#include "app/guard_sweep.h"

#include <algorithm>
#include <exception>

#include "commands/forget.h"
#include "core/app.h"
#include "core/guard.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace guard {

namespace {
constexpr const char* kMark = "never_read_sweep_v3";
}

SweepResult sweep_sensitive_events_in(const storage::Storage& db, const vector_store::VectorStore* vectors,
                                      const ForgetEpisode& forget) {
  SweepResult r;
  if (db.get_bool_setting(kMark, false)) return r;
  r.ran = true;

  std::vector<int64_t> ids = storage::select_events(db, [](const storage::Event& e) {
    return crypto_wallet_app(e.app_name).has_value() || sensitive_kind(e.window_title, e.content);
  });
  bool complete = true;
  if (!ids.empty()) {
    // Events a loop or mail item still names cannot be deleted: their text
    // is emptied instead, so nothing flagged stays readable.
    std::vector<int64_t> named = storage::events_still_named(db, ids);
    std::vector<int64_t> rest;
    std::sort(named.begin(), named.end());
    for (int64_t id : ids)
      if (!std::binary_search(named.begin(), named.end(), id)) rest.push_back(id);
    const uint64_t deleted = storage::delete_events_by_ids(db, rest);
    uint64_t blanked = 0;
    try {
      blanked = storage::blank_events(db, named);
    } catch (const std::exception& e) {
      vlog::info("guard", "never-read sweep could not empty named captures: {}", e.what());
    }
    r.captures = deleted + blanked;
    complete = deleted == rest.size() && blanked == named.size();
    if (vectors) vectors->delete_ids(ids);
  }

  for (const auto& [id, text] : storage::episode_texts(db)) {
    if (!sensitive_episode_text(text)) continue;
    if (forget(id)) {
      ++r.episodes;
    } else {
      complete = false;
    }
  }

  r.complete = complete;
  if (complete) db.set_bool_setting(kMark, true);
  vlog::info("guard", "never-read sweep (banking, crypto, documents): {} capture(s) and {} episode(s) removed",
             r.captures, r.episodes);
  if (!complete) vlog::info("guard", "never-read sweep left some items in place; it runs again on the next pass");
  return r;
}

void sweep_sensitive_events(shell::App& app) {
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return;
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  sweep_sensitive_events_in(*db, vectors.get(), [&](std::string_view id) -> Result<void> {
    if (auto r = commands::forget_item(app, *db, "episode", id); !r) return Unexpected(r.error());
    return {};
  });
}

}  // namespace guard
