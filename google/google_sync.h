#pragma once
// The Google mirror's driver: full and quick passes over Gmail, Calendar,
// Contacts and Drive, their status records, the status and prompt line the
// rest of the app reads, and disconnecting with or without forgetting.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/timeref.h"
#include "google/google_auth.h"
#include "relay/conversations.h"
#include "storage/google/google.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace google_sync {

// Set while a full or quick pass runs.
extern std::atomic<bool> SYNCING;
// True while Gmail is read through the Google connection; the capture
// side leaves Gmail pages to the mirror then.
using conversations::GMAIL_IS_SOURCE;

// Holds SYNCING for one pass and releases it however the pass ends.
class SyncingGuard {
 public:
  SyncingGuard();
  ~SyncingGuard();
  SyncingGuard(const SyncingGuard&) = delete;
  SyncingGuard& operator=(const SyncingGuard&) = delete;
  // False when another pass held the flag (this guard then holds nothing).
  bool taken() const { return taken_; }
  // Releases early (the quick pass clears the flag before its last steps).
  void release();

 private:
  bool taken_ = false;
};

// Raised by a disconnect; a pass writes to the store only while the
// generation it began under is still the current one.
uint64_t generation();
bool pass_still_current();

// ---- Steps ----
// RFC 3339 text to epoch ms; none when it does not read.
using timeref::parse_rfc3339;
// "%Y-%m-%dT%H:%M:%SZ" in UTC; empty when out of range.
std::string utc_stamp(int64_t ms);
std::optional<std::pair<int64_t, bool>> event_time(const nlohmann::json& when);
std::optional<storage::google::GcalEvent> parse_event(std::string_view calendar_id, const nlohmann::json& event);
std::string attendee_line(const nlohmann::json& attendee);
Result<std::string> sync_calendar(const storage::Storage& db);
Result<std::string> sync_drive(const storage::Storage& db);
Result<std::string> sync_contacts(const storage::Storage& db);

// ---- Driver ----
using Step = std::function<Result<std::string>()>;
std::vector<std::string> sync_all(shell::App& app);
void quick_pass(shell::App& app);
void run_step(const storage::Storage& db, std::vector<std::string>& lines, std::string_view app_key, bool granted,
              const Step& step);
void record_status(const storage::Storage& db, std::string_view app_key, std::optional<std::string> ok,
                   std::optional<std::string> error);
void retire_gone_briefs(shell::App& app, const storage::Storage& db);
// The driver thread's body: 20 s, then a cycle every 120 s.
void sync_loop(shell::App& app);
// Whether a cycle runs a quick pass: a full pass ended less than 600 whole
// seconds ago.
bool quick_cycle(std::optional<int64_t> last_full_mono_ns, int64_t now_mono_ns);

// ---- Status and commands ----
nlohmann::ordered_json status_of(const storage::Storage& db);
std::string prompt_line(const storage::Storage& db);
void forget_vectors(const vector_store::VectorStore& vectors, const std::vector<int64_t>& event_ids);
// Answers null; forgets the mirror when `forget`.
void disconnect_google(shell::App& app, const storage::Storage& db, bool forget);
Result<std::string> connect_google(shell::App& app, const storage::Storage& db);

// Removes " ( ) < > from both ends of a word holding a meeting link.
std::string_view trim_link(std::string_view word);

}  // namespace google_sync
