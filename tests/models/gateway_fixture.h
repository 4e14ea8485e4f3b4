#pragma once
// A loopback server standing in for the provider and the relay, with every
// credential cleared.
#include <gtest/gtest.h>

#include <cstdlib>

#include "models/backend.h"
#include "models/endpoints.h"
#include "support/loopback_server.h"

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("OPENAI_API_KEY");
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
    endpoints::Table t;
    t.openai = server.base_url();
    t.backend = server.base_url() + "/relay";
    t.deepgram = server.base_url() + "/dg";
    endpoints::set(t);
  }
  void TearDown() override {
    backend::reset_for_tests();
    endpoints::set({});
  }
  // Direct to the provider with a key from the environment.
  void use_env_key(const char* key = "sk-env") { setenv("OPENAI_API_KEY", key, 1); }
  // Through the relay with a session.
  void use_relay(const char* token = "tok-1") {
    setenv("NIMBO_PROXY_URL", (server.base_url() + "/relay/").c_str(), 1);
    backend::set_session_token(std::string(token));
  }

  testsupport::LoopbackServer server;
};
