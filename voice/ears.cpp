// Listening through the dictation recogniser, taking heard lines and
// judging whom they were said to.
#include "voice/ears.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "voice/addressee.h"
#include "voice/conversation_memory.h"
#include "voice/conversation_slot.h"
#include "voice/live_loop.h"
#include "voice/dictate_live.h"
#include "voice/voice_audio.h"
#include "voice/voice_log.h"

namespace agent {

const std::string_view kEarsDescription =
    "Your voice while you talked to Nimbo, streamed as you spoke. Nothing kept by the provider.";

namespace {

constexpr std::string_view kEarsPrompt =
    "Someone talking out loud to Nimbo, their personal assistant on their computer: questions, requests and short "
    "replies. They may mix Hindi and English.";

std::mutex g_ears_mutex;
std::shared_ptr<dictate_live::LiveTranscribe> g_ears;

std::mutex g_terms_mutex;
std::vector<std::string> g_terms;

std::atomic<int> g_listening{0};

// Ends the ears: those open now, or only `own` when they are still the ones
// open (a conversation started since has ears of its own).
void end_ears(const std::weak_ptr<dictate_live::LiveTranscribe>* own) {
  std::shared_ptr<dictate_live::LiveTranscribe> stream;
  {
    std::lock_guard lock(g_ears_mutex);
    if (own && (!g_ears || g_ears != own->lock())) return;
    RECOGNISER_EARS.store(false);
    stream = std::move(g_ears);
  }
  // Finishing may wait seconds for the stream; the caller never does.
  if (stream) std::thread([stream] { stream->finish(kEarsDescription); }).detach();
}

uint64_t epoch_ms() {
  int64_t v = vclock::get().now_ms();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// Nimbo's voice is still heard for 2 s after it stopped.
bool agent_recently_heard(uint64_t within_ms) {
  if (AGENT_SPEAKING.load()) return true;
  uint64_t quiet = AGENT_QUIET_SINCE_MS.load(), now = epoch_ms();
  return quiet != 0 && now >= quiet && now - quiet < within_ms;
}

void judge(std::string text, uint64_t line) {
  auto started = std::chrono::steady_clock::now();
  bool verdict = is_addressed(text);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  record_verdict(line, text, verdict, took.count());
}

}  // namespace

void set_ears_terms(std::vector<std::string> terms) {
  std::lock_guard lock(g_terms_mutex);
  g_terms = std::move(terms);
}

bool open_ears(std::shared_ptr<std::atomic<bool>> running, double sample_rate) {
  if (const char* v = std::getenv("NIMBO_TALK_EARS"); v && std::string_view(v) == "deepgram") return false;
  auto transcript = std::make_shared<meeting_transcribe::Transcript>();
  dictate_live::Config config{std::string(kEarsPrompt), {}, {"en", "hi"}};
  {
    std::lock_guard lock(g_terms_mutex);
    config.keywords.assign(g_terms.begin(), g_terms.begin() + static_cast<long>(std::min<size_t>(g_terms.size(), 40)));
  }
  auto stream = dictate_live::LiveTranscribe::open(transcript, std::move(config), sample_rate);
  if (!stream) return false;
  {
    std::lock_guard lock(g_ears_mutex);
    g_ears = *stream;
  }
  RECOGNISER_EARS.store(true);
  voice_log("[agent] listening through the dictation recogniser");
  g_listening.fetch_add(1);
  std::thread([running, transcript, own = std::weak_ptr(*stream)] {
    Listening listening(transcript);
    while (running->load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      if (!listening.pass()) break;
    }
    end_ears(&own);
    g_listening.fetch_sub(1);
  }).detach();
  return true;
}

void close_ears() { end_ears(nullptr); }

int listening_threads_for_tests() { return g_listening.load(); }

void feed_ears(const std::vector<float>& samples) {
  std::lock_guard lock(g_ears_mutex);
  if (g_ears) g_ears->send(samples);
}

uint64_t take_heard(std::string_view text, bool judging) {
  const uint64_t line = JUDGED_TURN.fetch_add(1) + 1;
  ADDRESSEE_STATE.store(judging ? 1 : 0);
  ADDRESSEE_CHANGED_AT_MS.store(epoch_ms());
  LAST_HEARD_LINE.set(std::string(text));
  USER_HEARD_AT_MS.store(epoch_ms());
  LAST_USER_LINE_AT.set(conversation_clock()->now_ms());
  inject_user_message(text);
  if (judging) std::thread(judge, std::string(text), line).detach();
  return line;
}

void record_verdict(uint64_t line, std::string_view text, bool to_nimbo, int64_t took_ms) {
  voice_log(fmt::format("[agent] said to Nimbo: {} ({} ms)", to_nimbo ? "true" : "false", took_ms));
  VERDICT_HISTORY.push(line, to_nimbo);
  if (JUDGED_TURN.load() != line || ADDRESSEE_STATE.load() != 1) {
    if (!to_nimbo) voice_log("[agent] late verdict ignored: the line was already answered");
    return;
  }
  if (to_nimbo) {
    ADDRESSEE_STATE.store(0);
  } else {
    NOT_SAID_SLOT.set(std::string(text));
    ADDRESSEE_STATE.store(2);
  }
  ADDRESSEE_CHANGED_AT_MS.store(epoch_ms());
}

Listening::Listening(std::shared_ptr<meeting_transcribe::Transcript> transcript)
    : transcript_(std::move(transcript)), last_speech_ns_(vclock::get().mono_ns()) {}

bool Listening::pass() {
  {
    std::unique_lock lock(g_ears_mutex);
    if (g_ears && g_ears->failed()) {
      lock.unlock();
      voice_log("[agent] the dictation recogniser failed; the agent listens itself");
      RECOGNISER_EARS.store(false);
      return false;
    }
  }
  const auto& clock = vclock::get();
  auto snap = transcript_->snapshot();
  for (; seen_ < snap.lines.size(); ++seen_) {
    const auto& settled = snap.lines[seen_];
    std::string trimmed = text::trim(settled.text);
    if (agent_recently_heard(2000) && is_own_echo(settled.text)) {
      voice_log(fmt::format("[agent] heard Nimbo's own voice, not taken: {}", vlog::content(trimmed)));
      continue;
    }
    if (settled.speaker != meeting_transcribe::Speaker::Me || trimmed.empty()) continue;
    pending_.push_back(std::move(trimmed));
    last_speech_ns_ = clock.mono_ns();
  }
  std::string partial = text::trim(snap.partial_me);
  if (!partial.empty()) {
    const uint64_t now = epoch_ms();
    USER_HEARD_AT_MS.store(now);
    last_speech_ns_ = clock.mono_ns();
    if (agent_recently_heard(700) && !BARGE_IN.load() && now - std::min(now, BARGE_IN_AT_MS.load()) > 3000) {
      bool stop = KEY_HELD.load() ||
                  (ECHO_CANCELLED.load() && text::split_white(partial).size() >= 3 && !is_own_echo(partial));
      if (stop) {
        voice_log(fmt::format("[agent] talking over Nimbo: stopping it ({})", vlog::content(partial)));
        BARGE_IN.store(true);
        BARGE_IN_AT_MS.store(now);
      }
    }
  }
  if (SELF_TEST.load()) {
    pending_.clear();
    return true;
  }
  if (!pending_.empty() && clock.mono_ns() - last_speech_ns_ >= 700'000'000 && partial.empty()) {
    std::string joined;
    for (const auto& p : pending_) joined += (joined.empty() ? "" : " ") + p;
    pending_.clear();
    voice_log(fmt::format("[agent] heard: {}", vlog::content(joined)));
    take_heard(joined, !first_line_ && !KEY_HELD.load());
    first_line_ = false;
  }
  return true;
}

}  // namespace agent
