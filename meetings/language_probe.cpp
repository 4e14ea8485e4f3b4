// The language comparison: a few seconds of the microphone written down by
// two cloud models and by the on-device recogniser in four language
// settings, side by side; and the WAV form of a recording.
#include <cmath>
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_transcribe.h"
#include "models/transcribe_audio.h"
#include "platform/pulse_record.h"
#include "storage/storage.h"

namespace meeting_transcribe {

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

struct Candidate {
  const char* label;
  const char* model;                  // cloud
  std::optional<std::string> locale;  // on-device
};

}  // namespace

std::optional<std::string> encode_wav(const std::vector<float>& samples, double rate) {
  if (samples.empty() || !(rate > 0)) return std::nullopt;
  const double ratio = std::max(rate / 16000.0, 1.0);
  const size_t n = samples.size();
  std::string data;
  data.reserve(static_cast<size_t>(std::floor(static_cast<double>(n) / ratio)) * 2);
  size_t pos = 0;
  double acc = 0;
  while (pos < n) {
    acc += ratio;
    size_t end = std::min(static_cast<size_t>(std::floor(acc)), n);
    end = std::min(std::max(end, pos + 1), n);
    double sum = 0;
    for (size_t i = pos; i < end; ++i) sum += samples[i];
    double mean = end > pos ? sum / static_cast<double>(end - pos) : 0.0;
    int16_t v = std::isnan(mean) ? 0 : static_cast<int16_t>(std::clamp(mean, -1.0, 1.0) * 32767.0);
    put_u16(data, static_cast<uint16_t>(v));
    pos = static_cast<size_t>(std::floor(acc));
  }
  // A recording below 16 kHz keeps its own rate, and says so.
  const auto out_rate = static_cast<uint32_t>(rate < 16000.0 ? std::lround(rate) : 16000);
  std::string wav = "RIFF";
  put_u32(wav, static_cast<uint32_t>(data.size() + 36));
  wav += "WAVEfmt ";
  put_u32(wav, 16);
  put_u16(wav, 1);
  put_u16(wav, 1);
  put_u32(wav, out_rate);
  put_u32(wav, out_rate * 2);
  put_u16(wav, 2);
  put_u16(wav, 16);
  wav += "data";
  put_u32(wav, static_cast<uint32_t>(data.size()));
  return wav + data;
}

Recognition recognise_samples(double rate, const std::vector<float>& samples, const std::vector<std::string>& key_terms,
                              std::optional<std::string> locale) {
  auto transcript = std::make_shared<Transcript>();
  // A recogniser ends with its utterance: the words after a pause go to the
  // next one, so the whole recording is heard, not its first sentence.
  auto r = start_recogniser(transcript, Speaker::Me, key_terms, locale);
  Recognition out;
  out.usable = r->usable;
  const size_t n = samples.size();
  size_t used = 0;
  while (true) {
    while (used < n && !r->ended) {
      const size_t took = r->feed(samples.data() + used, std::min<size_t>(4096, n - used), static_cast<int>(rate));
      if (took == 0) break;
      used += took;
    }
    r->end(*transcript);
    // The figure of the last utterance that had one.
    if (r->confidence > 0) out.confidence = r->confidence;
    if (used >= n || !r->usable) break;
    r = start_recogniser(transcript, Speaker::Me, key_terms, locale);
  }
  for (const auto& l : transcript->snapshot().lines) out.text += (out.text.empty() ? "" : " ") + l.text;
  return out;
}

std::optional<std::string> run_language_comparison(shell::App& app, uint64_t seconds) {
  if (auto error = ensure_speech_permission()) return error;
  std::vector<std::string> terms;
  if (auto store = app.registry().try_state<storage::Storage>()) terms = key_terms(*store);
  std::thread([&app, seconds, terms = std::move(terms)] {
    try {
      auto samples = std::make_shared<std::vector<float>>();
      auto mu = std::make_shared<std::mutex>();
      auto mic = pulse::Record::open("", "Quillet language probe", [samples, mu](const float* s, size_t n) {
        std::lock_guard lock(*mu);
        samples->insert(samples->end(), s, s + n);
      });
      if (!mic) {
        (void)app.emit("language-probe", nlohmann::json{{"error", "Could not open the microphone."}, {"running", false}});
        return;
      }
      const auto start = std::chrono::steady_clock::now();
      while (true) {
        const auto elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        if (elapsed >= seconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto now_elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        (void)app.emit("language-probe", nlohmann::json{{"remaining", seconds > now_elapsed ? seconds - now_elapsed : 0},
                                                        {"running", true}});
      }
      const double rate = (*mic)->rate();
      (*mic)->stop();
      std::vector<float> recorded;
      {
        std::lock_guard lock(*mu);
        recorded = *samples;
      }
      if (recorded.empty()) {
        (void)app.emit("language-probe", nlohmann::json{{"error", "Nothing was recorded."}, {"running", false}});
        return;
      }
      const std::vector<Candidate> candidates = {
          {"Cloud \u00b7 mini ($0.003/min)", "gpt-4o-mini-transcribe", std::nullopt},
          {"Cloud \u00b7 full ($0.006/min)", "gpt-4o-transcribe", std::nullopt},
          {"Current (system)", nullptr, std::nullopt},
          {"English (India)", nullptr, std::string("en_IN")},
          {"Hinglish (hi-Latn)", nullptr, std::string("hi-Latn")},
          {"Hindi", nullptr, std::string("hi_IN")},
      };
      auto wav = encode_wav(recorded, rate);
      if (!wav) log_meeting("language probe: could not encode the recording");
      nlohmann::json results = nlohmann::json::array();
      for (const auto& c : candidates) {
        if (c.model) {
          if (!wav) continue;
          auto r = openai::transcribe_audio(*wav, std::nullopt, c.model, std::nullopt);
          if (r) {
            log_meeting(fmt::format("language probe [{}]: {}", c.model, vlog::content(text::quoted(*r))));
            results.push_back({{"cloud", true}, {"confidence", 0.0}, {"label", c.label}, {"text", *r}, {"usable", true}});
          } else {
            log_meeting(fmt::format("language probe [{}] failed: {}", c.model, r.error()));
            results.push_back({{"cloud", true},
                               {"confidence", 0.0},
                               {"error", r.error()},
                               {"label", c.label},
                               {"text", ""},
                               {"usable", false}});
          }
          continue;
        }
        auto o = recognise_samples(rate, recorded, terms, c.locale);
        log_meeting(fmt::format("language probe [{}]: usable={} confidence {:.2f} -- {}", c.label, o.usable,
                                o.confidence, vlog::content(text::quoted(o.text))));
        results.push_back({{"confidence", o.confidence}, {"label", c.label}, {"text", o.text}, {"usable", o.usable}});
      }
      (void)app.emit("language-probe", nlohmann::json{{"results", results}, {"running", false}});
    } catch (const std::exception& e) {
      vlog::info("meeting", "the language probe failed: {}", e.what());
    }
  }).detach();
  return std::nullopt;
}

}  // namespace meeting_transcribe
