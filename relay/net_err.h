#pragma once
// The page's sentence for a request to the back end that got no answer.
#include <string>

#include "platform/http.h"

namespace agents {

inline constexpr const char* kStillWorking = "Still working on it; the reply will show here when it is ready.";
inline constexpr const char* kUnreachable = "Quillet couldn't reach its server just now. Try again in a moment.";

// Logs "[agents] request failed: {error}"; a time-out gives kStillWorking,
// any other failure kUnreachable.
std::string net_err(const http::Error& error);

}  // namespace agents
