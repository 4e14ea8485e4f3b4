// A failed Google sign-in as the page says it: Google's statuses and error
// codes become what went wrong and what to do; the sign-in's own sentences
// pass through.
#include <gtest/gtest.h>

#include "google/google_words.h"

namespace {

TEST(PlainGoogleErrors, TokenAndApiRefusalsBecomeSentences) {
  const std::string unknown_client =
      "Google doesn't know the client Quillet signed in with. Check the client id and secret under Google in "
      "Settings \u203a Connections, then press Connect again.";
  struct Case {
    const char* error;
    std::string shown;
  };
  const Case cases[] = {
      // An unknown client: Google answers 401 with "invalid_client" and the
      // description "Unauthorized".
      {"Google said 401 Unauthorized: Unauthorized", unknown_client},
      {"Google said 400 Bad Request: invalid_client", unknown_client},
      {"Google said 400 Bad Request: unauthorized_client", unknown_client},
      {"Google said 401: Request had invalid authentication credentials.", unknown_client},
      {"Google said 400 Bad Request: invalid_grant",
       "Google didn't accept the sign-in: it may have taken too long. Press Connect to try again."},
      {"Google said 400 Bad Request: Missing required parameter: code",
       "Google didn't accept the sign-in. Press Connect to try again."},
      {"Google said 429 Too Many Requests: unknown error",
       "Google asked Quillet to slow down. Press Connect to try again in a minute."},
      {"Google said 503 Service Unavailable: backendError",
       "Google had a problem just now. Press Connect to try again in a minute."},
      {"couldn't reach Google: Could not resolve host",
       "Couldn't reach Google just now. Check the internet connection and press Connect to try again."},
      {"Google sent something unreadable: [json.exception.parse_error.101]",
       "Google answered in a way Quillet couldn't read. Press Connect to try again in a minute."},
      // The sign-in's own sentences.
      {"You chose not to connect. Nothing was shared.", "You chose not to connect. Nothing was shared."},
      {"the reply from Google didn't match this request", "the reply from Google didn't match this request"},
      {"Google said no.", "Google said no."},
  };
  for (const auto& c : cases) EXPECT_EQ(google_auth::plain(c.error), c.shown) << c.error;
}

}  // namespace
