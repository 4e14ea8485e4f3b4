#pragma once
// The Google sign-in: the token record in the keyring with its in-memory
// copy, the desktop OAuth client the user or packager supplies, the token
// and revocation requests, and the browser connect flow with its loopback
// wait.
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

namespace google_auth {

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;
  std::string scope;
  std::string email;
};

// Compact JSON with the keys in record order; the strict reader refuses
// duplicate keys and missing members (other keys are ignored).
std::string to_json(const Tokens& t);
std::optional<Tokens> from_json(std::string_view text);

// The desktop OAuth client: the setting "google_client_id" and the keyring
// item "google_client_secret", else the values the build was configured
// with; none when either is empty after trimming.
std::optional<std::pair<std::string, std::string>> client(const storage::Storage& db);
// Stores the user's own client (the secret in the keyring only).
Result<void> set_client(const storage::Storage& db, std::string_view id, std::string_view secret);

std::optional<Tokens> load();
std::optional<Tokens> load_or_cached();
bool connected();
Result<void> save(const Tokens& tokens);
// Empties the in-memory copy (disconnect).
void forget_cached();

// A form POST to a Google OAuth endpoint; the parsed reply or a sentence.
// Google's reply read as outside JSON is (nesting beyond 128 levels refused),
// or why it could not be read, in the plain parser's words.
Result<nlohmann::json> read_reply(std::string_view body);
Result<nlohmann::json> post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs);
// A usable access token, refreshed when 60 s or less are left (or forced).
Result<std::string> refresh(const storage::Storage& db, bool force);
// Revokes, deletes the keyring item, empties the in-memory copy. Never fails.
void disconnect();

// ---- Connect flow ----
std::string consent_url(std::string_view client_id, std::string_view redirect_uri, std::string_view challenge,
                        std::string_view state, std::optional<std::string_view> login_hint);
// (code, scope from the redirect).
Result<std::pair<std::string, std::string>> wait_for_code(Listener listener, std::string_view expected_state);
Result<Tokens> exchange(std::string_view client_id, std::string_view client_secret, std::string_view code,
                        std::string_view redirect_uri, std::string_view verifier, std::string_view redirect_scope);
std::string not_connected_page(std::string_view message);
std::string connected_page();

}  // namespace google_auth

namespace google_sync {
// Whether the granted scopes cover the app ("gmail", "calendar",
// "contacts", "drive", "tasks").
bool app_enabled(const google_auth::Tokens& tokens, std::string_view app);
// The browser sign-in; the saved tokens.
Result<google_auth::Tokens> run_connect(const storage::Storage& db);
}  // namespace google_sync
