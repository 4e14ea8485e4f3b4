// What a failed Google sign-in says to the user: Google's status and error
// codes become a sentence about what went wrong and what to do.
#include "google/google_words.h"

#include <charconv>

namespace google_auth {

namespace {

// The status of "Google said 401 Unauthorized: …" or "Google said 401: …",
// or 0.
int said_status(std::string_view error) {
  constexpr std::string_view kSaid = "Google said ";
  if (!error.starts_with(kSaid)) return 0;
  error.remove_prefix(kSaid.size());
  int status = 0;
  auto [end, ec] = std::from_chars(error.data(), error.data() + error.size(), status);
  return ec == std::errc() && end != error.data() ? status : 0;
}

bool names(std::string_view error, std::string_view code) { return error.find(code) != std::string_view::npos; }

}  // namespace

std::string plain(std::string_view error) {
  if (error.starts_with("couldn't reach Google"))
    return "Couldn't reach Google just now. Check the internet connection and press Connect to try again.";
  if (error.starts_with("Google sent something unreadable"))
    return "Google answered in a way Quillet couldn't read. Press Connect to try again in a minute.";
  const int status = said_status(error);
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
