#include "meetings/meeting_transcribe.h"

#include <fmt/format.h>

#include "models/backend.h"
#include "relay/line.h"

namespace meeting_transcribe {

std::optional<std::string> stream_url(std::string_view query) {
  auto token = backend::session_token();
  if (!token) return std::nullopt;
  return fmt::format("{}/v1/listen?token={}&{}", backend::socket_form(backend::base_url()), line::url_encode(*token),
                     query);
}

}  // namespace meeting_transcribe
