#pragma once
// Where a model or speech request goes, and with which credential: the
// user's own provider key, or the maker's back end (the relay) with the
// signed-in user's session. Holds the process-wide credential state.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/http.h"

namespace backend {

enum class RouteKind { Chat = 0, Embeddings = 1, Transcription = 2, SystemOne = 3, Speak = 4, ChatStream = 5, Responses = 6 };

// The relay path of a kind ("/v1/chat/completions", ...).
std::string_view relay_path(RouteKind kind);

struct Route {
  std::string url;
  std::string key;
  std::string scheme;  // "Bearer" or "Token"
  bool via_proxy = false;

  // "{scheme} {key}"
  std::string authorization() const { return scheme + " " + key; }
};

struct SocketEndpoint {
  std::string url;
  // The whole "authorization" header value, or none when the credential
  // travels in the query.
  std::optional<std::string> auth;
};

// What start-up restores from the settings and the Keychain, read by the
// caller and handed over here in one piece.
struct SavedCredentials {
  std::optional<std::string> session_token;  // setting "proxy_session_token"
  bool own_keys_saved = false;               // setting "own_keys_saved" is "true"
  std::optional<std::string> openai_key;     // Keychain "cloud-reasoning-api-key-openai"
  std::optional<std::string> deepgram_key;   // Keychain "cloud-voice-api-key-deepgram"
  std::optional<std::string> own_model;      // setting "own_model"
  bool prefer_relay = false;                 // setting "prefer_relay" is "true"
};
inline constexpr std::string_view kOpenAiKeyItem = "cloud-reasoning-api-key-openai";
inline constexpr std::string_view kDeepgramKeyItem = "cloud-voice-api-key-deepgram";

// Applies the saved state in start-up order: the session (printing
// "[reasoning] hosted backend: {}"), then, only when own keys were saved,
// the keys and the model, then the relay choice, then, with saved keys,
// "[keys] own keys loaded: openai={} deepgram={}".
void restore(const SavedCredentials& saved);

// Session state.
void set_session_token(std::optional<std::string> token);
std::optional<std::string> session_token();

// Credential state.
void set_own_openai_key(std::optional<std::string> key);
void set_own_deepgram_key(std::optional<std::string> key);
std::optional<std::string> own_openai_key();
std::optional<std::string> own_deepgram_key();
bool own_openai_active();
std::optional<std::string> active_deepgram_key();
// Whether the user's own keys may be used at all (the admin's switch).
void set_own_keys_allowed(bool allowed);
void set_own_model(std::optional<std::string> name);
std::optional<std::string> own_model();
void set_prefer_relay(bool on);
bool prefer_relay();
std::optional<std::pair<std::string, std::string>> key_refusal();

// The relay's base address, without trailing "/": NIMBO_PROXY_URL when it
// holds something, else the configured default.
std::string base_url();

// The egress rows of requests to the back end: one that carries the
// user's data shows `body`; a call that carries nothing captured shows
// its method and path (never the host's query, which may hold a token).
http::Egress shown(std::string_view purpose, std::string body);
http::Egress call_shown(std::string_view method, std::string_view address);
// https:// -> wss://, then http:// -> ws:// (first occurrence of each).
std::string socket_form(std::string base);

// The sign-in sentence of a request that has nowhere to go.
inline constexpr std::string_view kNotSignedIn = "not signed in -- open Settings and sign in to let Nimbo think";

// direct_key: the key the caller may use directly, or why it has none.
Result<Route> route(RouteKind kind, std::string_view direct_url, const Result<std::string>& direct_key);

// After an HTTP 401 on a route with that via_proxy.
void note_unauthorized(bool via_proxy);

std::optional<std::string> voice_problem();

std::optional<SocketEndpoint> dictate_socket();
std::optional<SocketEndpoint> listen_socket(std::string_view query);

// A WebSocket client handshake, ready for the socket library.
struct SocketRequest {
  std::string url;
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query
  http::Headers headers;
};
Result<SocketRequest> ws_request(const SocketEndpoint& endpoint);

// A failed WebSocket handshake: the HTTP response when there was one.
struct SocketFailure {
  std::optional<int> status;
  std::string body;  // the response body, when there was a response
  std::string message;
};
std::string ws_connect_error(const SocketFailure& failure);

// Tests only: forget every credential.
void reset_for_tests();

}  // namespace backend

namespace agent {
std::optional<backend::SocketEndpoint> converse_endpoint();
// (url, raw key) for the voice agent's thinking step.
std::optional<std::pair<std::string, std::string>> think_endpoint();
}  // namespace agent

namespace openai {
// The OpenAI key usable directly: OPENAI_API_KEY, else the own key while
// it is active.
std::optional<std::string> api_key();
// api_key() as a key-or-reason for backend::route.
Result<std::string> credential_fallback();
inline constexpr std::string_view kNoKeyReason =
    "no OpenAI key: set it in Settings, or set OPENAI_API_KEY / the 'cloud-reasoning-api-key-openai' Keychain item";
// One line describing a client error, " (timed out)" added for a time-out.
std::string error_text(const http::Error& error);
}  // namespace openai
