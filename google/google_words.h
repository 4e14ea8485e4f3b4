#pragma once
// What a failed Google sign-in says to the user.
#include <string>
#include <string_view>

namespace google_auth {

// The token endpoint's "Google said {status} {reason}: {description}", the
// API's "Google said {status}: {message}" and "couldn't reach Google: {}"
// as a sentence saying what to do; any other sentence (the sign-in's own,
// the trouble sentence) comes back unchanged.
std::string plain(std::string_view error);

}  // namespace google_auth
