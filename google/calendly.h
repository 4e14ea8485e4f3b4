#pragma once
// Calendly: the login in the keyring, its requests, the browser sign-in
// through the maker's web site, the sync pass that mirrors bookings, and
// the status the pages show.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/oauth.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace calendly {

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;
  std::string client_id;
  std::string user_uri;
  std::string email;
  std::string name;
};

inline constexpr std::string_view kLostLogin = "Calendly needs connecting again. Your meetings are still here.";

std::string to_json(const Tokens& t);
std::optional<Tokens> from_json(std::string_view text);
std::optional<Tokens> load();
Result<void> save(const Tokens& t);

// A read of the Calendly API. The bearer token goes only to the API's own
// origin; any other address is refused unsent.
Result<nlohmann::json> get_json(const std::string& url, const std::string& access_token);
Result<nlohmann::json> post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs);
bool check_available(const std::string& url);
std::string plain(std::string_view error);
// Whether the address has the API base's scheme, host and port.
bool same_origin_as_api(std::string_view url);

// ---- Connect and disconnect ----
std::string reply_page(std::string_view title, std::string_view message);
// (code, client_id, redirect_uri).
Result<google_auth::Fields> wait_for_reply(google_auth::Listener listener, std::string_view expected_state);
Result<Tokens> connect_flow();
Result<std::string> connect_calendly(shell::App& app);
void bring_forward(shell::App& app);
void disconnect(shell::App& app);

// ---- Sync ----
extern std::atomic<bool> SYNCING;
std::string utc_stamp(int64_t ms);
Result<int64_t> sync(shell::App& app);
// The sync thread: 30 s, then a pass every 900 s while connected.
void start(shell::App& app);

// ---- Status ----
nlohmann::ordered_json status(const storage::Storage& db);

}  // namespace calendly
