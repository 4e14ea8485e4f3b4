#pragma once
// Google and Calendly services the start-up calls, until that sync arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace google_auth {
// A stored Google connection.
struct Connection {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;
  std::string scope;
  std::string email;
};
// placeholder: the stored Google connection, or none.
std::optional<Connection> load(const storage::Storage& db);
}  // namespace google_auth

namespace google_sync {
// placeholder: whether a Google app ("gmail", "calendar", ...) is on.
bool app_enabled(const google_auth::Connection& connection, std::string_view app_name);
// placeholder: the Google sync thread's loop.
void sync_loop(shell::App& app);
}  // namespace google_sync

namespace calendly {
// placeholder: starts the Calendly sync thread.
void start(shell::App& app);
}  // namespace calendly
