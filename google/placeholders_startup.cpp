#include "google/placeholders_startup.h"

namespace google_auth {
// placeholder: no connection is stored.
std::optional<Connection> load(const storage::Storage&) { return std::nullopt; }
}  // namespace google_auth

namespace google_sync {
// placeholder: every app off; the loop ends at once.
bool app_enabled(const google_auth::Connection&, std::string_view) { return false; }
void sync_loop(shell::App&) {}
}  // namespace google_sync

namespace calendly {
// placeholder: no sync thread.
void start(shell::App&) {}
}  // namespace calendly
