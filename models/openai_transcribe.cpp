// One recorded piece of audio sent to be written down.
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"
#include "models/openai.h"
#include "models/openai_internal.h"
#include "models/transcribe_audio.h"
#include "models/usage.h"

namespace openai {
namespace {

// The last n characters of a text.
std::string last_chars(std::string_view s, size_t n) {
  std::string clean = text::sanitize_utf8(s);
  size_t count = text::char_count(clean);
  if (count <= n) return clean;
  size_t skip = count - n;
  size_t i = 0;
  while (skip > 0 && i < clean.size()) {
    ++i;
    while (i < clean.size() && (static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return clean.substr(i);
}

}  // namespace

std::string audio_seconds_text(double seconds) { return fmt::format("{:.1f}", seconds); }

Result<std::string> transcribe_request(const TranscribeInput& in) {
  std::vector<http::FormPart> form;
  form.push_back({"model", in.model, std::nullopt, std::nullopt});
  form.push_back({"response_format", "text", std::nullopt, std::nullopt});
  form.push_back({"file", in.audio, std::string("audio.wav"), std::string("audio/wav")});
  if (in.language) form.push_back({"language", *in.language, std::nullopt, std::nullopt});
  if (in.prompt) form.push_back({"prompt", last_chars(*in.prompt, 400), std::nullopt, std::nullopt});

  http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(180)});
  auto route =
      TRY(backend::route(backend::RouteKind::Transcription, detail::provider_url("/v1/audio/transcriptions"),
                         in.fallback));
  http::Request req;
  req.egress = http::Egress{.purpose = "transcribe",
                            .destination = "openai",
                            .via_backend = route.via_proxy,
                            .body = "A recording sent to be written down.",
                            .seconds = in.seconds};
  req.method = "POST";
  req.url = route.url;
  req.headers = {{"authorization", "Bearer " + route.key},
                 {"x-nimbo-purpose", "transcribe"},
                 {"x-nimbo-audio-seconds", audio_seconds_text(in.seconds)},
                 {"x-nimbo-model", in.model}};
  req.form = std::move(form);
  auto sent = client.send(std::move(req));
  if (!sent) return fail("failed to reach OpenAI (transcribe): {}", sent.error().message);
  if (sent->status >= 200 && sent->status <= 299) {
    usage::record_tokens("cloud", "transcribe", std::llround(in.seconds), 0, 0);
    usage::keep_model_answer("cloud", in.model, "transcribe");
    return text::trim(text::sanitize_utf8(sent->body));
  }
  if (sent->status == 401) backend::note_unauthorized(route.via_proxy);
  return fail("OpenAI transcription returned HTTP {}: {}", http::status_text(sent->status),
              detail::body_text(sent->body, 400));
}

Result<std::string> transcribe_audio(std::string wav, std::optional<std::string> language, std::string_view model,
                                     std::optional<std::string> prompt) {
  TranscribeInput in;
  // The key usable directly (OPENAI_API_KEY too), as every model call takes
  // it; without one, the reason transcription has none.
  in.fallback =
      api_key() ? credential_fallback() : fail("no OpenAI key: set one in Settings to use cloud transcription");
  // Bytes per second from the header, so a recording kept at its own low
  // rate is not counted as shorter than it is.
  uint32_t per_second = 32000;
  if (wav.size() >= 32) {
    per_second = static_cast<uint32_t>(static_cast<uint8_t>(wav[28])) |
                 static_cast<uint32_t>(static_cast<uint8_t>(wav[29])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(wav[30])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(wav[31])) << 24;
    if (per_second == 0) per_second = 32000;
  }
  in.seconds = static_cast<double>(wav.size()) / per_second;
  in.model = std::string(model);
  in.audio = std::move(wav);
  in.language = std::move(language);
  in.prompt = std::move(prompt);
  return transcribe_request(in);
}

}  // namespace openai
