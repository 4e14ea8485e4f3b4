// What a failed Google sign-in says to the user: Google's status and error
// codes become a sentence about what went wrong and what to do.
#include "google/google_words.h"

#include "core/text.h"

namespace google_auth {

namespace {

bool names(std::string_view error, std::string_view code) { return error.find(code) != std::string_view::npos; }

}  // namespace

std::string plain(std::string_view error) {
  if (error.starts_with("couldn't reach Google"))
    return "Couldn't reach Google just now. Check the internet connection and press Connect to try again.";
  if (error.starts_with("Google sent something unreadable"))
    return "Google answered in a way Quillet couldn't read. Press Connect to try again in a minute.";
  // "Google said 401 Unauthorized: …" or "Google said 401: …".
  const int status = text::number_after(error, "Google said ");
  if (status == 0) return std::string(error);
  if (status == 401 || names(error, "invalid_client") || names(error, "unauthorized_client"))
    return "Google doesn't know the client Quillet signed in with. Check the client id and secret under Google in "
           "Settings \u203a Connections, then press Connect again.";
  if (status == 429) return "Google asked Quillet to slow down. Press Connect to try again in a minute.";
  if (status >= 500) return "Google had a problem just now. Press Connect to try again in a minute.";
  if (names(error, "invalid_grant"))
    return "Google didn't accept the sign-in: it may have taken too long. Press Connect to try again.";
  return "Google didn't accept the sign-in. Press Connect to try again.";
}

}  // namespace google_auth
