// Batch transcription of a call side: routes, one request per piece, and
// the piece threads that file their lines in piece order.
#include "meetings/meeting_batch.h"

#include <pthread.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/json.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "core/url_encode.h"

namespace meeting_batch {

namespace {

using meeting_transcribe::Speaker;
using meeting_transcribe::log_meeting;

std::string side_label(Speaker side) { return side == Speaker::Me ? "You" : "Others"; }

double rate_or_one(double rate) { return std::isnan(rate) ? 1.0 : std::max(rate, 1.0); }

// Files the lines of every piece whose earlier pieces are all back.
void file_in_order(BatchTranscriber::Shared& s) {
  std::lock_guard lock(s.order_mutex);
  bool filed = false;
  for (auto it = s.finished.find(s.next_to_file); it != s.finished.end(); it = s.finished.find(s.next_to_file)) {
    const uint64_t i = it->first;
    if (it->second) {
      // Later pieces start with 8 s of the piece before: their first 7.5 s
      // were heard already.
      const double threshold = i == 0 ? 0.0 : 7.5;
      for (const auto& u : *it->second) {
        if (u.start < threshold) continue;
        std::optional<uint32_t> speaker;
        if (s.side == Speaker::Others) speaker = u.speaker + 1;
        s.transcript->append_final_in(s.side, speaker, u.text, std::nullopt);
      }
      filed = true;
    }
    s.finished.erase(it);
    ++s.next_to_file;
  }
  if (filed && s.app) (void)s.app->emit_ordered("meeting-transcript", meeting_transcribe::snapshot_json(s.transcript->snapshot()));
}

void run_piece(std::shared_ptr<BatchTranscriber::Shared> s, uint64_t index, std::vector<float> samples) {
  pthread_setname_np(pthread_self(), "meeting-batch");
  const double seconds = static_cast<double>(samples.size()) / rate_or_one(s->sample_rate);
  std::optional<std::vector<Utterance>> result;
  try {
    auto r = transcribe_piece(samples, s->key_terms, s->sample_rate, side_label(s->side));
    if (!r) {
      ++s->failed_pieces;
      log_meeting(fmt::format("batch piece {} ({}) failed: {}", index + 1, side_label(s->side), r.error()));
    } else {
      s->seconds_sent += static_cast<uint64_t>(std::floor(seconds));
      size_t kept = 0;
      const double threshold = index == 0 ? 0.0 : 7.5;
      for (const auto& u : *r) kept += u.start >= threshold ? 1 : 0;
      log_meeting(fmt::format("batch piece {} ({}): {:.0f} s, {} line(s)", index + 1, side_label(s->side), seconds, kept));
      result = std::move(*r);
    }
  } catch (const std::exception& e) {
    ++s->failed_pieces;
    log_meeting(fmt::format("batch piece {} ({}) failed: {}", index + 1, side_label(s->side), e.what()));
  }
  {
    std::lock_guard lock(s->order_mutex);
    s->finished[index] = std::move(result);
  }
  file_in_order(*s);
  --s->in_flight;
}

}  // namespace

std::optional<BatchRoute> route() {
  if (auto key = backend::active_deepgram_key())
    return BatchRoute{endpoints::get().deepgram + "/v1/listen", *key, "Token", false};
  if (backend::own_openai_active()) return std::nullopt;
  auto token = backend::session_token();
  if (!token) return std::nullopt;
  return BatchRoute{fmt::format("{}/v1/listen/batch", backend::base_url()), *token, "Bearer", true};
}

Result<std::string> post_audio(const std::string& url, const std::string& authorization, std::string wav,
                               std::optional<http::Egress> shown) {
  http::Request req;
  req.egress = std::move(shown);
  req.method = "POST";
  req.url = url;
  req.headers = {{"authorization", authorization}, {"content-type", "audio/wav"}};
  req.body = std::move(wav);
  req.timeout = std::chrono::seconds(120);
  auto sent = http::send(std::move(req));
  if (!sent) return fail("could not reach the relay: {}", sent.error().message);
  std::string body = text::sanitize_utf8(sent->body);
  if (sent->status >= 200 && sent->status <= 299) return body;
  return fail("HTTP {}: {}", http::status_text(sent->status), text::first_chars(body, 200));
}

Result<std::vector<Utterance>> transcribe_piece(const std::vector<float>& samples,
                                                const std::vector<std::string>& key_terms, double sample_rate,
                                                std::string_view side) {
  auto r = route();
  if (!r) return fail("not signed in");
  auto wav = meeting_transcribe::encode_wav(samples, sample_rate);
  if (!wav) return fail("could not encode the audio");
  std::string query = "model=nova-3&language=multi&diarize=true&smart_format=true&punctuate=true";
  for (const auto& term : key_terms) query += "&keyterm=" + line::url_encode(term);
  const std::string url = r->url.find('?') != std::string::npos ? r->url + "&" + query : r->url + "?" + query;
  http::Egress shown{.purpose = "meeting_batch",
                     .destination = "deepgram",
                     .via_backend = r->via_relay,
                     .body = fmt::format("Audio of your call ({}), sent in pieces to be written down after each "
                                         "piece. Nothing kept by the provider.",
                                         side),
                     .seconds = static_cast<double>(samples.size()) / rate_or_one(sample_rate)};
  auto body = TRY(post_audio(url, fmt::format("{} {}", r->scheme, r->credential), std::move(*wav), std::move(shown)));
  auto parsed = jsonx::parse_strict(body);
  if (!parsed) return fail("not JSON: {}", parsed.error());
  const auto& j = *parsed;
  std::vector<Utterance> out;
  static const jsonx::json::json_pointer kUtterances("/results/utterances");
  static const jsonx::json::json_pointer kChannel("/results/channels/0/alternatives/0/transcript");
  if (j.contains(kUtterances) && j.at(kUtterances).is_array()) {
    for (const auto& u : j.at(kUtterances)) {
      if (!u.is_object()) continue;
      std::string t = u.contains("transcript") && u["transcript"].is_string() ? text::trim(u["transcript"].get<std::string>()) : "";
      if (t.empty()) continue;
      Utterance ut;
      ut.start = u.contains("start") && u["start"].is_number() ? u["start"].get<double>() : 0.0;
      if (u.contains("speaker") && (u["speaker"].is_number_unsigned() ||
                                    (u["speaker"].is_number_integer() && u["speaker"].get<int64_t>() >= 0))) {
        const auto v = u["speaker"].get<uint64_t>();
        ut.speaker = v > UINT32_MAX - 1 ? 0 : static_cast<uint32_t>(v);
      }
      ut.text = std::move(t);
      out.push_back(std::move(ut));
    }
    return out;
  }
  if (j.contains(kChannel) && j.at(kChannel).is_string()) {
    std::string t = text::trim(j.at(kChannel).get<std::string>());
    if (!t.empty()) out.push_back(Utterance{0.0, 0, std::move(t)});
  }
  return out;
}

std::unique_ptr<BatchTranscriber> BatchTranscriber::create(shell::App& app, Speaker side,
                                                           std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                                           const std::vector<std::string>& key_terms,
                                                           double sample_rate) {
  auto r = route();
  if (!r) return nullptr;
  auto b = std::make_unique<BatchTranscriber>();
  b->via_relay = r->via_relay;
  b->chunker = std::make_shared<cloud_transcribe::CloudTranscriber>(sample_rate);
  b->shared = std::make_shared<Shared>();
  b->shared->app = &app;
  b->shared->transcript = std::move(transcript);
  b->shared->key_terms.assign(key_terms.begin(), key_terms.begin() + static_cast<ptrdiff_t>(std::min<size_t>(40, key_terms.size())));
  b->shared->sample_rate = sample_rate;
  b->shared->side = side;
  return b;
}

void BatchTranscriber::send_ready(bool final) {
  auto piece = chunker->take_piece(final);
  if (!piece) return;
  // The cutter numbers pieces the same way: the index is the piece's.
  const uint64_t index = pieces++;
  ++shared->in_flight;
  try {
    std::thread(run_piece, shared, index, std::move(piece->samples)).detach();
  } catch (const std::system_error&) {
    // No thread: the piece is lost; later pieces must not wait for it.
    {
      std::lock_guard lock(shared->order_mutex);
      shared->finished[index] = std::nullopt;
    }
    ++shared->failed_pieces;
    --shared->in_flight;
    file_in_order(*shared);
  }
}

void BatchTranscriber::finish() {
  send_ready(true);
  const auto deadline = std::chrono::steady_clock::now() + kFinishWait;
  while (shared->in_flight.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string label = side_label(shared->side);
  log_meeting(fmt::format("batch transcription finished ({}): {:.0f} s sent, {} piece(s), {} failed", label,
                          static_cast<double>(shared->seconds_sent.load()), pieces.load(),
                          shared->failed_pieces.load()));
}

}  // namespace meeting_batch
