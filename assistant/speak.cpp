// The speak request of the hosted voice.
#include "assistant/speak.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "models/backend.h"
#include "platform/http.h"

namespace agent {

Result<std::string> fetch_speech(SpeakRequest request) {
  http::Client client(http::ClientOptions{.timeout = request.time_limit});
  http::Request post;
  post.method = "POST";
  post.url = request.url;
  post.headers = {{"authorization", request.scheme + " " + request.key},
                  {"x-nimbo-purpose", "speak"},
                  {"x-nimbo-tts-chars", std::to_string(text::char_count(request.text))},
                  {"content-type", "application/json"}};
  post.body = jsonx::dump(request.body);
  post.egress = http::Egress{.purpose = "speak", .destination = "deepgram", .via_backend = request.via_back_end,
                             .body = request.text};
  post.timeout = request.time_limit;
  // A failure after a successful head is a broken audio body, not an
  // unreachable voice.
  int head_status = 0;
  post.on_head = [&head_status](int status, const http::Headers&) {
    head_status = status;
    return true;
  };
  auto reply = client.send(std::move(post));
  if (!reply && head_status >= 200 && head_status <= 299)
    return fail("bad audio response: {}", reply.error().message);
  if (!reply) return fail("failed to reach the voice: {}", reply.error().message);
  if (reply->status == 401) backend::note_unauthorized(request.via_back_end);
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  std::string status = http::status_text(reply->status);
  if (status == std::to_string(reply->status)) status += " <unknown status code>";
  return fail("voice returned HTTP {}: {}", status, text::first_chars(reply->body, 200));
}

}  // namespace agent
