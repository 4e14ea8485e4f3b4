// The dictation session: the slot and the key handlers, the on-device and
// cloud starts, the "dictate" thread that feeds the recogniser and hands
// settled sentences to the typist, and dictation.log.
#include "voice/dictate.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "loops/tasks.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_stream.h"
#include "meetings/voice_listener.h"
#include "models/backend.h"
#include "storage/storage.h"
#include "voice/speech_words.h"

namespace dictate {

std::atomic<bool> HELD{false};

Slot& SESSION() {
  static Slot slot;
  return slot;
}

namespace {

struct LastKey {
  std::mutex mutex;
  std::optional<int64_t> at_ns;
};
LastKey& LAST_KEY_AT() {
  static LastKey k;
  return k;
}

std::mutex g_parts_mutex;
SessionParts& parts_slot() {
  static SessionParts parts = default_parts();
  return parts;
}
SessionParts current_parts() {
  std::lock_guard lock(g_parts_mutex);
  return parts_slot();
}

std::atomic<int> g_in_flight{0};

int64_t mono_ms() { return vclock::get().mono_ns() / 1'000'000; }

void emit_state(shell::App& app, DictationState state) {
  state.held = HELD.load();
  speech::send(app, state);
}

void notice(shell::App& app, std::string_view title, std::string_view text) {
  notch::notify(tasks::emitter(app), "task", title, text);
}

// Empties the slot only when it still holds this session's flag.
void free_slot(const std::shared_ptr<std::atomic<bool>>& stop) {
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  if (slot.entry && slot.entry->stop == stop) slot.entry.reset();
}

bool notes_running(shell::App& app) {
  auto audio = app.registry().try_state<meeting_audio::MeetingAudio>();
  return audio && audio->listening();
}

bool holds_device_run(const Slot& slot, const std::shared_ptr<const int>& run) {
  return slot.entry && !slot.entry->stop && slot.entry->device_run == run;
}

// On the main thread: the listener's run of this on-device session records.
void device_run_started(shell::App& app, const std::shared_ptr<const int>& run) {
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  if (!holds_device_run(slot, run)) return;
  emit_state(app, {true, "", 0, false, "device", false});
  log("[dictate] on-device dictation started (no cloud)");
}

// On the main thread: the run is over, on its own (the turn was typed) or
// because it could not set up. A session stopped meanwhile said so already.
void device_run_ended(shell::App& app, const std::shared_ptr<const int>& run, const std::string& failure) {
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  if (!holds_device_run(slot, run)) return;
  slot.entry.reset();
  if (!failure.empty()) {
    log(fmt::format("[dictate] on-device dictation failed: {}", failure));
    notice(app, "Dictation", failure);
  }
  emit_state(app, {false, "", 0, false, "device", false});
}

}  // namespace

void log(std::string_view text) {
  // dictation.log first: whoever has seen a line on standard output finds
  // it in the file too.
  const int fd = app_paths::open_private_log(app_paths::product_log_dir() / "dictation.log");
  if (fd >= 0) {
    const int64_t ms = vclock::get().now_ms();
    const std::string line = fmt::format("{} {}\n", ms < 0 ? 0 : ms / 1000, vlog::one_line(text));
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  vlog::raw(text);
}

void set_parts(SessionParts parts) {
  std::lock_guard lock(g_parts_mutex);
  parts_slot() = std::move(parts);
}

// ---- The controls ----

bool on_fn_held(shell::App& app) {
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  if (slot.entry) {
    log("[dictate] fn held, but a dictation is already running");
    return false;
  }
  log("[dictate] fn held: start");
  HELD.store(true);
  start_session(app, slot.entry);
  return slot.entry.has_value();
}

void on_fn_released(shell::App& app) {
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  if (HELD.load() && slot.entry) {
    log("[dictate] fn let go: stop");
    stop_session(app, slot.entry);
  }
}

void on_dictation_key(shell::App& app) {
  {
    auto& last = LAST_KEY_AT();
    std::lock_guard lock(last.mutex);
    const int64_t now = vclock::get().mono_ns();
    if (last.at_ns && now - *last.at_ns < 700'000'000) {
      log(fmt::format("[dictate] key: ignored, a second tap within {} ms", 700));
      return;
    }
    last.at_ns = now;
  }
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  log(fmt::format("[dictate] key: {}", slot.entry ? "stop" : "start"));
  if (slot.entry) {
    stop_session(app, slot.entry);
  } else {
    HELD.store(false);
    start_session(app, slot.entry);
  }
}

bool is_running() {
  auto& slot = SESSION();
  std::lock_guard lock(slot.mutex);
  return slot.entry.has_value();
}

bool is_busy() {
  auto& slot = SESSION();
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  return !lock.owns_lock() || slot.entry.has_value();
}

void start_session(shell::App& app, std::optional<Entry>& slot) {
  if (notes_running(app)) {
    notice(app, "Dictation", "Not while notes are running on a call.");
    return;
  }
  const SessionParts parts = current_parts();
  if (!parts.cloud_possible || !parts.cloud_possible()) {
    auto listener = app.registry().try_state<speech::VoiceListener>();
    if (!listener || !speech::on_device_available()) {
      notice(app, "Dictation", "Sign in to dictate: the recogniser runs through Quillet.");
      return;
    }
    std::vector<std::string> words;
    if (auto store = app.registry().try_state<storage::Storage>()) words = vocab::speech_context_words(*store);
    // The session is said to run once the microphone records; a run that
    // could not set up ends it with the listener's sentence.
    auto run = std::make_shared<const int>(0);
    speech::RunWatch watch;
    watch.started = [&app, run] { (void)app.post_main([&app, run] { device_run_started(app, run); }); };
    watch.ended = [&app, run](const std::string& failure) {
      (void)app.post_main([&app, run, failure] { device_run_ended(app, run, failure); });
    };
    if (!listener->start_in(app, std::move(words), speech::ListenMode::Dictation, std::move(watch))) {
      notice(app, "Dictation",
             "Dictation could not start while Nimbo is listening for something else; try again in a moment.");
      return;
    }
    slot = Entry{nullptr, run};
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  g_in_flight.fetch_add(1);
  try {
    std::thread([&app, stop, parts] {
      pthread_setname_np(pthread_self(), "dictate");
      try {
        run_cloud(app, stop, parts);
      } catch (const std::exception& e) {
        log(fmt::format("[dictate] the session failed: {}", e.what()));
        free_slot(stop);
        emit_state(app, {false, "", 0, false, "cloud", false});
      }
      g_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // Nothing runs: the slot stays free.
    g_in_flight.fetch_sub(1);
    notice(app, "Dictation", "Dictation could not start.");
    return;
  }
  // The cloud session says it runs once its microphone and recogniser are
  // open (run_cloud): a microphone that fails is never reported as running.
  slot = Entry{stop};
}

void stop_session(shell::App& app, std::optional<Entry>& slot) {
  if (!slot) return;
  Entry entry = std::move(*slot);
  slot.reset();
  if (entry.stop) {
    entry.stop->store(true);
    log("[dictate] stop requested");
    return;
  }
  if (auto listener = app.registry().try_state<speech::VoiceListener>()) listener->stop();
  emit_state(app, {false, "", 0, false, "device", false});
  log("[dictate] on-device dictation finalised");
}

// ---- The cloud session ----

namespace {

// Hands every settled line of the user's side not yet looked at to the
// typist; true when one was handed over.
bool hand_over(const meeting_transcribe::TranscriptSnapshot& snap, size_t& next, TypistChannel& channel) {
  bool any = false;
  for (; next < snap.lines.size(); ++next) {
    const auto& line = snap.lines[next];
    if (line.speaker != meeting_transcribe::Speaker::Me) continue;
    std::string t = text::trim(line.text);
    if (t.empty()) continue;
    channel.send(TypistMsg{TypistMsg::Kind::Heard, std::move(t), {}, {}, false});
    any = true;
  }
  return any;
}

}  // namespace

int sessions_in_flight_for_tests() { return g_in_flight.load(); }

void run_cloud(shell::App& app, std::shared_ptr<std::atomic<bool>> stop, const SessionParts& parts) {
  const bool held = HELD.load();
  auto ended_early = [&](std::unique_ptr<Microphone> mic) {
    free_slot(stop);
    emit_state(app, {false, "", 0, false, "cloud", held});
    if (mic) mic->stop();
  };
  auto transcript = std::make_shared<meeting_transcribe::Transcript>();
  auto started = parts.start_microphone();
  if (!started) {
    log(fmt::format("[dictate] microphone failed: {}", started.error()));
    notice(app, "Dictation", fmt::format("The microphone could not start: {}", started.error()));
    ended_early(nullptr);
    return;
  }
  std::unique_ptr<Microphone> mic = std::move(*started);
  const double rate = mic->sample_rate();

  Context ctx = parts.gather_context(app);
  log(fmt::format("[dictate] typing into {} ({}){}", ctx.app_name, ctx.kind, ctx.latin_only ? ", in Latin letters" : ""));

  std::unique_ptr<Recogniser> rec;
  bool live = false;
  const char* mode = std::getenv("NIMBO_DICTATE");
  if (!(mode && std::string_view(mode) == "deepgram")) {
    rec = parts.open_live(transcript, ctx, rate);
    live = rec != nullptr;
  }
  if (!rec) rec = parts.open_listen(transcript, ctx.names, rate);
  if (!rec) {
    ended_early(std::move(mic));
    return;
  }
  emit_state(app, {true, "", 0, false, "cloud", held});
  log(fmt::format("[dictate] listening ({} Hz) via {}, {} key terms", static_cast<int64_t>(std::llround(rate)),
                  live ? "gpt-live-transcribe" : "deepgram", ctx.names.size()));

  auto channel = std::make_shared<TypistChannel>();
  auto words = std::make_shared<std::atomic<uint64_t>>(0);
  std::thread typist;
  try {
    typist = std::thread([run = parts.run_typist, channel, start = TypistStart{channel, &app, ctx, words, held}]() mutable {
      pthread_setname_np(pthread_self(), "dictate-typist");
      try {
        run(std::move(start));
      } catch (const std::exception& e) {
        log(fmt::format("[dictate] the typist failed: {}", e.what()));
      }
      channel->drop_receiver();
    });
  } catch (const std::system_error&) {
    // Without a typist nothing can be typed: the session finishes at once.
    log("[dictate] the typist could not start");
    stop->store(true);
  }

  int64_t last_activity = mono_ms();
  size_t next_line = 0;
  std::string last_partial;
  bool replaced = false;
  while (true) {
    for (const auto& chunk : mic->take_samples()) rec->send(chunk);
    const auto snap = transcript->snapshot();
    if (hand_over(snap, next_line, *channel)) last_activity = mono_ms();
    if (snap.partial_me != last_partial) {
      last_partial = snap.partial_me;
      if (!last_partial.empty()) last_activity = mono_ms();
      emit_state(app, {true, last_partial, words->load(), false, "cloud", held});
    }
    if (rec->failed()) {
      const std::string error = rec->error().value_or("connection lost");
      std::unique_ptr<Recogniser> other;
      if (live && next_line == 0 && !replaced) other = parts.open_listen(transcript, ctx.names, rate);
      if (other) {
        log(fmt::format("[dictate] live recogniser failed ({}); continuing on deepgram", error));
        rec->close();
        rec = std::move(other);
        live = false;
        replaced = true;
      } else {
        log(fmt::format("[dictate] stream failed: {}", error));
        notice(app, "Dictation stopped", fmt::format("The recogniser dropped: {}", error));
        break;
      }
    }
    if (stop->load()) break;
    if (mono_ms() - last_activity > 90'000) {
      log(fmt::format("[dictate] nothing heard for {}s, stopping", 90));
      break;
    }
    vclock::sleep_ms(60);
  }

  // Finishing.
  emit_state(app, {true, last_partial, words->load(), true, "cloud", held});
  for (const auto& chunk : mic->take_samples()) rec->send(chunk);
  mic->stop();
  rec->close();
  hand_over(transcript->snapshot(), next_line, *channel);
  channel->send(TypistMsg{TypistMsg::Kind::End, {}, {}, {}, false});
  channel->close();
  if (typist.joinable()) typist.join();
  // No app was switched to manual accessibility here: that switch has no
  // counterpart on this desktop.
  free_slot(stop);
  emit_state(app, {false, "", words->load(), false, "cloud", held});
  log(fmt::format("[dictate] done: {} words typed ({})", words->load(), mic->summary()));
}

// ---- The typist's channel ----

void TypistChannel::send(TypistMsg msg) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    queue_.push_back(std::move(msg));
  }
  changed_.notify_all();
}

void TypistChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void TypistChannel::drop_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

TypistChannel::Got TypistChannel::receive(std::optional<int64_t> limit_ms, TypistMsg& out) {
  const int64_t deadline = limit_ms ? mono_ms() + *limit_ms : 0;
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.erase(queue_.begin());
      return Got::Message;
    }
    // With a limit the caller waits for answers that may still come (a
    // polish after the session ended): closed or not, only time ends it.
    if (closed_ && !limit_ms) return Got::Closed;
    if (limit_ms && mono_ms() >= deadline) return Got::Timeout;
    // The deadline is on the process clock, which a test moves: look again
    // often rather than sleep through it.
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// ---- The hosted listen stream ----

std::string listen_query(double sample_rate, const std::vector<std::string>& names) {
  const double r = std::isnan(sample_rate) || sample_rate < 0 ? 0.0 : std::round(sample_rate);
  std::string q = fmt::format(
      "model={}&language=en&encoding=linear16&sample_rate={}&channels=1&smart_format=true&punctuate=true&numerals=true&"
      "filler_words=false&interim_results=true&endpointing=300&utterance_end_ms=1000&diarize=false",
      "nova-3", static_cast<uint64_t>(r));
  for (size_t i = 0; i < names.size() && i < 60; ++i) q += "&keyterm=" + line::url_encode(names[i]);
  q += "&purpose=dictation";
  return q;
}

namespace {

class ListenRecogniser final : public Recogniser {
 public:
  explicit ListenRecogniser(std::unique_ptr<meeting_stream::LiveStream> s) : stream_(std::move(s)) {}
  void send(const std::vector<float>& samples) override { stream_->push(samples); }
  bool failed() const override { return stream_->failed(); }
  std::optional<std::string> error() const override { return stream_->last_error(); }
  void close() override { stream_->finish(); }

 private:
  std::unique_ptr<meeting_stream::LiveStream> stream_;
};

}  // namespace

std::unique_ptr<Recogniser> open_listen_stream(std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                               const std::vector<std::string>& names, double rate) {
  auto stream = meeting_stream::LiveStream::open_with(listen_query(rate, names), "dictation",
                                                      meeting_transcribe::Speaker::Me, std::move(transcript), rate);
  if (!stream) return nullptr;
  return std::make_unique<ListenRecogniser>(std::move(stream));
}

}  // namespace dictate
