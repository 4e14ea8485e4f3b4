// The model gateway's failures as the pages say them: no HTTP status or
// service body reaches the user, and sentences already meant for the user
// pass through.
#include <gtest/gtest.h>

#include "models/openai.h"

namespace {

TEST(PlainModelErrors, StatusesAndTransportFailuresBecomeSentences) {
  struct Case {
    const char* error;
    const char* shown;
  };
  const Case cases[] = {
      {"OpenAI returned HTTP 404 Not Found: {}", "The model Nimbo uses isn't available just now. Try again later."},
      {"OpenAI returned HTTP 401 Unauthorized: {\"error\":{\"message\":\"Incorrect API key provided: sk-ab***\"}}",
       "Nimbo's model didn't accept this computer's sign-in or key. Sign in again under Settings \u203a Account, or "
       "check your own OpenAI key under Settings \u203a Keys."},
      {"OpenAI returned HTTP 403 Forbidden: ",
       "Nimbo's model didn't accept this computer's sign-in or key. Sign in again under Settings \u203a Account, or "
       "check your own OpenAI key under Settings \u203a Keys."},
      {"OpenAI returned HTTP 429 Too Many Requests: rate limited", "Nimbo's model is busy just now. Try again in a minute."},
      {"OpenAI returned HTTP 503 Service Unavailable: <html>", "Nimbo's model had a problem just now. Try again in a minute."},
      {"OpenAI returned HTTP 400 Bad Request: {\"error\":\"bad\"}",
       "Nimbo's model couldn't take that request just now. Try again in a minute."},
      {"failed to reach OpenAI: Couldn't connect to server (timed out)",
       "Nimbo couldn't reach its model just now. Check the internet connection and try again."},
      {"bad response from OpenAI: missing field `choices`",
       "Nimbo's model gave no usable answer just now. Try again in a minute."},
      {"OpenAI returned no choices", "Nimbo's model gave no usable answer just now. Try again in a minute."},
      {"embeddings returned HTTP 401 Unauthorized: no",
       "Nimbo's model didn't accept this computer's sign-in or key. Sign in again under Settings \u203a Account, or "
       "check your own OpenAI key under Settings \u203a Keys."},
      // A call made with neither a sign-in nor a key, whatever its purpose.
      {"not signed in, so profile cannot run -- sign in under Settings",
       "Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or add your own OpenAI key under "
       "Settings \u203a Keys."},
      {"not signed in, so briefing cannot run -- sign in under Settings",
       "Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or add your own OpenAI key under "
       "Settings \u203a Keys."},
      // Sentences written for the user, and a status that cannot be read.
      {"The briefing came back empty.", "The briefing came back empty."},
      {"not signed in, so", "not signed in, so"},
      {"OpenAI returned HTTP : odd", "OpenAI returned HTTP : odd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(openai::plain(c.error), c.shown) << c.error;
}

}  // namespace
