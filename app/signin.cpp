// Sign-in to the maker's back end through the browser and a one-shot
// loopback listener, and the session refresh at start.
#include "app/signin.h"

#include <thread>

#include "app/handoff.h"
#include "app/setup_services.h"
#include "core/accounts.h"
#include "core/app.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/rt.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "core/uuid.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/features.h"
#include "models/usage.h"
#include "platform/http.h"
#include "platform/url_opener.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace signin {
namespace {

constexpr auto kRefreshTimeout = std::chrono::seconds(20);

std::string page(std::string_view message) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
      "<!doctype html><meta charset=utf-8><title>Nimbo</title><style>body{{font:16px/1.6 "
      "-apple-system,sans-serif;display:grid;place-items:center;height:100vh;margin:0;text-align:center;color:#1d2421;"
      "background:#f4f1e9}}h1{{font-size:24px;font-weight:560;margin:0 0 6px}}p{{color:#65716a;margin:0}}</style><div>{}</"
      "div>",
      message);
}

constexpr std::string_view kRefused = "<h1>Refused.</h1>";
constexpr std::string_view kNoToken = "<h1>Something went wrong.</h1><p>Try signing in again from Nimbo.</p>";

// 32 random bytes in hex: only the browser we sent knows the return path.
std::string new_state() { return vhash::hex(secure_random::bytes(32)); }

std::string trimmed(const std::optional<std::string>& v) { return v ? text::trim(*v) : std::string(); }

}  // namespace

jsonx::ordered_json to_json(const SignedIn& s) { return {{"email", s.email}, {"name", s.name}}; }

std::string auth_base() { return endpoints::signin_base(); }

std::string return_address(uint16_t port, std::string_view state) {
  return fmt::format("http://127.0.0.1:{}/cb/{}", port, state);
}

Reply reply_from_target(std::string_view target) {
  Reply r;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return r;
  for (const auto& [k, v] : google_auth::query_pairs(target.substr(q + 1))) {
    if (k == "token") r.token = v;
    else if (k == "email") r.email = v;
    else if (k == "name") r.name = v;
  }
  return r;
}

Result<Reply> wait_for_callback(google_auth::Listener listener, std::string_view state) {
  const std::string expected = fmt::format("/cb/{}", state);
  google_auth::WaitTexts texts{"the sign-in took too long -- try again", "no reply came back from the browser: ",
                               page(kRefused), "the sign-in reply came from somewhere other than this machine",
                               "could not configure the local listener: "};
  auto fields = google_auth::wait_loop(
      std::move(listener), texts, [&](int fd, std::string_view target) -> std::optional<Result<google_auth::Fields>> {
        std::string_view path = target.substr(0, target.find('?'));
        if (!google_auth::same_secret(path, expected)) {
          google_auth::send_all(fd, page(kRefused));
          return std::nullopt;
        }
        Reply r = reply_from_target(target);
        if (r.token.empty()) {
          google_auth::send_all(fd, page(kNoToken));
          return Result<google_auth::Fields>(fail("the browser came back without a token"));
        }
        google_auth::send_all(fd, fmt::format("HTTP/1.1 303 See Other\r\nLocation: {}\r\nContent-Length: 0\r\n"
                                              "Connection: close\r\n\r\n",
                                              endpoints::signed_in_page()));
        return Result<google_auth::Fields>(google_auth::Fields{r.token, r.email, r.name});
      });
  if (!fields) return fail("{}", fields.error());
  return Reply{(*fields)[0], (*fields)[1], (*fields)[2]};
}

Result<SignedIn> sign_in_with_google(shell::App& app, std::shared_ptr<storage::Storage> store) {
  const storage::Storage& db = *store;
  auto listener = google_auth::Listener::bind_loopback();
  if (!listener && listener.error().port_unread) return fail("could not read the local port: {}", listener.error().text);
  if (!listener) return fail("could not open a local port for sign-in: {}", listener.error().text);
  const std::string state = new_state();
  const std::string back = return_address(listener->port(), state);
  const std::string start = fmt::format("{}/auth/start?redirect={}", auth_base(), line::url_encode(back));
  if (auto opened = url_opener::open(start); !opened) return fail("could not open your browser: {}", opened.error());
  // Runs on the command's blocking thread: waiting for the browser takes no
  // worker of the main pool.
  Result<Reply> reply = [&]() -> Result<Reply> {
    try {
      return wait_for_callback(std::move(*listener), state);
    } catch (const std::exception& e) {
      return fail("sign-in task failed: {}", e.what());
    }
  }();
  if (!reply) return fail("{}", reply.error());
  auto moved = accounts::place(reply->email);
  if (!moved) return fail("{}", moved.error());
  if (*moved) {
    if (auto left = accounts::leave_handoff({reply->token, reply->email, reply->name}); !left) {
      accounts::keep_current_folder();
      return fail("could not switch to your data folder: {}", left.error());
    }
    vlog::info("accounts", "switching to {}'s own data folder", accounts::account_key(reply->email));
    app.request_restart();
    // The transport lets calls under way write their answers before it
    // stops, so this one is answered, though the restart replaces the page
    // before it can show it.
    return fail("switching to your own data folder -- Quillet is restarting");
  }
  db.set_string_setting("proxy_session_token", reply->token);
  db.set_string_setting("proxy_session_email", reply->email);
  backend::set_session_token(reply->token);
  if (!text::trim(reply->name).empty() && trimmed(db.get_string_setting("user_name")).empty())
    (void)notch::set_user_name(db, text::trim(reply->name));
  std::string name = notch::user_first_name(db.get_string_setting("user_name"));
  usage::note_reasoning_success();
  auto hooks = shell::feature_hooks(app);
  std::thread([store, hooks] {
    try {
      (void)features::refresh(*store, hooks);
    } catch (const std::exception& e) {
      vlog::info("signin", "feature refresh failed: {}", e.what());
    }
  }).detach();
  return SignedIn{reply->email, name};
}

void refresh(const storage::Storage& db) {
  auto token = backend::session_token();
  if (!token) return;
  http::Request req;
  req.method = "POST";
  req.url = backend::base_url() + "/v1/auth/refresh";
  req.headers.emplace_back("Authorization", "Bearer " + *token);
  req.timeout = kRefreshTimeout;
  auto got = http::send(std::move(req));
  if (got && (got->status == 401 || got->status == 403)) {
    db.set_string_setting("proxy_session_token", "");
    backend::set_session_token(std::nullopt);
    vlog::info("signin", "session expired; signed out");
    return;
  }
  if (got) {
    auto body = jsonx::parse_strict(got->body);
    if (body && body->is_object()) {
      auto it = body->find("token");
      if (it != body->end() && it->is_string()) {
        std::string fresh = it->get<std::string>();
        db.set_string_setting("proxy_session_token", fresh);
        backend::set_session_token(fresh);
        vlog::info("signin", "session refreshed");
        return;
      }
    }
  }
  vlog::info("signin", "could not reach the proxy to refresh; keeping the session");
}

}  // namespace signin
