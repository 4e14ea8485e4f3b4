// Calendly: login, requests, the sign-in through the maker's site, the
// sync pass and the status.
#include "google/calendly.h"

#include <sys/socket.h>

#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "google/google_sync.h"
#include "google/sync_helpers.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "platform/oauth_form.h"
#include "platform/url_opener.h"
#include "relay/mail.h"
#include "storage/google/google.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace calendly {

std::atomic<bool> SYNCING{false};

namespace {

constexpr std::string_view kAccount = "calendly-tokens";
std::mutex g_refresh_mutex;

int64_t now_ms() { return vclock::get().now_ms(); }

std::string detail_of(const nlohmann::json& body, const char* first, const char* second) {
  if (!body.is_object()) return "unknown error";
  auto it = body.find(first);
  if (it == body.end()) it = body.find(second);
  if (it == body.end() || !it->is_string()) return "unknown error";
  return it->get<std::string>();
}

// The scheme, host and port of an address ("https://a.b:443"); none when it
// has no authority.
std::optional<std::string> origin_of(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string scheme = text::to_lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host(authority);
  std::string port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  return scheme + "://" + text::to_lower(host) + ":" + port;
}

// expires_in ms when a non-negative integer, else two hours.
int64_t expires_in_ms(const nlohmann::json& r) {
  auto it = r.is_object() ? r.find("expires_in") : r.end();
  if (!r.is_object() || it == r.end() || !it->is_number_integer()) return 7'200'000;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > uint64_t(std::numeric_limits<int64_t>::max() / 1000)) return 7'200'000;
    return int64_t(v) * 1000;
  }
  int64_t v = it->get<int64_t>();
  return v < 0 ? 7'200'000 : v * 1000;
}

std::optional<std::string> str_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void set_setting(const storage::Storage& db, std::string_view key, std::string_view value) {
  try {
    db.set_string_setting(key, value);
  } catch (const std::exception& e) {
    vlog::info("calendly", "could not save {}: {}", key, e.what());
  }
}

std::string local_when(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%a %-d %b, %-I:%M %p", &tm) == 0) return "";
  return buf;
}

}  // namespace

std::string to_json(const Tokens& t) {
  nlohmann::ordered_json j;
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token;
  j["expires_at"] = t.expires_at;
  j["client_id"] = t.client_id;
  j["user_uri"] = t.user_uri;
  j["email"] = t.email;
  j["name"] = t.name;
  return jsonx::dump(j);
}

std::optional<Tokens> from_json(std::string_view text) {
  auto parsed = jsonx::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  for (const char* k : {"access_token", "refresh_token", "client_id", "user_uri", "email", "name"})
    if (!j.contains(k) || !j[k].is_string()) return std::nullopt;
  if (!j.contains("expires_at") || !j["expires_at"].is_number_integer()) return std::nullopt;
  if (j["expires_at"].is_number_unsigned() &&
      j["expires_at"].get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  Tokens t;
  t.access_token = j["access_token"].get<std::string>();
  t.refresh_token = j["refresh_token"].get<std::string>();
  t.expires_at = j["expires_at"].get<int64_t>();
  t.client_id = j["client_id"].get<std::string>();
  t.user_uri = j["user_uri"].get<std::string>();
  t.email = j["email"].get<std::string>();
  t.name = j["name"].get<std::string>();
  return t;
}

std::optional<Tokens> load() {
  auto text = keychain::get_item(kAccount);
  if (!text) return std::nullopt;
  return from_json(*text);
}

Result<void> save(const Tokens& t) { return keychain::set_item(kAccount, to_json(t)); }

bool same_origin_as_api(std::string_view url) {
  auto a = origin_of(url);
  auto b = origin_of(endpoints::get().calendly_api);
  return a && b && *a == *b;
}

Result<nlohmann::json> get_json(const std::string& url, const std::string& access_token) {
  http::Request req;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + access_token}};
  req.timeout = std::chrono::seconds(30);
  auto resp = http::send(std::move(req));
  if (!resp) return fail("couldn't reach Calendly: {}", resp.error().message);
  // The depth-checked reader: the sync copies parts of the reply.
  nlohmann::json body = jsonx::parse_one(resp->body).value_or(nullptr);
  if (resp->status >= 200 && resp->status <= 299) return body;
  std::string detail = detail_of(body, "message", "title");
  vlog::info("calendly", "said {}: {}", http::status_text(resp->status), detail);
  if (resp->status == 401) return fail("{}", kLostLogin);
  return fail("Calendly said {}: {}", http::status_text(resp->status), detail);
}

