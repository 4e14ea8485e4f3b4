// Routing decisions, the base address, socket endpoints and handshakes.
#include <gtest/gtest.h>

#include "core/log.h"
#include "gateway_fixture.h"
#include "models/openai.h"
#include "core/url_encode.h"

using backend::RouteKind;

class Routing : public GatewayTest {
 protected:
  const std::string direct = "https://api.openai.com/v1/chat/completions";
  Result<std::string> no_key = std::unexpected(std::string("no key"));
};

TEST_F(Routing, Precedence) {
  // Nothing: the sign-in sentence.
  auto r = backend::route(RouteKind::Chat, direct, no_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), backend::kNotSignedIn);

  // Environment key only: direct.
  use_env_key("sk-env");
  r = backend::route(RouteKind::Chat, direct, openai::credential_fallback());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, direct);
  EXPECT_EQ(r->key, "sk-env");
  EXPECT_FALSE(r->via_proxy);
  // SystemOne and Speak never use it.
  EXPECT_FALSE(backend::route(RouteKind::SystemOne, "", no_key));
  EXPECT_FALSE(backend::route(RouteKind::Speak, "", no_key));

  // Session and environment key: the relay.
  use_relay("tok");
  r = backend::route(RouteKind::Embeddings, "https://x/v1/embeddings", openai::credential_fallback());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, server.base_url() + "/relay/v1/embeddings");
  EXPECT_EQ(r->authorization(), "Bearer tok");
  EXPECT_TRUE(r->via_proxy);

  // An active own key beats the session, except for SystemOne.
  backend::set_own_openai_key(std::string("sk-own"));
  r = backend::route(RouteKind::ChatStream, direct, no_key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "sk-own");
  EXPECT_EQ(r->url, direct);
  r = backend::route(RouteKind::SystemOne, "", no_key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, server.base_url() + "/relay/v1/systemone");

  // prefer_relay: the own key stays stored but is not used, and
  // api_key ignores it (the environment key still counts).
  backend::set_prefer_relay(true);
  r = backend::route(RouteKind::Chat, direct, no_key);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->via_proxy);
  unsetenv("OPENAI_API_KEY");
  EXPECT_FALSE(openai::api_key());
  EXPECT_EQ(backend::own_openai_key(), "sk-own");
  // Dictation still goes to OpenAI directly with the own key.
  auto dictate = backend::dictate_socket();
  ASSERT_TRUE(dictate);
  EXPECT_EQ(dictate->url, "wss://api.openai.com/v1/realtime?intent=transcription");
  EXPECT_EQ(dictate->auth, "Bearer sk-own");
}

TEST_F(Routing, SpeechUnderOwnKeys) {
  backend::set_own_openai_key(std::string("sk-own"));
  use_relay("tok");
  std::string sentence =
      "Talking to Nimbo, meeting notes and the live helper need a Deepgram key while you use your own keys. "
      "Add one in Settings \u203a Connections, or switch to Quillet's relay in Billing.";
  auto r = backend::route(RouteKind::Speak, "", std::unexpected(std::string("the voice needs sign-in")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), sentence);
  EXPECT_EQ(backend::voice_problem(), sentence);
  EXPECT_FALSE(backend::listen_socket("a=1"));
  EXPECT_FALSE(agent::converse_endpoint());

  backend::set_own_deepgram_key(std::string("dg-key"));
  r = backend::route(RouteKind::Speak, "", no_key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->authorization(), "Token dg-key");
  EXPECT_EQ(r->url, server.base_url() + "/dg/v1/speak");
  EXPECT_FALSE(backend::voice_problem());

  // prefer_relay hides the Deepgram key: speech and listening use the relay.
  backend::set_prefer_relay(true);
  EXPECT_FALSE(backend::active_deepgram_key());
  r = backend::route(RouteKind::Speak, "", no_key);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->via_proxy);
  auto listen = backend::listen_socket("model=x");
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->url, "ws://127.0.0.1:" + std::to_string(server.port()) + "/relay/v1/listen?token=tok&model=x");
  EXPECT_FALSE(listen->auth);
}

TEST_F(Routing, BaseAddress) {
  setenv("NIMBO_PROXY_URL", "  http://127.0.0.1:9999//  ", 1);
  EXPECT_EQ(backend::base_url(), "http://127.0.0.1:9999");
  EXPECT_EQ(backend::socket_form(backend::base_url()), "ws://127.0.0.1:9999");
  setenv("NIMBO_PROXY_URL", " // ", 1);
  EXPECT_EQ(backend::base_url(), server.base_url() + "/relay");
  EXPECT_EQ(backend::socket_form("https://a.example/x?u=http://b"), "wss://a.example/x?u=ws://b");
  unsetenv("NIMBO_PROXY_URL");
  endpoints::set({});
  EXPECT_TRUE(backend::base_url().starts_with("https://"));
}

