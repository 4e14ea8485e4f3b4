// Signing in to the remote memory service in the browser (a client
// registered per sign-in, PKCE S256, a loopback redirect), and the bodies of
// the connect, copy-switch and disconnect commands.
#include <sys/socket.h>

#include <thread>

#include <fmt/format.h>

#include "connectors/supermemory.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/oauth.h"
#include "core/url_encode.h"
#include "platform/http.h"
#include "platform/url_opener.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/storage.h"

namespace supermemory {

std::atomic<uint64_t> LOGIN_GENERATION{0};

namespace {

using jsonx::json;

constexpr std::string_view kScope = "openid profile email offline_access";
// What a copy record holds after a change of account: no item's hash
// matches it, so every item is sent again.
constexpr std::string_view kUnconfirmed = "unconfirmed";

// 1000 times a whole `expires_in`, or one hour; negative ones stay negative
// (already expired) and the product saturates.
int64_t sign_in_lifetime_ms(const json& answer) {
  auto it = answer.is_object() ? answer.find("expires_in") : answer.end();
  if (!answer.is_object() || it == answer.end() || !it->is_number_integer()) return 3'600'000;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v > uint64_t(INT64_MAX / 1000) ? INT64_MAX : int64_t(v) * 1000;
  }
  int64_t v = it->get<int64_t>();
  if (v > INT64_MAX / 1000) return INT64_MAX;
  if (v < INT64_MIN / 1000) return INT64_MIN;
  return v * 1000;
}

int64_t add_saturating(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

}  // namespace

bool while_current(uint64_t generation, const std::function<void()>& write) {
  std::lock_guard hold(REFRESH_LOCK);
  if (LOGIN_GENERATION.load() != generation) return false;
  write();
  return true;
}

json registration(std::string_view redirect) {
  const std::string site = addresses().site;
  return {{"client_name", "Quillet"},
          {"client_uri", site},
          {"logo_uri", site + "/assets/img/logo-512.png"},
          {"redirect_uris", json::array({std::string(redirect)})},
          {"grant_types", json::array({"authorization_code", "refresh_token"})},
          {"response_types", json::array({"code"})},
          {"token_endpoint_auth_method", "none"},
          {"scope", kScope}};
}

Result<std::string> register_client(std::string_view redirect) {
  http::Client client;
  http::Request req;
  req.method = "POST";
  req.url = addresses().oauth + "/register";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = jsonx::dump(registration(redirect));
  req.timeout = std::chrono::seconds(20);
  auto resp = client.send(std::move(req));
  if (!resp) return fail("couldn't reach Supermemory: {}", resp.error().message);
  json body = jsonx::parse_one(resp->body).value_or(json(nullptr));
  auto id = jsonx::string_member(body, "client_id");
  if (resp->status < 200 || resp->status > 299 || !id)
    return fail("Supermemory said {} to the registration", http::status_text(resp->status));
  return *id;
}

std::string authorize_url(std::string_view client_id, std::string_view redirect, std::string_view state,
                          std::string_view challenge) {
  const Addresses ep = addresses();
  return fmt::format(
      "{}/authorize?response_type=code&client_id={}&redirect_uri={}&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256&resource={}&prompt=consent",
      ep.oauth, line::url_encode(client_id), line::url_encode(redirect), line::url_encode(kScope),
      line::url_encode(state), line::url_encode(challenge), line::url_encode(ep.mcp));
}

std::string reply_page(std::string_view title, std::string_view message) {
  return fmt::format(
      "<!doctype html><meta charset=utf-8><title>Quillet</title><body style=\"font:16px "
      "-apple-system,sans-serif;display:grid;place-items:center;height:90vh;margin:0;background:#ffffff;color:#0d0d0d\">"
      "<div style=\"text-align:center\"><h2 style=\"margin:0 0 8px\">{}</h2><p id=\"l\" style=\"margin:0;color:#6e6e6e\">"
      "{}</p></div><script>history.replaceState(null,'','/supermemory');window.close();setTimeout(function(){{window."
      "close();document.getElementById('l').textContent='You can close this tab.';}},1000);</script>",
      google_auth::page_escape(title), google_auth::page_escape(message));
}

Result<std::string> wait_for_reply(google_auth::Listener listener, std::string_view expected_state) {
  const std::string expected(expected_state);
  auto handler = [&expected](int fd, std::string_view target) -> std::optional<Result<google_auth::Fields>> {
    constexpr std::string_view kPrefix = "/supermemory?";
    if (!target.starts_with(kPrefix)) {
      (void)::send(fd, google_auth::kNotFoundAnswer.data(), google_auth::kNotFoundAnswer.size(), MSG_NOSIGNAL);
      return std::nullopt;
    }
    auto pairs = google_auth::query_pairs(target.substr(kPrefix.size()));
    auto get = [&pairs](const char* k) { return google_auth::query_value(pairs, k); };
    auto answer = [fd](std::string_view title, std::string_view message) {
      google_auth::send_html(fd, reply_page(title, message));
    };
    // The state must be the one this sign-in sent; an empty one never is.
    // A reply for another request ends this sign-in, so the user hears of
    // it now rather than after five minutes.
    if (auto state = get("state"); !state || !google_auth::same_secret(*state, expected)) {
      answer("Not connected", "That reply wasn't the one Quillet asked for. Try again from the app.");
      return Result<google_auth::Fields>(fail("the reply from Supermemory didn't match this request"));
    }
    if (auto error = get("error")) {
      std::string said =
          *error == "access_denied" ? "You chose not to connect. Nothing was shared." : "Supermemory said no.";
      answer("Not connected", said);
      return Result<google_auth::Fields>(fail("{}", said));
    }
    if (auto code = get("code"); code && !code->empty()) {
      answer("Supermemory connected", "Back to Quillet\u2026");
      return Result<google_auth::Fields>(google_auth::Fields{*code});
    }
    answer("Not connected", "Supermemory's reply was incomplete. Try again from the app.");
    return Result<google_auth::Fields>(fail("Supermemory's reply was incomplete"));
  };
  auto got = google_auth::wait_loop(
      std::move(listener),
      {"Supermemory didn't answer within five minutes. Try connecting again.", "the reply from Supermemory couldn't be read: "},
      handler);
  if (!got) return fail("{}", got.error());
  return got->front();
}

Result<Tokens> connect_flow(const storage::Storage& db) {
  auto listener = google_auth::Listener::bind_loopback();
  if (!listener) return fail("could not open a local port for Supermemory: {}", listener.error().text);
  const std::string redirect = fmt::format("http://127.0.0.1:{}/supermemory", listener->port());
  auto client_id = TRY(register_client(redirect));
  auto [verifier, challenge] = google_auth::pkce();
  const std::string state = google_auth::random_state();
  if (auto opened = url_opener::open(authorize_url(client_id, redirect, state, challenge)); !opened)
    return fail("could not open your browser: {}", opened.error());
  auto code = TRY(wait_for_reply(std::move(*listener), state));
  const Addresses ep = addresses();
  auto answer = TRY(post_form(ep.oauth + "/token", {{"grant_type", "authorization_code"},
                                                               {"code", code},
                                                               {"redirect_uri", redirect},
                                                               {"client_id", client_id},
                                                               {"code_verifier", verifier},
                                                               {"resource", ep.mcp}}));
  Tokens t;
  t.access_token = jsonx::string_member(answer, "access_token").value_or("");
  t.refresh_token = jsonx::string_member(answer, "refresh_token").value_or("");
  t.expires_at = add_saturating(vclock::get().now_ms(), sign_in_lifetime_ms(answer));
  t.client_id = client_id;
  t.permission = "read";
  t.scope = "full";
  if (t.access_token.empty() || t.refresh_token.empty())
    return fail("Supermemory didn't send a login back. Try connecting again.");
  if (auto who = who_am_i(t.access_token)) apply_who(t, *who);
  else vlog::info("supermemory", "who_am_i: {}", who.error());
  {
    // Copy records belong to the account they were sent to: a login for
    // another e-mail, or one after the login was dropped without a
    // disconnect (records left, no login), sends every item again.
    std::lock_guard hold(REFRESH_LOCK);
    auto before = load();
    bool new_account = before ? before->email != t.email : storage::supermemory_pushed_stats(db).first > 0;
    TRY(save(t));
    if (new_account) storage::set_supermemory_pushed_hashes(db, kUnconfirmed);
  }
  vlog::info("supermemory", "connected {} ({}, {})", t.email, t.permission, t.scope);
  return t;
}

void bring_forward(shell::App& app) { google_auth::bring_forward(app, "settings:supermemory"); }

Result<std::string> connect(shell::App& app, const storage::Storage& db) {
  auto t = connect_flow(db);
  bring_forward(app);
  if (!t) return fail("{}", plain(t.error()));
  start_one_pass(app);
  return t->email.empty() ? t->name : t->email;
}

Result<void> set_copy(shell::App& app, const storage::Storage& db, bool on) {
  if (on) {
    auto t = load();
    if (!t || t->permission != "write") return fail("You connected with Read only, so Nimbo cannot save there.");
  }
  db.set_string_setting("supermemory_copy", on ? "on" : "off");
  if (on) start_one_pass(app);
  (void)app.emit("supermemory-synced");
  return {};
}

void disconnect(shell::App& app, const storage::Storage& db) {
  {
    // Under the refresh lock, so that no refresh or pass saves the login
    // back after it is gone, and the generation tells running passes so.
    std::lock_guard hold(REFRESH_LOCK);
    LOGIN_GENERATION.fetch_add(1);
    if (auto t = load())
      (void)post_form(addresses().oauth + "/revoke", {{"token", t->refresh_token},
                                                                      {"token_type_hint", "refresh_token"},
                                                                      {"client_id", t->client_id}});
    forget_login();
    storage::clear_supermemory_pushed(db);
  }
  db.set_string_setting("supermemory_copy", "off");
  db.set_string_setting("profile_generated_at", "0");
  db.set_string_setting("supermemory_profile", "");
  db.set_string_setting("supermemory_last_sync", "");
  db.set_string_setting("supermemory_trouble", "");
  (void)app.emit("supermemory-synced");
}

}  // namespace supermemory
