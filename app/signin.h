#pragma once
// Signing in to the maker's back end through the user's browser, and the
// once-per-start refresh of the saved session.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/oauth.h"
#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace signin {

// What the browser brings back: the token is never empty in a reply that
// was taken.
struct Reply {
  std::string token;
  std::string email;
  std::string name;
};

// The answer of sign_in_with_google.
struct SignedIn {
  std::string email;
  std::string name;
};
jsonx::ordered_json to_json(const SignedIn& s);

// Where the browser starts a sign-in (no trailing "/").
std::string auth_base();

// The return address for one sign-in: http://127.0.0.1:{port}/cb/{state}.
std::string return_address(uint16_t port, std::string_view state);

// Serves the listener until the browser comes back on /cb/{state}, then
// closes it. Other paths get "Refused." and the wait goes on; a peer from
// outside this machine ends it. Gives up after 300 s on the process clock.
Result<Reply> wait_for_callback(google_auth::Listener listener, std::string_view state);

// The reply carried by a request target's query ("token", "email", "name";
// a repeated key keeps its last value).
Reply reply_from_target(std::string_view target);

// The whole command: browser, wait, then store the session here or hand it
// to the account's own data folder and restart.
Result<SignedIn> sign_in_with_google(shell::App& app, std::shared_ptr<storage::Storage> db);

// Refreshes the saved session once (20 s limit): a new token is stored, a
// refusal (401, 403) signs out, anything else keeps the session.
void refresh(const storage::Storage& db);

}  // namespace signin