TEST_F(Routing, SessionTokenStorage) {
  backend::set_session_token(std::string("   "));
  EXPECT_FALSE(backend::session_token());
  backend::set_session_token(std::string(" t "));
  EXPECT_EQ(backend::session_token(), " t ");
  backend::set_own_model(std::string("  "));
  EXPECT_FALSE(backend::own_model());
}

TEST_F(Routing, TokensInSocketQueriesAreEncoded) {
  EXPECT_EQ(line::url_encode("a+b/c=d~_.-"), "a%2Bb%2Fc%3Dd~_.-");
  EXPECT_EQ(line::url_encode("\xc3\xa9 "), "%C3%A9%20");
  use_relay("a+/=");
  auto d = backend::dictate_socket();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->url.ends_with("/relay/v1/dictate?token=a%2B%2F%3D")) << d->url;
  auto c = agent::converse_endpoint();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->url.ends_with("/relay/v1/agent?token=a%2B%2F%3D")) << c->url;
  auto think = agent::think_endpoint();
  ASSERT_TRUE(think);
  EXPECT_EQ(think->first, server.base_url() + "/relay/v1/agent/think");
}

TEST_F(Routing, UnauthorizedWithoutTokenDoesNothing) {
  testing::internal::CaptureStderr();
  backend::note_unauthorized(true);
  backend::note_unauthorized(false);  // key from the environment: nothing recorded
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(backend::key_refusal());
}

TEST_F(Routing, SocketHandshake) {
  auto ok = backend::ws_request({"wss://h.example:8443/v1/listen?token=x", "Token k"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->tls);
  EXPECT_EQ(ok->host, "h.example");
  EXPECT_EQ(ok->port, "8443");
  EXPECT_EQ(ok->target, "/v1/listen?token=x");
  ASSERT_EQ(ok->headers.size(), 1u);
  EXPECT_EQ(ok->headers[0].first, "authorization");

  auto bad_auth = backend::ws_request({"wss://h.example/x", "Bearer a\nInjected: 1"});
  ASSERT_FALSE(bad_auth);
  EXPECT_TRUE(bad_auth.error().starts_with("bad auth header: "));
  EXPECT_TRUE(backend::ws_request({"wss://h.example/x", "Bearer caf\xc3\xa9\t"}));
  // A session token in a ws:// query never leaves this machine in clear.
  auto clear = backend::ws_request({"ws://relay.example/v1/dictate?token=secret", std::nullopt});
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().find("secret"), std::string::npos);
  EXPECT_TRUE(backend::ws_request({"ws://127.0.0.1:9/v1/dictate?token=t", std::nullopt}));
  auto bad_url = backend::ws_request({"not a url", std::nullopt});
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().starts_with("bad socket url: "));

  EXPECT_EQ(backend::ws_connect_error({401, "  nope \n", ""}), "HTTP 401 Unauthorized: nope");
  EXPECT_EQ(backend::ws_connect_error({std::nullopt, "", "connection refused"}), "connection refused");
}

TEST_F(Routing, RestorePrintsOnlyBooleans) {
  vlog::Capture log;
  backend::restore({.session_token = "tok", .own_keys_saved = true, .openai_key = "sk-secret",
                    .deepgram_key = std::nullopt, .own_model = "gpt-4o", .prefer_relay = false});
  EXPECT_NE(log.text().find("[keys] own keys loaded: openai=true deepgram=false"), std::string::npos);
  EXPECT_EQ(log.text().find("sk-secret"), std::string::npos);
  EXPECT_EQ(openai::model_for("briefing"), "gpt-4o");
  EXPECT_EQ(openai::model_for("eval"), "gpt-5.6-terra");
}

// Without saved own keys the stored model is not taken, it belongs to the
// keys; the relay choice is, so it lasts a restart.
TEST_F(Routing, RestoreWithoutSavedKeysTakesTheSessionAndTheRelayChoice) {
  vlog::Capture log;
  backend::restore({.session_token = "tok", .own_keys_saved = false, .openai_key = "sk-secret",
                    .deepgram_key = "dg", .own_model = "gpt-4o", .prefer_relay = true});
  EXPECT_EQ(backend::session_token(), "tok");
  EXPECT_NE(log.text().find("[reasoning] hosted backend: true"), std::string::npos);
  EXPECT_EQ(log.text().find("[keys] own keys loaded"), std::string::npos);
  EXPECT_FALSE(backend::own_openai_key());
  EXPECT_FALSE(backend::own_model());
  EXPECT_TRUE(backend::prefer_relay());
}
