// Spoken output: eSpeak NG in synchronous mode on one speech thread, into a
// PulseAudio playback stream of our own opened per utterance.
#include "meetings/voice_out.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/persona.h"
#include "core/voice_state.h"

namespace voice_out {

std::atomic<uint64_t> SPEECH_GENERATION{0};
std::atomic<bool> SPEECH_PENDING{false};
std::atomic<uint64_t> SPEECH_UNTIL_MS{0};

namespace {

// Voice names of this computer's synthesizer that are worth offering and
// picking (the list in docs/platform-wording.md).
constexpr const char* kPreferred[] = {
    "English (America)",  "English (Great Britain)", "English (Scotland)", "English (Received Pronunciation)",
    "English (Caribbean)", "English (Lancaster)",    "English (West Midlands)", "English (America, New York City)",
    "German",             "French (France)",         "Spanish (Spain)",    "Italian",
    "Portuguese (Brazil)", "Portuguese (Portugal)",  "Dutch",
};

const std::vector<std::pair<std::string, std::string>> kAura = {
    {"aura-2-thalia-en", "Thalia — clear, confident"},  {"aura-2-asteria-en", "Asteria — warm, friendly"},
    {"aura-2-luna-en", "Luna — soft, calm"},            {"aura-2-athena-en", "Athena — measured, poised"},
    {"aura-2-hera-en", "Hera — bright, upbeat"},        {"aura-2-helena-en", "Helena — gentle, warm"},
    {"aura-2-apollo-en", "Apollo — easygoing"},         {"aura-2-arcas-en", "Arcas — smooth, relaxed"},
    {"aura-2-orion-en", "Orion — deep, steady"},        {"aura-2-zeus-en", "Zeus — rich, authoritative"},
    {"aura-2-draco-en", "Draco — thoughtful, British"}, {"aura-2-atlas-en", "Atlas — clear, direct"},
};

bool preferred(std::string_view name) {
  const std::string lower = text::to_lower(name);
  return std::any_of(std::begin(kPreferred), std::end(kPreferred),
                     [&](const char* p) { return text::to_lower(p) == lower; });
}

struct EspeakVoice {
  std::string name, language;
};
std::vector<EspeakVoice> installed_voices();

struct Utterance {
  std::string text;
  std::string voice;  // eSpeak voice name; empty: its default
  uint64_t generation = 0;
};

// The speech thread and what it is asked to say.
struct Speaker {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Utterance> pending;
  std::atomic<bool> busy{false};
  bool saying = false;        // under mutex: the thread is on an utterance
  bool engine_ready = false;  // speech thread only
  int sample_rate = 22050;

  struct Play {
    Speaker* self;
    pa_simple* stream;
    uint64_t generation;
  };

  static int on_samples(short* wav, int count, espeak_EVENT* events) {
    auto* play = static_cast<Play*>(events ? events->user_data : nullptr);
    if (!play) return 0;
    if (SPEECH_GENERATION.load() != play->generation) return 1;  // stopped: abort the synthesis
    if (wav && count > 0) {
      int err = 0;
      if (pa_simple_write(play->stream, wav, static_cast<size_t>(count) * sizeof(short), &err) < 0) return 1;
      // Audio is scheduled: the utterance plays at least until this piece ends.
      SPEECH_PENDING = false;
      const int64_t now = vclock::get().now_ms();
      const uint64_t base = std::max<uint64_t>(static_cast<uint64_t>(now < 0 ? 0 : now), SPEECH_UNTIL_MS.load());
      SPEECH_UNTIL_MS = base + static_cast<uint64_t>(count) * 1000 / static_cast<uint64_t>(play->self->sample_rate);
    }
    return 0;
  }

  void start_engine() {
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT ctx = nullptr;
    if (espeak_ng_Initialize(&ctx) != ENS_OK) {
      espeak_ng_ClearErrorContext(&ctx);
      vlog::raw("[voice_out] the speech synthesizer could not start -- speech is dropped");
      return;
    }
    if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) {
      vlog::raw("[voice_out] the speech synthesizer could not start -- speech is dropped");
      return;
    }
    espeak_SetSynthCallback(on_samples);
    sample_rate = espeak_ng_GetSampleRate();
    engine_ready = true;
  }

