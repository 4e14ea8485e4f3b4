#pragma once
// The privacy guard and observation commands: switching observation on and
// off, looking away and pausing, keeping apps out of capture, and what the
// redaction pass and the guard kept away.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "storage/events/events.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace capture {
class CaptureEngine;
}
namespace vector_store {
struct VectorStore;
}
namespace guard {
struct Effects;
}

namespace commands {

class Registry;

// The newest captured event of another app than ours, when it is at most
// half an hour old.
std::optional<storage::Event> latest_outside_event(const storage::Storage& db, int64_t now);

// One app of the fixed table of messaging, work and browser apps.
struct KnownApp {
  std::string name;
  bool excluded = false;
  bool browser = false;
};

// The installed apps of the fixed table, messaging and work apps first,
// then browsers, each in table order; `excluded` against the excluded list,
// ignoring ASCII case.
std::vector<KnownApp> known_apps_body(const storage::Storage& db);
jsonx::ordered_json known_apps_json(const std::vector<KnownApp>& apps);

void set_observation_state_body(shell::App& app, const storage::Storage& db, capture::CaptureEngine& capture,
                                bool on);
void set_app_excluded_body(const storage::Storage& db, const std::string& app_name, bool excluded);
jsonx::ordered_json get_capture_sources_body(const storage::Storage& db);
jsonx::ordered_json protected_report_body(const storage::Storage& db, std::optional<int64_t> days);
void record_screen_view_body(const storage::Storage& db, std::string_view screen);
// Purges the events past the retention age from the store and the vector
// index, stamps "last_purge_ts" and returns how many went.
int64_t purge_events_now_body(const storage::Storage& db, const vector_store::VectorStore& vectors);
// An AnswerSource record, or null.
jsonx::ordered_json screen_now_body(const storage::Storage& db);

// The guard's changes go to the windows and, when there is one, to the
// database.
guard::Effects guard_effects(shell::App& app, const storage::Storage* db);

// blind_now, pause_observation, get_guard_state, the observation switches,
// set_app_excluded, get_capture_sources, known_apps, protected_report,
// purge_events_now, source_suggestions, record_screen_view and screen_now.
void register_privacy(Registry& r);

}  // namespace commands
