#include "models/backend.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/egress.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "models/stream_url.h"
#include "core/url_encode.h"

namespace backend {
namespace {

struct Credentials {
  std::optional<std::string> own_openai_key;
  std::optional<std::string> own_deepgram_key;
  std::optional<std::pair<std::string, std::string>> key_refusal;
  std::optional<std::string> own_model;
  bool prefer_relay = false;
  // The admin's "byok" switch: off, the own keys are kept but not used.
  bool own_keys_allowed = true;
};

std::mutex g_cred_mutex;
Credentials& creds() {
  static Credentials* c = new Credentials();
  return *c;
}

std::mutex g_session_mutex;
std::optional<std::string>& session() {
  static auto* s = new std::optional<std::string>();
  return *s;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

void stderr_line(const std::string& line) {
  std::fputs((vlog::one_line(line) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view relay_path(RouteKind kind) {
  switch (kind) {
    case RouteKind::Chat: return "/v1/chat/completions";
    case RouteKind::Embeddings: return "/v1/embeddings";
    case RouteKind::Transcription: return "/v1/audio/transcriptions";
    case RouteKind::SystemOne: return "/v1/systemone";
    case RouteKind::Speak: return "/v1/speak";
    case RouteKind::ChatStream: return "/v1/chat/stream";
    case RouteKind::Responses: return "/v1/responses";
  }
  return "";
}

void restore(const SavedCredentials& saved) {
  set_session_token(saved.session_token);
  vlog::info("reasoning", "hosted backend: {}", session_token().has_value());
  // The keys and their model come back only when keys were saved; the
  // relay choice is the user's either way, so it lasts a restart.
  if (saved.own_keys_saved) {
    set_own_openai_key(saved.openai_key);
    set_own_deepgram_key(saved.deepgram_key);
    set_own_model(saved.own_model);
  }
  set_prefer_relay(saved.prefer_relay);
  if (!saved.own_keys_saved) return;
  vlog::info("keys", "own keys loaded: openai={} deepgram={}", own_openai_key().has_value(),
             own_deepgram_key().has_value());
}

void set_session_token(std::optional<std::string> token) {
  if (token && text::trim(*token).empty()) token.reset();
  std::lock_guard lock(g_session_mutex);
  session() = std::move(token);
}

std::optional<std::string> session_token() {
  std::lock_guard lock(g_session_mutex);
  return session();
}

void set_own_openai_key(std::optional<std::string> key) {
  auto v = trimmed_or_none(key);
  std::lock_guard lock(g_cred_mutex);
  creds().own_openai_key = std::move(v);
  creds().key_refusal.reset();
}

void set_own_deepgram_key(std::optional<std::string> key) {
  auto v = trimmed_or_none(key);
  std::lock_guard lock(g_cred_mutex);
  creds().own_deepgram_key = std::move(v);
  creds().key_refusal.reset();
}

std::optional<std::string> own_openai_key() {
  std::lock_guard lock(g_cred_mutex);
  return creds().own_openai_key;
}

std::optional<std::string> own_deepgram_key() {
  std::lock_guard lock(g_cred_mutex);
  return creds().own_deepgram_key;
}

bool own_openai_active() {
  std::lock_guard lock(g_cred_mutex);
  return creds().own_openai_key.has_value() && !creds().prefer_relay && creds().own_keys_allowed;
}

std::optional<std::string> active_deepgram_key() {
  std::lock_guard lock(g_cred_mutex);
  if (creds().prefer_relay || !creds().own_keys_allowed) return std::nullopt;
  return creds().own_deepgram_key;
}

namespace {

// The own OpenAI key for live dictation, which takes it whatever the relay
// preference, but not against the admin's switch.
std::optional<std::string> dictation_openai_key() {
  std::lock_guard lock(g_cred_mutex);
  if (!creds().own_keys_allowed) return std::nullopt;
  return creds().own_openai_key;
}

}  // namespace

void set_own_keys_allowed(bool allowed) {
  std::lock_guard lock(g_cred_mutex);
  creds().own_keys_allowed = allowed;
}

void set_own_model(std::optional<std::string> name) {
  auto v = trimmed_or_none(name);
  std::lock_guard lock(g_cred_mutex);
  creds().own_model = std::move(v);
}

std::optional<std::string> own_model() {
  std::lock_guard lock(g_cred_mutex);
  return creds().own_model;
}

void set_prefer_relay(bool on) {
  std::lock_guard lock(g_cred_mutex);
  creds().prefer_relay = on;
}

bool prefer_relay() {
  std::lock_guard lock(g_cred_mutex);
  return creds().prefer_relay;
}

std::optional<std::pair<std::string, std::string>> key_refusal() {
  std::lock_guard lock(g_cred_mutex);
  return creds().key_refusal;
}

std::string base_url() {
  if (const char* env = std::getenv("NIMBO_PROXY_URL"); env && text::is_valid_utf8(env)) {
    std::string v = text::trim(env);
    while (!v.empty() && v.back() == '/') v.pop_back();
    if (!v.empty()) return v;
  }
  return endpoints::get().backend;
}

http::Egress shown(std::string_view purpose, std::string body) {
  return http::Egress{.purpose = std::string(purpose), .destination = std::string(egress::kBackEnd),
                      .body = std::move(body)};
}

http::Egress call_shown(std::string_view method, std::string_view address) {
  std::string_view path = address;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  return shown("backend", fmt::format("A {} request to {}, with nothing captured in it.", method,
                                      http::redact_url(path)));
}

std::string socket_form(std::string base) {
  if (auto p = base.find("https://"); p != std::string::npos) base.replace(p, 8, "wss://");
  if (auto p = base.find("http://"); p != std::string::npos) base.replace(p, 7, "ws://");
  return base;
}

Result<Route> route(RouteKind kind, std::string_view direct_url, const Result<std::string>& direct_key) {
  if (kind == RouteKind::Speak) {
    if (auto dg = active_deepgram_key())
      return Route{endpoints::get().deepgram + "/v1/speak", *dg, "Token", false};
    if (own_openai_active()) return fail(voice_problem().value_or("the voice is off"));
  } else if (kind != RouteKind::SystemOne) {
    if (own_openai_active())
      if (auto key = own_openai_key()) return Route{std::string(direct_url), *key, "Bearer", false};
  }
  if (auto token = session_token())
    return Route{base_url() + std::string(relay_path(kind)), *token, "Bearer", true};
  if (direct_key) return Route{std::string(direct_url), *direct_key, "Bearer", false};
  return fail(std::string(kNotSignedIn));
}

void note_unauthorized(bool via_proxy) {
  if (via_proxy) {
    if (session_token()) {
      stderr_line("[backend] the proxy rejected our session; signed out");
      set_session_token(std::nullopt);
    }
    return;
  }
  static constexpr std::string_view kReason = "the key was refused (HTTP 401)";
  bool noted = false;
  {
    std::lock_guard lock(g_cred_mutex);
    if (creds().own_openai_key) {
      creds().key_refusal = std::make_pair(std::string("openai"), std::string(kReason));
      noted = true;
    }
  }
  if (noted) stderr_line(fmt::format("[backend] the reader's own {} key was refused: {}", "openai", kReason));
}

std::optional<std::string> voice_problem() {
  if (own_openai_active()) {
    if (active_deepgram_key()) return std::nullopt;
    return std::string(
        "Talking to Nimbo, meeting notes and the live helper need a Deepgram key while you use your own keys. "
        "Add one in Settings \u203a Connections, or switch to Quillet's relay in Billing.");
  }
  if (session_token()) return std::nullopt;
  return std::string("The voice needs sign-in.");
}

std::optional<SocketEndpoint> dictate_socket() {
  if (auto key = dictation_openai_key())
    return SocketEndpoint{endpoints::get().openai_socket + "/v1/realtime?intent=transcription", "Bearer " + *key};
  if (auto token = session_token())
    return SocketEndpoint{fmt::format("{}/v1/dictate?token={}", socket_form(base_url()), line::url_encode(*token)),
                          std::nullopt};
  return std::nullopt;
}

std::optional<SocketEndpoint> listen_socket(std::string_view query) {
  if (auto dg = active_deepgram_key())
    return SocketEndpoint{fmt::format("{}/v1/listen?{}", endpoints::get().deepgram_socket, query), "Token " + *dg};
  if (own_openai_active()) return std::nullopt;
  if (auto url = meeting_transcribe::stream_url(query)) return SocketEndpoint{*url, std::nullopt};
  return std::nullopt;
}

Result<SocketRequest> ws_request(const SocketEndpoint& endpoint) {
  CURLU* u = curl_url();
  auto cleanup = [&] { curl_url_cleanup(u); };
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, endpoint.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    std::string why = curl_url_strerror(rc);
    cleanup();
    return fail("bad socket url: {}", why);
  }
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string s = v;
    curl_free(v);
    return s;
  };
  SocketRequest req;
  req.url = endpoint.url;
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || (*scheme != "ws" && *scheme != "wss")) {
    cleanup();
    return fail("bad socket url: {}", "the scheme must be ws or wss");
  }
  if (!host || host->empty()) {
    cleanup();
    return fail("bad socket url: {}", "the address has no host");
  }
  req.tls = *scheme == "wss";
  // Tokens travel in these addresses' queries: never in clear beyond this machine.
  if (!req.tls && !http::is_loopback_host(*host)) {
    cleanup();
    return fail("bad socket url: {}", "plain ws is only allowed to this machine; the address must use wss");
  }
  req.host = *host;
  req.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or(req.tls ? "443" : "80");
  req.target = part(CURLUPART_PATH).value_or("/");
  if (auto q = part(CURLUPART_QUERY)) req.target += "?" + *q;
  cleanup();
  if (endpoint.auth) {
    for (unsigned char c : *endpoint.auth)
      if ((c < 32 && c != '\t') || c == 127) return fail("bad auth header: {}", "failed to parse header value");
    req.headers.emplace_back("authorization", *endpoint.auth);
  }
  return req;
}

std::string ws_connect_error(const SocketFailure& failure) {
  if (failure.status)
    return fmt::format("HTTP {}: {}", http::status_text(*failure.status), text::trim(text::sanitize_utf8(failure.body)));
  return failure.message;
}

void reset_for_tests() {
  {
    std::lock_guard lock(g_cred_mutex);
    creds() = Credentials{};
  }
  set_session_token(std::nullopt);
}

}  // namespace backend

namespace agent {

std::optional<backend::SocketEndpoint> converse_endpoint() {
  if (auto dg = backend::active_deepgram_key())
    return backend::SocketEndpoint{endpoints::get().deepgram_socket + "/v1/agent/converse", "Token " + *dg};
  if (backend::own_openai_active()) return std::nullopt;
  if (auto token = backend::session_token())
    return backend::SocketEndpoint{
        fmt::format("{}/v1/agent?token={}", backend::socket_form(backend::base_url()), line::url_encode(*token)),
        std::nullopt};
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> think_endpoint() {
  if (backend::own_openai_active())
    if (auto key = backend::own_openai_key())
      return std::make_pair(endpoints::get().openai + "/v1/chat/completions", *key);
  if (auto token = backend::session_token()) return std::make_pair(backend::base_url() + "/v1/agent/think", *token);
  return std::nullopt;
}

}  // namespace agent

namespace openai {

std::optional<std::string> api_key() {
  if (const char* env = std::getenv("OPENAI_API_KEY")) {
    std::string v = text::trim(env);
    if (!v.empty()) return v;
  }
  if (backend::own_openai_active()) return backend::own_openai_key();
  return std::nullopt;
}

Result<std::string> credential_fallback() {
  if (auto key = api_key()) return *key;
  return fail(std::string(kNoKeyReason));
}

std::string error_text(const http::Error& error) {
  std::string out = error.message;
  if (error.is_timeout()) out += " (timed out)";
  return out;
}

}  // namespace openai