  void say(const Utterance& u) {
    if (!engine_ready) return;
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate), 1};
    // A short buffer, so a stop silences the stream quickly.
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(sample_rate / 5 * 2),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    int err = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "Quillet", PA_STREAM_PLAYBACK, nullptr, "Nimbo speaking", &spec, nullptr, &attr, &err);
    if (!stream) {
      vlog::info("voice_out", "no sound server ({}) -- speech dropped", pa_strerror(err));
      return;
    }
    if (u.voice.empty() || espeak_SetVoiceByName(u.voice.c_str()) != EE_OK) espeak_SetVoiceByName("en");
    Play play{this, stream, u.generation};
    espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &play);
    if (SPEECH_GENERATION.load() == u.generation) pa_simple_drain(stream, &err);
    else pa_simple_flush(stream, &err);
    pa_simple_free(stream);
  }

  void run() {
    pthread_setname_np(pthread_self(), "nimbo-speech");
    // The voice list is read once, before synthesis can run beside it: the
    // library is not safe to enter from two threads at once.
    installed_voices();
    start_engine();
    for (;;) {
      Utterance u;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return pending.has_value(); });
        u = std::move(*pending);
        pending.reset();
        saying = true;
      }
      try {
        say(u);
      } catch (const std::exception& e) {
        vlog::info("voice_out", "speech failed: {}", e.what());
      }
      std::lock_guard lock(mutex);
      saying = false;
      if (!pending) {
        busy = false;
        SPEECH_PENDING = false;  // a dropped utterance never scheduled audio
      }
    }
  }

  void queue(Utterance u) {
    std::lock_guard lock(mutex);
    u.generation = SPEECH_GENERATION.fetch_add(1) + 1;
    SPEECH_PENDING = true;
    pending = std::move(u);
    busy = true;
    cv.notify_one();
  }

  void cancel() {
    std::lock_guard lock(mutex);
    SPEECH_GENERATION.fetch_add(1);
    SPEECH_PENDING = false;
    SPEECH_UNTIL_MS = 0;
    pending.reset();
    // An idle thread would never clear the flag itself.
    if (!saying) busy = false;
  }
};

Speaker& speaker() {
  static Speaker* s = [] {
    auto* sp = new Speaker;  // lives to the end of the process with its thread
    std::thread([sp] { sp->run(); }).detach();
    return sp;
  }();
  return *s;
}

std::mutex g_last_mutex;
std::string g_last_spoken;
std::mutex g_hosted_mutex;
std::function<bool(std::string_view)> g_hosted;

// The installed voices in the synthesizer's order.
std::vector<EspeakVoice> installed_voices() {
  static const std::vector<EspeakVoice> voices = [] {
    std::vector<EspeakVoice> out;
    // Listing needs the data path only, not the audio output.
    static std::once_flag once;
    std::call_once(once, [] { espeak_ng_InitializePath(nullptr); });
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (size_t i = 0; list && list[i]; ++i) {
      const espeak_VOICE* v = list[i];
      // languages: a priority byte, then the language, NUL-terminated.
      std::string lang = v->languages && v->languages[0] ? std::string(v->languages + 1) : std::string();
      out.push_back({v->name ? v->name : "", lang});
    }
    return out;
  }();
  return voices;
}

// The voice to speak with: the chosen one when installed, else the best
// preferred voice of the locale's language.
std::string choose_voice() {
  if (auto chosen = persona::local_voice()) {
    const std::string wanted = text::to_lower(text::trim(*chosen));
    for (const auto& v : installed_voices())
      if (text::to_lower(v.name) == wanted) {
        vlog::info("voice_out", "using chosen on-device voice {}", *chosen);
        return v.name;
      }
    vlog::info("voice_out", "chosen voice {} not installed -- auto-picking", *chosen);
  }
  const char* env = std::getenv("LANG");
  std::string code = env && *env ? env : "en_US";
  code = code.substr(0, code.find('.'));
  if (code == "C" || code == "POSIX") code = "en_US";  // no locale chosen
  std::replace(code.begin(), code.end(), '_', '-');
  const std::string full = text::to_lower(code);
  const std::string lang = full.substr(0, full.find('-'));
  std::optional<EspeakVoice> best;
  bool best_exact = false;
  for (const auto& v : installed_voices()) {
    const std::string vl = text::to_lower(v.language);
    if (!vl.starts_with(lang) || !preferred(v.name)) continue;
    const bool exact = vl == full;
    if (!best || (exact && !best_exact)) {
      best = v;
      best_exact = exact;
    }
  }
  if (best) {
    vlog::info("voice_out", "chose voice {} ({}, quality=1)", best->name, best->language);
    return best->name;
  }
  vlog::info("voice_out",
             "no natural voice installed for {} -- using system default (consider installing the espeak-ng-data "
             "voices for your language)",
             lang);
  return "";
}

}  // namespace

