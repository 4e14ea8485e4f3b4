#pragma once
// Signing a connector in: OAuth discovery from the server's hints and
// metadata, dynamic registration, the authorization-code flow with PKCE
// (S256) in the user's browser back to a one-shot listener on 127.0.0.1,
// and refreshing the token later.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/records.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/http.h"

namespace connectors {

struct Endpoints {
  std::string authorization;
  std::string token;
  std::optional<std::string> registration;
  std::string scope;
};

// The parts of an absolute address (host as written, IPv6 in brackets);
// nothing when it does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
};
std::optional<UrlParts> parse_url(std::string_view url);

// 32 random bytes in base64url without padding (43 characters).
std::string random_token();
// x-www-form-urlencoded pairs in the given order; empty values left out.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs);
// The hints of a 401's www-authenticate header.
std::optional<std::string> resource_metadata_in(std::string_view header);
std::optional<std::string> scope_in(std::string_view header);
// The decoded value of the first query pair with this key.
std::optional<std::string> query_value(std::string_view url, std::string_view key);
// `path` resolved against `base`; empty when it does not resolve.
std::string join_url(std::string_view base, std::string_view path);
// The body of a 2xx JSON answer to a GET; nothing otherwise.
std::optional<jsonx::json> get_json(http::Client& client, const std::string& url);

// A listener on 127.0.0.1 (port 0: one the system picks); closed by
// wait_for_code. -1 when it cannot be made.
int listen_loopback(uint16_t port);
uint16_t listener_port(int fd);
// Waits up to 300 s for the browser to come back with a code and the
// expected state; answers every request with a small page. Closes `fd`.
// The deadline follows the process clock's monotonic time.
Result<std::string> wait_for_code(int fd, const std::string& state);

// One POST of a token form; only access, refresh and expires_at filled.
Result<Secrets> token_request(http::Client& client, const std::string& token_endpoint, const std::string& form_text);
// An access token usable now (refreshed when due or forced); nothing when
// there is none.
std::optional<std::string> fresh_token(std::string_view id, bool force);
// Whether the server's protected-resource metadata names an authorization
// server.
bool needs_sign_in(http::Client& client, const std::string& url);
// The whole sign-in; the caller stores the secrets. `open` starts the
// browser on the authorization address.
Result<Secrets> sign_in(http::Client& client, const Connector& c, std::string_view header,
                        const std::function<Result<void>(const std::string&)>& open);

// Whether an address discovered from the server at `connector_url` may be
// used: https, or plain http on this machine when the connector itself is
// on this machine.
bool usable_address(std::string_view url, std::string_view connector_url);

}  // namespace connectors