Result<nlohmann::json> post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  return oauth_form::post(url, pairs, {"Calendly", "calendly", kLostLogin});
}

bool check_available(const std::string& url) {
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(8);
  // Settings asks this on every showing: the ledger says what it was.
  req.egress = http::Egress{.purpose = "calendly_available",
                            .destination = "Quillet's web site",
                            .body = "Whether Calendly can be connected from this copy of Quillet. Nothing of yours "
                                    "was sent."};
  auto resp = http::send(std::move(req));
  if (!resp) return false;
  auto body = jsonx::parse_one(resp->body);
  if (!body || !body->is_object()) return false;
  auto it = body->find("available");
  return it != body->end() && it->is_boolean() && it->get<bool>();
}

std::string plain(std::string_view error) {
  if (error.starts_with("Calendly said")) return "Calendly didn't answer properly just now. Nimbo will try again.";
  if (error.starts_with("couldn't reach Calendly")) return "Couldn't reach Calendly just now. Nimbo will try again.";
  return std::string(error);
}

// ---- Connect and disconnect ----

std::string reply_page(std::string_view title, std::string_view message) {
  return fmt::format(
      "<!doctype html><meta charset=utf-8><title>Quillet</title><body style=\"font:16px "
      "-apple-system,sans-serif;display:grid;place-items:center;height:90vh;margin:0;background:#faf8f5;color:#1f1a17\">"
      "<div style=\"text-align:center\"><h2 style=\"margin:0 0 8px\">{}</h2><p id=l style=\"margin:0;color:#6b625b\">{}"
      "</p></div><script>history.replaceState(null,'','/calendly');window.close();setTimeout(function(){{window.close();"
      "document.getElementById('l').textContent='You can close this tab.';}},1000);</script>",
      google_auth::page_escape(title), google_auth::page_escape(message));
}

Result<google_auth::Fields> wait_for_reply(google_auth::Listener listener, std::string_view expected_state) {
  const std::string expected(expected_state);
  auto handler = [&expected](int fd, std::string_view target) -> std::optional<Result<google_auth::Fields>> {
    if (!target.starts_with("/calendly?")) {
      (void)::send(fd, google_auth::kNotFoundAnswer.data(), google_auth::kNotFoundAnswer.size(), MSG_NOSIGNAL);
      return std::nullopt;
    }
    auto pairs = google_auth::query_pairs(target.substr(10));
    auto get = [&pairs](const char* k) { return google_auth::query_value(pairs, k); };
    auto state = get("state");
    // A reply without our state ends the wait with nothing handed over.
    if (!state || !google_auth::same_secret(*state, expected)) {
      google_auth::send_html(fd, reply_page("Not connected",
                                            "That reply wasn't the one Quillet asked for. Try again from the app."));
      return Result<google_auth::Fields>(fail("the reply from Calendly didn't match this request"));
    }
    if (auto error = get("error")) {
      std::string msg =
          *error == "access_denied" ? "You chose not to connect. Nothing was shared." : "Calendly said no.";
      google_auth::send_html(fd, reply_page("Not connected", msg));
      return Result<google_auth::Fields>(fail("{}", msg));
    }
    auto code = get("code"), client = get("client_id");
    if (code && !code->empty() && client && !client->empty()) {
      google_auth::send_html(fd, reply_page("Calendly connected", "Back to Quillet\u2026"));
      return Result<google_auth::Fields>(google_auth::Fields{*code, *client, get("redirect_uri").value_or("")});
    }
    google_auth::send_html(fd, reply_page("Not connected", "Calendly's reply was incomplete. Try again from the app."));
    return Result<google_auth::Fields>(fail("Calendly's reply was incomplete"));
  };
  return google_auth::wait_loop(std::move(listener),
                                {"Calendly didn't answer within five minutes. Try connecting again.",
                                 "the reply from Calendly couldn't be read: "},
                                handler);
}

