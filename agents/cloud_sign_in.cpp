// Connecting the cloud coding services: GitHub's device sign-in or a pasted
// token for Copilot (kept fresh), a pasted key for Cursor, and the
// repositories each may work on.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "agents/cloud_coding.h"
#include "agents/coding_jobs.h"
#include "core/clock.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "storage/storage.h"

// The GitHub App's public client id and slug come from the build, as the
// Google client does; a build without them offers the pasted token.
#ifndef QUILLET_GITHUB_APP_CLIENT_ID
#define QUILLET_GITHUB_APP_CLIENT_ID ""
#endif
#ifndef QUILLET_GITHUB_APP_SLUG
#define QUILLET_GITHUB_APP_SLUG ""
#endif

namespace cloud_coding {
namespace {

using json = nlohmann::json;

constexpr const char* kTokenItem = "coding-github-token";
constexpr const char* kRefreshItem = "coding-github-refresh";
constexpr const char* kCursorItem = "coding-cursor-key";

constexpr const char* kUnreachable = "Couldn't reach it just now. Check the internet connection and try again.";
constexpr const char* kUnknown = "That isn't a cloud coding service Nimbo knows.";
constexpr const char* kTokenText =
    "Make a fine-grained personal access token on GitHub (Settings, Developer settings, Personal access tokens) for "
    "the repositories Copilot may work on, with read and write access to contents, issues and pull requests, and "
    "paste it here.";
constexpr const char* kKeyText =
    "In Cursor's dashboard, make an API key and paste it here. It is kept in this computer's keyring.";
constexpr const char* kGitHubOff = "GitHub didn't answer just now. Try again in a moment.";
constexpr const char* kCursorOff = "Cursor didn't answer just now. Try again in a moment.";

constexpr int64_t kRefreshAheadMs = 300'000;

// The one pending device sign-in of the whole app.
struct DeviceSlot {
  std::optional<std::string> device_code;
  int64_t interval_s = 5;
  int64_t next_poll_ns = 0;
  int64_t deadline_ns = 0;
};
std::mutex slot_mutex;
DeviceSlot slot;

// Read, refresh and save of the GitHub token, one caller at a time: a
// refresh token works once, so a second refresh at the same moment would
// be refused and sign the user out.
std::mutex token_mutex;

int64_t mono_ns() { return vclock::get().mono_ns(); }
int64_t now_ms() { return vclock::get().now_ms(); }

std::optional<std::string> text_at(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> non_negative(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u > uint64_t(INT32_MAX) ? std::optional<int64_t>(INT32_MAX) : std::optional<int64_t>(int64_t(u));
  }
  auto i = it->get<int64_t>();
  if (i < 0) return std::nullopt;
  return std::min<int64_t>(i, INT32_MAX);
}

http::Request web_form(std::string path, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = endpoints::get().github_web + path;
  r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = std::move(body);
  return r;
}

std::optional<JsonAnswer> github_get(std::string path, std::string_view token) {
  http::Request r;
  r.url = endpoints::get().github_api + path;
  return send_json(github(std::move(r), token));
}

std::optional<JsonAnswer> cursor_get(std::string path, std::string_view key) {
  http::Request r;
  r.url = endpoints::get().cursor_api + path;
  r.headers = {{"Authorization", "Bearer " + std::string(key)}, {"Accept", "application/json"}};
  return send_json(std::move(r));
}

ConnectStep paste(const char* text) { return connect("paste", std::string(text)); }

ConnectStep connected(std::optional<std::string> account) {
  ConnectStep s = connect("connected", std::nullopt);
  s.account = std::move(account);
  return s;
}

// A pasted key is one run of visible characters. Keys and tokens of these
// services are well under a few hundred characters: anything longer is a
// paste of something else and is not sent.
constexpr size_t kMaxKeyBytes = 512;
bool key_like(std::string_view key) {
  if (key.size() > kMaxKeyBytes) return false;
  for (size_t i = 0; i < key.size();) {
    int32_t c = text::decode_next(key, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || text::is_white_space(c)) return false;
  }
  return true;
}

Result<ConnectStep> copilot_start(const storage::Storage& db) {
  if (auto token = github_token(db)) {
    if (github_installed(*token)) return connected(saved(db).github_login);
    return install_needed();
  }
  auto id = github_client_id(db);
  if (!id) return paste(kTokenText);
  auto a = send_json(web_form("/login/device/code", form({{"client_id", *id}})));
  if (!a) return ::fail(kUnreachable);
  auto device = text_at(a->body, "device_code");
  auto user = text_at(a->body, "user_code");
  auto uri = text_at(a->body, "verification_uri");
  if (a->status != 200 || !device || !user || !uri) return paste(kTokenText);
  const int64_t interval = std::max<int64_t>(non_negative(a->body, "interval").value_or(5), 5);
  const int64_t expires = non_negative(a->body, "expires_in").value_or(900);
  {
    std::lock_guard lock(slot_mutex);
    const int64_t now = mono_ns();
    slot = DeviceSlot{std::move(device), interval, now + interval * 1'000'000'000, now + expires * 1'000'000'000};
  }
  ConnectStep s = connect("code",
                          "Open GitHub, enter this code and allow Quillet. Copilot then works only on the "
                          "repositories you pick next.");
  s.user_code = std::move(user);
  s.verification_uri = std::move(uri);
  return s;
}

Result<ConnectStep> copilot_poll(const storage::Storage& db) {
  std::string device;
  int64_t interval = 0;
  {
    std::lock_guard lock(slot_mutex);
    if (!slot.device_code) {
      if (keychain::get_item(kTokenItem)) return connected(saved(db).github_login);
      return connect("expired", "Start the GitHub sign-in again.");
    }
    const int64_t now = mono_ns();
    if (now > slot.deadline_ns) {
      slot.device_code.reset();
      return connect("expired", "The code ran out of time. Start the GitHub sign-in again.");
    }
    if (now < slot.next_poll_ns) return connect("waiting", std::nullopt);
    // Set before the lock goes, so a second poll at the same moment waits.
    slot.next_poll_ns = now + slot.interval_s * 1'000'000'000;
    device = *slot.device_code;
    interval = slot.interval_s;
  }
  auto id = github_client_id(db);
  if (!id) return paste(kTokenText);
  auto a = send_json(web_form(
      "/login/oauth/access_token",
      form({{"client_id", *id}, {"device_code", device}, {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}})));
  if (!a) return connect("waiting", std::nullopt);
  auto clear_slot = [&] {
    std::lock_guard lock(slot_mutex);
    if (slot.device_code == device) slot.device_code.reset();
  };
  if (auto token = text_at(a->body, "access_token"); token && !token->empty()) {
    clear_slot();
    auto step = TRY(github_sign_in(db, *token));
    keep_github_refresh(db, a->body);
    if (step.state == "connected" && !github_installed(*token)) return install_needed();
    return step;
  }
  const std::string error = text_at(a->body, "error").value_or("");
  if (error == "authorization_pending") return connect("waiting", std::nullopt);
  if (error == "slow_down") {
    std::lock_guard lock(slot_mutex);
    if (slot.device_code == device) {
      slot.interval_s = interval + 5;
      slot.next_poll_ns = mono_ns() + slot.interval_s * 1'000'000'000;
    }
    return connect("waiting", std::nullopt);
  }
  clear_slot();
  if (error == "access_denied") return connect("denied", "GitHub sign-in was cancelled. Nothing was connected.");
  if (error == "expired_token") return connect("expired", "The code ran out of time. Start the GitHub sign-in again.");
  return paste(kTokenText);
}

Result<ConnectStep> cursor_save(const storage::Storage& db, const std::string& key) {
  auto account = TRY(cursor_account(key));
  TRY(keychain::set_item(kCursorItem, key));
  auto listed = cursor_repo_list(key);
  std::vector<std::string> repos = listed ? std::move(*listed) : std::vector<std::string>{};
  size_t count = 0;
  update(db, [&](Saved& s) {
    s.cursor_account = account;
    if (!repos.empty()) s.cursor_repos = repos;
    count = s.cursor_repos.size();
  });
  vlog::info("cloud-coding", "Cursor connected ({} repositories)", count);
  return connected(account);
}

Result<std::vector<std::string>> cursor_repos(const storage::Storage& db) {
  auto key = keychain::get_item(kCursorItem);
  if (!key) return ::fail("Paste a Cursor API key first.");
  auto list = cursor_repo_list(*key);
  if (list && !list->empty()) {
    update(db, [&](Saved& s) { s.cursor_repos = *list; });
    return list;
  }
  auto kept = saved(db).cursor_repos;
  if (!kept.empty()) return kept;
  return list;
}

}  // namespace

void forget_device_sign_in() {
  std::lock_guard lock(slot_mutex);
  slot.device_code.reset();
}

std::optional<std::string> github_client_id(const storage::Storage& db) {
  std::string id;
  if (const char* v = std::getenv("GITHUB_OAUTH_CLIENT_ID")) id = text::trim(v);
  if (id.empty()) id = text::trim(db.get_string_setting("github_oauth_client_id").value_or(""));
  if (id.empty()) id = text::trim(QUILLET_GITHUB_APP_CLIENT_ID);
  if (id.empty()) return std::nullopt;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return std::nullopt;
  return id;
}

ConnectStep install_needed() {
  ConnectStep s = connect("install",
                          "Signed in. Now install Quillet on GitHub and pick the repositories it may work on. Only "
                          "those are ever touched. Then press Check again.");
  const std::string slug = text::trim(QUILLET_GITHUB_APP_SLUG);
  // A build without the App's slug has no install page to show.
  if (!slug.empty()) s.verification_uri = endpoints::get().github_web + "/apps/" + slug + "/installations/new";
  return s;
}

bool github_installed(const std::string& token) {
  auto a = github_get("/user/installations", token);
  if (!a || a->status < 200 || a->status > 299) return true;
  auto n = a->body.is_object() ? a->body.find("total_count") : a->body.end();
  if (!a->body.is_object() || n == a->body.end() || !n->is_number_integer()) return false;
  return n->is_number_unsigned() ? n->get<uint64_t>() > 0 : n->get<int64_t>() > 0;
}

Result<std::vector<std::string>> github_repo_list(const std::string& token) {
  auto a = github_get("/user/repos?per_page=100&sort=updated", token);
  if (!a) return ::fail(kUnreachable);
  if (a->status == 401) return ::fail("GitHub didn't accept the saved sign-in. Connect GitHub Copilot again.");
  if (a->status != 200) return ::fail(kGitHubOff);
  std::vector<std::string> out;
  if (!a->body.is_array()) return out;
  for (const auto& e : a->body)
    if (auto name = text_at(e, "full_name"); name && is_repo_name(*name)) out.push_back(*name);
  return out;
}

Result<ConnectStep> github_sign_in(const storage::Storage& db, const std::string& token) {
  auto a = github_get("/user", token);
  if (!a) return ::fail(kUnreachable);
  if (a->status == 401) return ::fail("GitHub didn't accept that token. Check it and try again.");
  if (a->status == 403) return ::fail("GitHub said that token may not read your account. Give it access and try again.");
  if (a->status != 200) return ::fail(kGitHubOff);
  auto login = text_at(a->body, "login");
  if (!login) return ::fail("GitHub answered in a way Nimbo didn't expect. Try again in a moment.");
  auto repos = github_repo_list(token).value_or(std::vector<std::string>{});
  TRY(keychain::set_item(kTokenItem, token));
  update(db, [&](Saved& s) {
    s.github_login = login;
    s.github_repos = repos;
  });
  vlog::info("cloud-coding", "GitHub connected for Copilot ({} repositories)", repos.size());
  return connected(login);
}

void keep_github_refresh(const storage::Storage& db, const json& answer) {
  auto refresh = text_at(answer, "refresh_token");
  std::optional<int64_t> expires_at;
  if (refresh && !refresh->empty()) {
    if (auto r = keychain::set_item(kRefreshItem, *refresh); !r) vlog::info("cloud-coding", "{}", r.error());
    if (auto it = answer.find("expires_in"); it != answer.end() && it->is_number_integer()) {
      // Range-checked: an absurd lifetime must not overflow the expiry.
      const int64_t in = it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), 1ull << 40))
                                                  : std::clamp<int64_t>(it->get<int64_t>(), -(1ll << 40), 1ll << 40);
      expires_at = now_ms() + in * 1000;
    }
  } else {
    if (auto r = keychain::delete_item(kRefreshItem); !r) vlog::info("cloud-coding", "{}", r.error());
  }
  update(db, [&](Saved& s) { s.github_expires_at = expires_at; });
}

