// The Google sign-in record, its refresh and revocation, and the browser
// connect flow.
#include "google/google_auth.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "platform/url_opener.h"
#include "storage/storage.h"

#ifndef QUILLET_GOOGLE_CLIENT_ID
#define QUILLET_GOOGLE_CLIENT_ID ""
#endif
#ifndef QUILLET_GOOGLE_CLIENT_SECRET
#define QUILLET_GOOGLE_CLIENT_SECRET ""
#endif

namespace google_auth {
namespace {

constexpr std::string_view kAccount = "google_connector";
constexpr std::string_view kSecretAccount = "google_client_secret";
constexpr std::string_view kNotConnected = "Google apps aren't connected.";

std::mutex g_cache_mutex;
std::optional<Tokens> g_cache;
// Held while the stored sign-in is replaced, removed, or a refresh's outcome
// is written, so a refresh that was in flight when the user connected again
// or disconnected sees it.
std::mutex g_signin_mutex;

void put_cache(const Tokens& t) {
  std::lock_guard lock(g_cache_mutex);
  g_cache = t;
}
std::optional<Tokens> cached() {
  std::lock_guard lock(g_cache_mutex);
  return g_cache;
}

int64_t now_ms() { return vclock::get().now_ms(); }

// expires_in as milliseconds; an hour when missing, not an integer or too
// large to count.
int64_t expires_in_ms(const nlohmann::json& reply) {
  auto it = reply.find("expires_in");
  if (it == reply.end() || !it->is_number_integer()) return 3'600'000;
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return 3'600'000;
  int64_t s = it->get<int64_t>();
  if (s > std::numeric_limits<int64_t>::max() / 1000 || s < std::numeric_limits<int64_t>::min() / 1000)
    return 3'600'000;
  return s * 1000;
}

std::string reason(int status) {
  std::string t = http::status_text(status);
  if (t == std::to_string(status)) t += " <unknown status code>";
  return t;
}

std::string page(std::string_view heading, std::string_view paragraph) {
  return fmt::format(
      "<!doctype html><meta charset=utf-8><title>Quillet</title><body style=\"font:16px "
      "-apple-system,sans-serif;display:grid;place-items:center;height:90vh;background:#faf8f5;color:#1f1a17\">"
      "<div style=\"text-align:center\"><h2 style=\"margin:0 0 8px\">{}</h2><p style=\"margin:0;color:#6b625b\">{}</p>"
      "</div>",
      heading, paragraph);
}

const std::string_view kScopes[] = {"openid",
                                    "email",
                                    "profile",
                                    "gmail.readonly",
                                    "gmail.compose",
                                    "calendar.calendarlist.readonly",
                                    "calendar.events",
                                    "contacts.readonly",
                                    "contacts.other.readonly",
                                    "drive.readonly",
                                    "drive.file"};

}  // namespace

std::string to_json(const Tokens& t) {
  nlohmann::ordered_json j;
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token;
  j["expires_at"] = t.expires_at;
  j["scope"] = t.scope;
  j["email"] = t.email;
  return jsonx::dump(j);
}

std::optional<Tokens> from_json(std::string_view text) {
  auto parsed = jsonx::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  for (const char* k : {"access_token", "refresh_token", "scope", "email"})
    if (!j.contains(k) || !j[k].is_string()) return std::nullopt;
  if (!j.contains("expires_at") || !j["expires_at"].is_number_integer()) return std::nullopt;
  if (j["expires_at"].is_number_unsigned() &&
      j["expires_at"].get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  Tokens t;
  t.access_token = j["access_token"].get<std::string>();
  t.refresh_token = j["refresh_token"].get<std::string>();
  t.expires_at = j["expires_at"].get<int64_t>();
  t.scope = j["scope"].get<std::string>();
  t.email = j["email"].get<std::string>();
  return t;
}

std::optional<std::pair<std::string, std::string>> client(const storage::Storage& db) {
  std::string id = text::trim(db.get_string_setting("google_client_id").value_or(""));
  std::string secret = text::trim(keychain::get_item(kSecretAccount).value_or(""));
  if (id.empty()) id = text::trim(QUILLET_GOOGLE_CLIENT_ID);
  if (secret.empty()) secret = text::trim(QUILLET_GOOGLE_CLIENT_SECRET);
  if (id.empty() || secret.empty()) return std::nullopt;
  return std::make_pair(std::move(id), std::move(secret));
}

namespace {

// A Google desktop client's id is "{digits}-{letters}.apps.googleusercontent.com";
// its secret one word of printable ASCII.
constexpr std::string_view kClientSuffix = ".apps.googleusercontent.com";

bool client_id_shape(std::string_view id) {
  if (id.size() <= kClientSuffix.size() || id.size() > 200 || !id.ends_with(kClientSuffix)) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

bool client_secret_shape(std::string_view secret) {
  return secret.size() >= 8 && secret.size() <= 200 &&
         std::all_of(secret.begin(), secret.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

Result<void> set_client(const storage::Storage& db, std::string_view id, std::string_view secret) {
  const std::string i = text::trim(id);
  const std::string s = text::trim(secret);
  if (i.empty() && s.empty()) return fail("Enter your Google client's id and secret first.");
  if (i.empty()) return fail("Enter the client id too.");
  if (s.empty()) return fail("Enter the client secret too.");
  if (!client_id_shape(i))
    return fail("That isn't a Google client id: it is one word ending in {}.", kClientSuffix.substr(1));
  if (!client_secret_shape(s)) return fail("That isn't a Google client secret: it is one word of letters, digits and signs.");
  TRY(keychain::set_item(kSecretAccount, s));
  db.set_string_setting("google_client_id", i);
  return {};
}

std::optional<Tokens> load() {
  auto text = keychain::get_item(kAccount);
  if (!text) return std::nullopt;
  auto t = from_json(*text);
  if (!t) return std::nullopt;
  put_cache(*t);
  return t;
}

std::optional<Tokens> load_or_cached() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (auto t = load()) return t;
    if (attempt < 3) google_sync::sleep_ms(300);
  }
  if (auto c = cached()) {
    vlog::print("google", "the Keychain did not answer; using the sign-in read earlier in this session");
    return c;
  }
  return std::nullopt;
}

bool connected() {
  auto t = load();
  if (!t) t = cached();
  return t && !t->refresh_token.empty();
}

namespace {
Result<void> save_held(const Tokens& tokens) {
  put_cache(tokens);
  return keychain::set_item(kAccount, to_json(tokens));
}

// Whether the sign-in a refresh used is still the stored one; a caller holds
// g_signin_mutex.
bool still_stored(const Tokens& used) {
  auto now = load();
  if (!now) now = cached();
  return now && now->refresh_token == used.refresh_token;
}
}  // namespace

Result<void> save(const Tokens& tokens) {
  std::lock_guard lock(g_signin_mutex);
  return save_held(tokens);
}

void forget_cached() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.reset();
}

Result<nlohmann::json> read_reply(std::string_view body) {
  if (auto parsed = jsonx::parse_one(body)) return std::move(*parsed);
  // The plain parser words what is wrong with text that is not JSON; text it
  // reads was refused for its depth.
  try {
    [[maybe_unused]] const nlohmann::json plain = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail("Google sent something unreadable: {}", e.what());
  }
  return fail("Google sent something unreadable: nested too deep");
}

namespace {

// A refused form POST: the sentence, and the OAuth error code of the reply
// ("invalid_grant" and the like; empty when the reply named none).
struct Refusal {
  std::string sentence;
  std::string code;
};

std::expected<nlohmann::json, Refusal> post_form_coded(const std::string& url,
                                                       const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [k, v] : pairs) {
    if (!body.empty()) body += '&';
    body += k + "=" + google_sync::url_encode(v);
  }
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  req.body = std::move(body);
  req.timeout = std::chrono::seconds(30);
  auto resp = http::send(std::move(req));
  if (!resp) return std::unexpected(Refusal{fmt::format("couldn't reach Google: {}", resp.error().message), ""});
  auto read = read_reply(resp->body);
  if (!read) return std::unexpected(Refusal{read.error(), ""});
  nlohmann::json reply = std::move(*read);
  if (resp->status >= 200 && resp->status <= 299) return reply;
  const auto text_of = [&reply](const char* key) -> std::optional<std::string> {
    if (!reply.is_object() || !reply.contains(key)) return std::nullopt;
    const auto& v = reply[key];
    return v.is_string() ? v.get<std::string>() : std::string("unknown error");
  };
  const auto code = reply.is_object() && reply.contains("error") && reply["error"].is_string()
                        ? reply["error"].get<std::string>()
                        : std::string();
  std::string detail = text_of("error_description").value_or(text_of("error").value_or("unknown error"));
  return std::unexpected(Refusal{fmt::format("Google said {}: {}", reason(resp->status), detail), code});
}

}  // namespace

Result<nlohmann::json> post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto reply = post_form_coded(url, pairs);
  if (!reply) return fail("{}", reply.error().sentence);
  return std::move(*reply);
}

Result<std::string> refresh(const storage::Storage& db, bool force) {
  auto tokens = load_or_cached();
  if (!tokens) return fail("{}", kNotConnected);
  if (!force && !tokens->access_token.empty() && tokens->expires_at - now_ms() > 60'000) return tokens->access_token;
  auto c = client(db);
  if (!c) return fail("Google can't be reached from this version of Quillet. Update the app and try again.");
  auto reply = post_form_coded(endpoints::get().google_oauth + "/token", {{"grant_type", "refresh_token"},
                                                                          {"refresh_token", tokens->refresh_token},
                                                                          {"client_id", c->first},
                                                                          {"client_secret", c->second}});
  // A sign-in replaced or removed while this refresh was on its way is not
  // this refresh's to mark as ended or to write back over.
  std::unique_lock lock(g_signin_mutex);
  const bool current = still_stored(*tokens);
  if (!reply) {
    // Told by the reply's error code: Google words the sentence from its
    // description ("Token has been expired or revoked."), which never names
    // the code.
    if (current && reply.error().code == "invalid_grant") {
      try {
        db.set_string_setting("google_trouble",
                              "Google access was removed or expired. Connect again in Settings \u203a Connections.");
      } catch (const std::exception&) {
      }
    }
    return fail("{}", reply.error().sentence);
  }
  Tokens next = *tokens;
  const auto& r = *reply;
  next.access_token = r.is_object() && r.contains("access_token") && r["access_token"].is_string()
                          ? r["access_token"].get<std::string>()
                          : std::string();
  next.expires_at = now_ms() + (r.is_object() ? expires_in_ms(r) : 3'600'000);
  if (r.is_object() && r.contains("scope") && r["scope"].is_string()) next.scope = r["scope"].get<std::string>();
  if (!current) {
    // Disconnected meanwhile: the access is not the user's to use any more.
    if (!cached()) return fail("{}", kNotConnected);
    return next.access_token;
  }
  TRY(save_held(next));
  try {
    db.set_string_setting("google_trouble", "");
  } catch (const std::exception&) {
  }
  return next.access_token;
}

void disconnect() {
  if (auto t = load()) {
    (void)post_form(endpoints::get().google_oauth + "/revoke",
                    {{"token", t->refresh_token.empty() ? t->access_token : t->refresh_token}});
  }
  {
    std::lock_guard lock(g_signin_mutex);
    (void)keychain::delete_item(kAccount);
    forget_cached();
  }
  vlog::print("google", "disconnected");
}

std::string consent_url(std::string_view client_id, std::string_view redirect_uri, std::string_view challenge,
                        std::string_view state, std::optional<std::string_view> login_hint) {
  const std::string prefix = endpoints::get().google_scope_prefix;
  std::string scopes;
  for (size_t i = 0; i < std::size(kScopes); ++i) {
    if (i) scopes += ' ';
    scopes += (i < 3 ? std::string() : prefix) + std::string(kScopes[i]);
  }
  std::string url = fmt::format(
      "{}/o/oauth2/v2/auth?response_type=code&client_id={}&redirect_uri={}&scope={}&code_challenge={}"
      "&code_challenge_method=S256&state={}&access_type=offline&prompt=consent&include_granted_scopes=true",
      endpoints::get().google_accounts, google_sync::url_encode(client_id), google_sync::url_encode(redirect_uri),
      google_sync::url_encode(scopes), challenge, state);
  if (login_hint && !login_hint->empty()) url += "&login_hint=" + google_sync::url_encode(*login_hint);
  return url;
}

std::string not_connected_page(std::string_view message) {
  std::string escaped;
  for (char c : message) escaped += c == '<' ? std::string("&lt;") : std::string(1, c);
  return page("Not connected", escaped);
}

std::string connected_page() { return page("Google apps connected", "You can close this tab and go back to Quillet."); }

Result<std::pair<std::string, std::string>> wait_for_code(Listener listener, std::string_view expected_state) {
  const std::string expected(expected_state);
  auto handler = [&expected](int fd, std::string_view target) -> std::optional<Result<Fields>> {
    size_t q = target.find('?');
    if (q == std::string_view::npos) {
      (void)::send(fd, kNotFoundAnswer.data(), kNotFoundAnswer.size(), MSG_NOSIGNAL);
      return std::nullopt;
    }
    auto pairs = query_pairs(target.substr(q + 1));
    auto code = query_value(pairs, "code");
    auto state = query_value(pairs, "state");
    auto scope = query_value(pairs, "scope");
    auto error = query_value(pairs, "error");
    // Every reply with a query ends the wait: only one that carries our
    // state hands over a code, and any other says at once that the sign-in
    // did not finish rather than holding Connect down for five minutes.
    if (error && !error->empty()) {
      std::string msg = *error == "access_denied" ? "You chose not to connect. Nothing was shared." : "Google said no.";
      send_html(fd, not_connected_page(msg));
      return Result<Fields>(fail("{}", msg));
    }
    if (state && same_secret(*state, expected) && code && !code->empty()) {
      send_html(fd, connected_page());
      return Result<Fields>(Fields{*code, scope.value_or("")});
    }
    send_html(fd, not_connected_page("That reply wasn't the one Quillet asked for. Try again from the app."));
    return Result<Fields>(fail("the reply from Google didn't match this request"));
  };
  auto got = wait_loop(std::move(listener),
                       {"Google didn't answer within five minutes. Try connecting again.",
                        "the reply from Google couldn't be read: "},
                       handler);
  if (!got) return fail("{}", got.error());
  return std::make_pair((*got)[0], (*got)[1]);
}

Result<Tokens> exchange(std::string_view client_id, std::string_view client_secret, std::string_view code,
                        std::string_view redirect_uri, std::string_view verifier, std::string_view redirect_scope) {
  auto reply = post_form(endpoints::get().google_oauth + "/token", {{"grant_type", "authorization_code"},
                                                                    {"code", std::string(code)},
                                                                    {"client_id", std::string(client_id)},
                                                                    {"client_secret", std::string(client_secret)},
                                                                    {"redirect_uri", std::string(redirect_uri)},
                                                                    {"code_verifier", std::string(verifier)}});
  if (!reply) return fail("{}", reply.error());
  const auto& r = *reply;
  auto str = [&r](const char* key) -> std::optional<std::string> {
    if (r.is_object() && r.contains(key) && r[key].is_string()) return r[key].get<std::string>();
    return std::nullopt;
  };
  Tokens t;
  t.refresh_token = str("refresh_token").value_or("");
  if (t.refresh_token.empty())
    return fail(
        "Google didn't hand over lasting access. Disconnect Quillet in your Google account's security settings, then "
        "connect again.");
  auto scope = str("scope");
  t.scope = scope && !scope->empty() ? *scope : std::string(redirect_scope);
  t.access_token = str("access_token").value_or("");
  t.expires_at = now_ms() + (r.is_object() ? expires_in_ms(r) : 3'600'000);
  // The ID token is only read for the address shown; it is not trusted for
  // anything else.
  std::string id_token = str("id_token").value_or("");
  size_t dot = id_token.find('.');
  if (dot != std::string::npos) {
    size_t dot2 = id_token.find('.', dot + 1);
    std::string_view seg = std::string_view(id_token).substr(
        dot + 1, dot2 == std::string::npos ? std::string_view::npos : dot2 - dot - 1);
    if (auto bytes = b64url_decode(seg)) {
      if (auto payload = jsonx::parse_one(*bytes))
        if (auto email = jsonx::string_member(*payload, "email")) t.email = *email;
    }
  }
  return t;
}

}  // namespace google_auth

namespace google_sync {

bool app_enabled(const google_auth::Tokens& tokens, std::string_view app) {
  for (const auto& entry : text::split_white(tokens.scope)) {
    std::string_view part = entry;
    if (size_t slash = part.rfind('/'); slash != std::string_view::npos) part = part.substr(slash + 1);
    std::string_view mapped;
    for (std::string_view name : {"gmail", "calendar", "contacts", "drive", "tasks"})
      if (part.starts_with(name)) mapped = name;
    if (!mapped.empty() && mapped == app) return true;
  }
  return false;
}

Result<google_auth::Tokens> run_connect(const storage::Storage& db) {
  auto c = google_auth::client(db);
  if (!c) return fail("Google can't be connected in this version of Quillet. Update the app and try again.");
  auto listener = google_auth::Listener::bind_loopback();
  if (!listener && listener.error().port_unread) return fail("{}", listener.error().text);
  if (!listener) {
    vlog::info("google", "loopback bind failed: {}", listener.error().text);
    return fail("Quillet couldn't open the Google sign-in. Try again.");
  }
  const std::string redirect = fmt::format("http://127.0.0.1:{}", listener->port());
  auto [verifier, challenge] = google_auth::pkce();
  const std::string state = google_auth::random_state();
  std::optional<std::string> hint = db.get_string_setting("proxy_session_email");
  if (hint && hint->empty()) hint.reset();
  // g++ 12 reports the hint as maybe unread before set once inlined; it is
  // read only where it holds a value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::string url = google_auth::consent_url(c->first, redirect, challenge, state,
                                             hint ? std::optional<std::string_view>(*hint) : std::nullopt);
#pragma GCC diagnostic pop
  if (auto opened = url_opener::open(url); !opened) return fail("could not open your browser: {}", opened.error());
  auto code = google_auth::wait_for_code(std::move(*listener), state);
  if (!code) return fail("{}", code.error());
  auto tokens = google_auth::exchange(c->first, c->second, code->first, redirect, verifier, code->second);
  if (!tokens) return fail("{}", tokens.error());
  TRY(google_auth::save(*tokens));
  vlog::info("google", "connected {} ({} scopes)", tokens->email, text::split_white(tokens->scope).size());
  return *tokens;
}

}  // namespace google_sync