Result<Tokens> connect_flow() {
  auto listener = google_auth::Listener::bind_loopback();
  if (!listener && listener.error().port_unread) return fail("{}", listener.error().text);
  if (!listener) return fail("could not open a local port for Calendly: {}", listener.error().text);
  auto [verifier, challenge] = google_auth::pkce();
  const std::string state = google_auth::random_state();
  const auto ep = endpoints::get();
  std::string url =
      fmt::format("{}/auth/calendly/start?challenge={}&state={}&port={}", ep.maker_site, challenge, state, listener->port());
  if (auto opened = url_opener::open(url); !opened) return fail("could not open your browser: {}", opened.error());
  auto reply = wait_for_reply(std::move(*listener), state);
  if (!reply) return fail("{}", reply.error());
  const auto& f = *reply;
  auto answer = post_form(ep.calendly_auth + "/oauth/token", {{"grant_type", "authorization_code"},
                                                              {"code", f[0]},
                                                              {"redirect_uri", f[2]},
                                                              {"client_id", f[1]},
                                                              {"code_verifier", verifier}});
  if (!answer) return fail("{}", answer.error());
  Tokens t;
  t.access_token = str_member(*answer, "access_token").value_or("");
  t.refresh_token = str_member(*answer, "refresh_token").value_or("");
  t.expires_at = now_ms() + expires_in_ms(*answer);
  t.client_id = f[1];
  t.user_uri = str_member(*answer, "owner").value_or("");
  if (t.access_token.empty()) return fail("Calendly didn't send a token back. Try connecting again.");
  if (auto me = get_json(ep.calendly_api + "/users/me", t.access_token); me && me->is_object()) {
    auto res = me->find("resource");
    if (res != me->end()) {
      t.email = str_member(*res, "email").value_or("");
      t.name = str_member(*res, "name").value_or("");
      if (auto uri = str_member(*res, "uri")) t.user_uri = *uri;
    }
  }
  TRY(save(t));
  vlog::info("calendly", "connected {}", t.email);
  return t;
}

void bring_forward(shell::App& app) { google_auth::bring_forward(app, "settings:calendly"); }

Result<std::string> connect_calendly(shell::App& app) {
  auto t = connect_flow();
  bring_forward(app);
  if (!t) return fail("{}", plain(t.error()));
  std::thread([&app] {
    try {
      (void)sync(app);
    } catch (const std::exception& e) {
      vlog::info("calendly", "read after connecting failed: {}", e.what());
    }
  }).detach();
  return t->email.empty() ? t->name : t->email;
}

void disconnect(shell::App& app) {
  if (auto t = load())
    (void)post_form(endpoints::get().calendly_auth + "/oauth/revoke",
                    {{"token", t->refresh_token}, {"client_id", t->client_id}});
  (void)keychain::delete_item(kAccount);
  if (auto db = app.registry().try_state<storage::Storage>()) {
    storage::clear_calendly_bookings(*db);
    set_setting(*db, "calendly_last_sync", "");
    set_setting(*db, "calendly_trouble", "");
  }
  (void)app.emit("calendly-synced");
}

// ---- Sync ----

std::string utc_stamp(int64_t ms) { return google_sync::utc_stamp(ms); }