std::optional<std::string> github_token(const storage::Storage& db) {
  std::lock_guard lock(token_mutex);
  auto token = keychain::get_item(kTokenItem);
  if (!token) return std::nullopt;
  auto expires = saved(db).github_expires_at;
  if (!expires || *expires >= now_ms() + kRefreshAheadMs) return token;
  auto refresh = keychain::get_item(kRefreshItem);
  if (!refresh) return token;
  auto id = github_client_id(db);
  if (!id) return std::nullopt;
  auto a = send_json(web_form("/login/oauth/access_token",
                              form({{"client_id", *id}, {"grant_type", "refresh_token"}, {"refresh_token", *refresh}})));
  if (!a || a->status < 200 || a->status > 299) return token;
  auto fresh = text_at(a->body, "access_token");
  if (!fresh || fresh->empty()) return token;
  if (auto r = keychain::set_item(kTokenItem, *fresh); !r) vlog::info("cloud-coding", "{}", r.error());
  keep_github_refresh(db, a->body);
  vlog::info("cloud-coding", "GitHub sign-in refreshed");
  return fresh;
}

Result<std::optional<std::string>> cursor_account(const std::string& key) {
  for (const char* path : {"/v1/me", "/v0/me"}) {
    auto a = cursor_get(path, key);
    if (!a) return ::fail(kUnreachable);
    if (a->status == 404) continue;
    if (a->status == 401 || a->status == 403) return ::fail("Cursor didn't accept that key. Check it and try again.");
    if (a->status != 200) return ::fail(kCursorOff);
    for (const char* k : {"userEmail", "email", "apiKeyName"})
      if (auto t = text_at(a->body, k)) return std::optional<std::string>(*t);
    return std::optional<std::string>();
  }
  return ::fail(kCursorOff);
}

