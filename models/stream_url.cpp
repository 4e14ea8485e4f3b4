// The relay's streaming-recognition address.
#include "models/stream_url.h"

#include <fmt/format.h>

#include "models/backend.h"
#include "core/url_encode.h"

namespace meeting_transcribe {

std::optional<std::string> stream_url(std::string_view query) {
  auto token = backend::session_token();
  if (!token) return std::nullopt;
  return fmt::format("{}/v1/listen?token={}&{}", backend::socket_form(backend::base_url()), line::url_encode(*token),
                     query);
}

}  // namespace meeting_transcribe