namespace {

// The pass between taking the flag and its end steps; the count or the
// error text.
Result<int64_t> pass(shell::App& app, const storage::Storage& db) {
  Tokens t;
  {
    std::lock_guard lock(g_refresh_mutex);
    auto loaded = load();
    if (!loaded) return fail("Calendly isn't connected.");
    t = *loaded;
    if (t.expires_at - 60'000 <= now_ms()) {
      auto r = post_form(endpoints::get().calendly_auth + "/oauth/token", {{"grant_type", "refresh_token"},
                                                                            {"refresh_token", t.refresh_token},
                                                                            {"client_id", t.client_id}});
      if (!r) return fail("{}", r.error());
      auto access = str_member(*r, "access_token");
      if (!access || access->empty()) return fail("Calendly stopped letting Quillet in. Connect it again.");
      t.access_token = *access;
      // An empty refresh token would silently sign the user out: only a
      // real one replaces the stored one.
      if (auto rt = str_member(*r, "refresh_token"); rt && !rt->empty()) t.refresh_token = *rt;
      t.expires_at = now_ms() + expires_in_ms(*r);
      TRY(save(t));
    }
  }
  const int64_t now = now_ms();
  const std::string api = endpoints::get().calendly_api;
  std::string page_url = fmt::format(
      "{}/scheduled_events?user={}&min_start_time={}&max_start_time={}&count=100&sort=start_time:asc", api,
      line::url_encode(t.user_uri), utc_stamp(now - 86'400'000), utc_stamp(now + 5'184'000'000));
  int64_t count = 0;
  for (int page = 0; page < 5; ++page) {
    auto reply = get_json(page_url, t.access_token);
    if (!reply) return fail("{}", reply.error());
    nlohmann::json events = reply->is_object() && reply->contains("collection") && (*reply)["collection"].is_array()
                                ? (*reply)["collection"]
                                : nlohmann::json::array();
    for (const auto& ev : events) {
      auto uri = str_member(ev, "uri");
      if (!uri) continue;
      // The bearer token goes to the API's own origin only.
      if (!same_origin_as_api(*uri)) {
        vlog::print("calendly", "skipped an event whose address is not on the Calendly API");
        continue;
      }
      auto inv = get_json(*uri + "/invitees?count=10", t.access_token);
      if (!inv) return fail("{}", inv.error());
      const nlohmann::json* chosen = nullptr;
      if (inv->is_object() && inv->contains("collection") && (*inv)["collection"].is_array()) {
        for (const auto& i : (*inv)["collection"])
          if (!(i.is_object() && str_member(i, "status") == std::string("canceled"))) {
            chosen = &i;
            break;
          }
        if (!chosen && !(*inv)["collection"].empty()) chosen = &(*inv)["collection"][0];
      }
      if (!chosen) continue;
      auto inv_uri = str_member(*chosen, "uri");
      auto start = str_member(ev, "start_time");
      auto start_ms = start ? google_sync::parse_rfc3339(*start) : std::nullopt;
      auto name = str_member(*chosen, "name");
      if (!inv_uri || !start_ms || !name || text::trim(*name).empty()) continue;
      storage::CalendlyBooking b;
      b.uri = *inv_uri;
      b.invitee = text::trim(*name);
      if (auto e = str_member(*chosen, "email")) {
        std::string em = text::to_lower(text::trim(*e));
        if (em.find('@') != std::string::npos) b.email = em;
      }
      b.event_name = str_member(ev, "name").value_or("Meeting");
      b.start_ts = *start_ms;
      if (ev.contains("location") && ev["location"].is_object()) {
        if (auto j = str_member(ev["location"], "join_url")) b.join_url = *j;
      }
      if (auto qa = chosen->find("questions_and_answers"); qa != chosen->end() && qa->is_array())
        for (auto& pair : calendly::answered_questions({qa->begin(), qa->end()})) b.answers.push_back(std::move(pair));
      const bool canceled =
          str_member(ev, "status") == std::string("canceled") || str_member(*chosen, "status") == std::string("canceled");
      b.status = canceled ? "canceled" : "active";
      storage::save_calendly_booking(db, b, now);
      if (b.email) {
        std::string key = storage::find_person_by_name(db, b.invitee).value_or("name:" + text::to_lower(b.invitee));
        storage::add_person_identity(db, key, "email", *b.email, "calendly", now);
      }
      std::string description =
          fmt::format("Calendly booking: {} with {}\nWhen: {}", b.event_name, b.invitee, local_when(b.start_ts));
      if (b.join_url) description += "\nCall link: " + *b.join_url;
      if (!b.answers.empty()) {
        description += "\nThey wrote when booking:";
        for (const auto& [q, a] : b.answers) description += fmt::format("\n- {}: {}", q, a);
      }
      mail::Booking booking{b.event_name, b.invitee, b.start_ts, canceled, false};
      if (mail::apply_calendar_booking(db, "Calendly", std::nullopt, description, booking, now))
        (void)app.emit("tasks-changed");
      ++count;
    }
    std::optional<std::string> next;
    if (reply->is_object() && reply->contains("pagination") && (*reply)["pagination"].is_object())
      next = str_member((*reply)["pagination"], "next_page");
    if (!next || next->empty()) break;
    if (!same_origin_as_api(*next)) {
      vlog::print("calendly", "stopped paging: the next page is not on the Calendly API");
      break;
    }
    page_url = *next;
  }
  vlog::info("calendly", "read {} booking(s)", count);
  return count;
}

}  // namespace

Result<int64_t> sync(shell::App& app) {
  if (SYNCING.exchange(true, std::memory_order_acq_rel)) return fail("A Calendly read is already running.");
  auto db = app.state_or_fatal<storage::Storage>();
  Result<int64_t> got = fail("the Calendly read stopped unexpectedly");
  try {
    got = pass(app, *db);
  } catch (const std::exception& e) {
    got = fail("{}", e.what());
  }
  SYNCING.store(false, std::memory_order_release);
  if (got) {
    set_setting(*db, "calendly_trouble", "");
    set_setting(*db, "calendly_last_sync", std::to_string(now_ms()));
  } else {
    vlog::info("calendly", "{}", got.error());
    if (got.error() == kLostLogin) (void)keychain::delete_item(kAccount);
    set_setting(*db, "calendly_trouble", plain(got.error()));
  }
  (void)app.emit("calendly-synced");
  return got;
}

void start(shell::App& app) {
  std::thread([&app] {
    google_sync::sleep_ms(30'000);
    for (;;) {
      try {
        if (auto t = load(); t && !t->refresh_token.empty()) (void)sync(app);
      } catch (const std::exception& e) {
        vlog::info("calendly", "read failed: {}", e.what());
      }
      google_sync::sleep_ms(900'000);
    }
  }).detach();
}

// ---- Status ----

nlohmann::ordered_json status(const storage::Storage& db) {
  auto t = load();
  const bool connected = t && !t->refresh_token.empty();
  nlohmann::ordered_json out;
  nlohmann::ordered_json upcoming = nlohmann::ordered_json::array();
  bool available = true;
  if (connected) {
    for (const auto& b : storage::upcoming_calendly_bookings(db, now_ms(), 3)) {
      nlohmann::ordered_json u;
      u["name"] = b.invitee;
      u["start_ts"] = b.start_ts;
      u["event_name"] = b.event_name;
      u["said"] = b.answers.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(b.answers[0].second);
      upcoming.push_back(u);
    }
  } else {
    available = check_available(endpoints::get().maker_site + "/auth/calendly/available");
  }
  out["available"] = available;
  out["connected"] = connected;
  out["email"] = t ? (t->email.empty() ? t->name : t->email) : std::string();
  out["syncing"] = SYNCING.load(std::memory_order_acquire);
  auto last = storage::parse_setting_int(db.get_string_setting("calendly_last_sync").value_or(""));
  out["last_sync"] = jsonx::or_null(last);
  std::string trouble = db.get_string_setting("calendly_trouble").value_or("");
  if (trouble.empty() || (!connected && trouble != kLostLogin)) out["trouble"] = nullptr;
  else out["trouble"] = plain(trouble);
  out["upcoming"] = upcoming;
  return out;
}

}  // namespace calendly
