#pragma once
// Helpers shared by the request sources of the model gateway.
#include <functional>
#include <string>
#include <string_view>

#include "models/backend.h"
#include "models/openai.h"
#include "platform/http.h"

namespace openai::detail {

// The provider's address for a path ("/v1/chat/completions").
std::string provider_url(std::string_view path);

// POST of a JSON body with the authorization and purpose headers.
// A model call to "openai" on the route, shown on the egress log with the
// given purpose and body form.
http::Request json_post(const backend::Route& route, std::string_view purpose_header_value, std::string body,
                        std::string_view purpose, std::string shown);

// The body as text for an error message: at most max_chars characters when
// max_chars is not zero; invalid UTF-8 replaced.
std::string body_text(const std::string& body, size_t max_chars = 0);

// A chat reply: 2xx read as a ChatResponse ("bad response from OpenAI: {}"),
// any other status "OpenAI returned HTTP {status}: {body}" after a 401 is
// noted; the body cut to max_chars when not 0; the failure reported to the
// reasoning-health record when note_failure.
Result<ChatResponse> read_reply(const http::Response& resp, bool via_proxy, size_t max_chars, bool note_failure);

// A request that got no answer at all (refused, broken off, timed out):
// "failed to reach OpenAI: {}", reported to the reasoning-health record.
Unexpected unreached(const http::Error& error);

}  // namespace openai::detail