Result<std::vector<std::string>> cursor_repo_list(const std::string& key) {
  for (const char* path : {"/v1/repositories", "/v0/repositories"}) {
    auto a = cursor_get(path, key);
    if (!a) return ::fail(kUnreachable);
    if (a->status == 404) continue;
    if (a->status == 200) return repos_from_cursor(a->body);
    if (a->status == 401 || a->status == 403) return ::fail("Cursor didn't accept the saved key. Paste it again.");
    if (a->status == 429) return ::fail("Cursor lets Nimbo read the list only now and then. Try again in a minute.");
    return ::fail(kCursorOff);
  }
  return ::fail(kCursorOff);
}

std::vector<std::string> repos_from_cursor(const json& answer) {
  const json* list = nullptr;
  if (answer.is_object()) {
    if (auto it = answer.find("repositories"); it != answer.end() && it->is_array()) list = &*it;
    else if (auto it2 = answer.find("repos"); it2 != answer.end() && it2->is_array()) list = &*it2;
  } else if (answer.is_array()) {
    list = &answer;
  }
  std::vector<std::string> out;
  if (!list) return out;
  const std::string web = endpoints::get().github_web + "/";
  const std::string ssh = "git@" + coding::github_host(endpoints::get().github_web) + ":";
  auto from_address = [&](const std::string& addr) -> std::optional<std::string> {
    std::string rest;
    if (addr.starts_with(web)) rest = addr.substr(web.size());
    else if (addr.starts_with(ssh)) rest = addr.substr(ssh.size());
    else return std::nullopt;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.ends_with(".git")) rest.resize(rest.size() - 4);
    if (std::count(rest.begin(), rest.end(), '/') != 1) return std::nullopt;
    return rest;
  };
  for (const auto& e : *list) {
    std::optional<std::string> candidate;
    auto owner = text_at(e, "owner");
    auto name = text_at(e, "name");
    if (owner && name && !owner->empty() && !name->empty()) candidate = *owner + "/" + *name;
    for (const char* k : {"repository", "url"}) {
      if (candidate) break;
      if (auto addr = text_at(e, k)) candidate = from_address(*addr);
    }
    if (candidate && is_repo_name(*candidate) && std::find(out.begin(), out.end(), *candidate) == out.end())
      out.push_back(*candidate);
  }
  return out;
}