void speak(std::string_view text_in) {
  std::string t = text::trim(text_in);
  if (t.empty()) return;
  const uint64_t busy_at = agent::VOICE_BUSY_AT_MS.load(std::memory_order_acquire);
  if (busy_at != 0) {
    const int64_t now = vclock::get().now_ms();
    const int64_t diff = now - static_cast<int64_t>(busy_at);
    if ((diff < 0 ? 0 : diff) < 90'000) agent::set_voice_busy(true);
  }
  {
    std::lock_guard lock(g_last_mutex);
    g_last_spoken = t;
  }
  std::function<bool(std::string_view)> hosted;
  {
    std::lock_guard lock(g_hosted_mutex);
    hosted = g_hosted;
  }
  if (hosted && hosted(t)) {
    speaker().cancel();
    return;
  }
  speak_on_device(t);
}

void speak_on_device(std::string_view text_in) { pick_voice(text_in); }

void pick_voice(std::string_view text_in) {
  std::string t = text::trim(text_in);
  if (t.empty()) return;
  speaker().queue(Utterance{t, choose_voice(), 0});
}

void stop() {
  {
    std::lock_guard lock(g_last_mutex);
    g_last_spoken.clear();
  }
  speaker().cancel();
}

bool speaking() {
  if (speaker().busy.load() || SPEECH_PENDING.load()) return true;
  return vclock::get().now_ms() < static_cast<int64_t>(SPEECH_UNTIL_MS.load());
}

namespace {

// Words: runs of ASCII letters, digits and apostrophes, or Unicode letters
// (U+00AA on) and numbers (U+00B2 on), lower-cased.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    bool word = (c < 0x80 && (std::isalnum(c) || c == '\'')) || (c >= 0xAA && u_isalpha(c)) ||
                (c >= 0xB2 && (u_isdigit(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE));
    if (word) {
      cur.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (!cur.empty()) {
      out.push_back(text::to_lower(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(text::to_lower(cur));
  return out;
}

}  // namespace

bool is_stop_command(std::string_view heard) {
  static const std::set<std::string> kStop = {"cancel", "pause", "quiet", "stop", "wait"};
  std::set<std::string> spoken;
  {
    std::lock_guard lock(g_last_mutex);
    for (auto& w : words_of(g_last_spoken)) spoken.insert(std::move(w));
  }
  int total = 0, fresh = 0;
  for (const auto& w : words_of(heard)) {
    const bool echoed = spoken.count(w) > 0;
    if (kStop.count(w) && !echoed) return true;
    ++total;
    if (!echoed) ++fresh;
  }
  return fresh >= 2 && static_cast<float>(fresh) / static_cast<float>(total) >= 0.5f;
}

std::vector<Voice> system_voices() {
  std::vector<Voice> out;
  for (const auto& v : installed_voices())
    if (preferred(v.name)) out.push_back({v.name, v.language, "Standard"});
  std::stable_sort(out.begin(), out.end(), [](const Voice& a, const Voice& b) { return a.name < b.name; });
  return out;
}

std::vector<std::pair<std::string, std::string>> aura_voices() { return kAura; }

std::string aura_voice() {
  auto v = persona::voice();
  if (v && std::any_of(kAura.begin(), kAura.end(), [&](const auto& p) { return p.first == *v; })) return *v;
  return "aura-2-thalia-en";
}

void set_hosted_speaker(std::function<bool(std::string_view)> s) {
  std::lock_guard lock(g_hosted_mutex);
  g_hosted = std::move(s);
}

}  // namespace voice_out