Result<ConnectStep> connect_start(const storage::Storage& db, std::string_view service) {
  if (service == "claude-cloud" || service == "codex-cloud") return cli_connect(db, service);
  if (service == "cursor") return paste(kKeyText);
  if (service == "copilot") return copilot_start(db);
  return ::fail(kUnknown);
}

Result<ConnectStep> connect_poll(const storage::Storage& db, std::string_view service) {
  if (service == "claude-cloud" || service == "codex-cloud") return cli_connect(db, service);
  if (service == "cursor") {
    if (keychain::get_item(kCursorItem)) return connected(saved(db).cursor_account);
    return paste(kKeyText);
  }
  if (service == "copilot") return copilot_poll(db);
  return ::fail(kUnknown);
}

Result<ConnectStep> save_key(const storage::Storage& db, std::string_view service, std::string_view pasted) {
  const std::string key = text::trim(pasted);
  if (key.empty()) return ::fail("Paste it first.");
  if (!key_like(key)) return ::fail("That doesn't look like a key. Copy it again and paste only the key.");
  if (service == "copilot") {
    auto step = TRY(github_sign_in(db, key));
    keep_github_refresh(db, json::object());
    return step;
  }
  if (service == "cursor") return cursor_save(db, key);
  return ::fail("Only GitHub Copilot and Cursor take a pasted key.");
}

Result<std::vector<std::string>> repos(const storage::Storage& db, std::string_view service) {
  if (service == "claude-cloud" || service == "codex-cloud") {
    std::vector<std::string> out;
    for (auto& [repo, folder] : local_repos(db)) out.push_back(repo);
    return out;
  }
  if (service == "cursor") return cursor_repos(db);
  if (service != "copilot") return ::fail(kUnknown);
  auto token = github_token(db);
  if (!token) return ::fail("Sign in with GitHub first.");
  auto list = TRY(github_repo_list(*token));
  update(db, [&](Saved& s) { s.github_repos = list; });
  return list;
}

}  // namespace cloud_coding
