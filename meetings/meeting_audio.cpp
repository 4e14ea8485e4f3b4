// The meeting-audio state and the notes lifecycle: starting and stopping
// the capture threads, closing the note, the meeting-window state, the stop
// rules, the Meet mute watch and the system-audio probe.
#include "meetings/meeting_audio.h"

#include <future>
#include <thread>

#include "core/meeting_events.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "meetings/notes_item.h"
#include "models/backend.h"
#include "platform/atspi.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace meeting_audio {

namespace {

void say(std::string_view line) { vlog::raw(fmt::format("[meeting] {}", line)); }

int64_t wall_now() { return std::max<int64_t>(0, vclock::get().now_ms()); }

// Runs a thread body that must survive its own bugs.
template <class F>
void spawn(const char* what, F&& body) {
  std::thread([what, body = std::forward<F>(body)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      vlog::info("meeting", "{} failed: {}", what, e.what());
    }
  }).detach();
}

void mute_watch(std::shared_ptr<std::atomic<bool>> transcribing, MeetingAudio* audio) {
  MuteButtonCache cache;
  while (transcribing->load()) {
    std::optional<bool> s;
    if (auto ax = audio->accessibility()) s = meet_mute_state(*ax, cache, vclock::get().mono_ns() / 1'000'000);
    const bool was = MEET_MUTED.load();
    if (!s) {
      MEET_MUTED = false;
      if (was) meeting_transcribe::log_meeting("you are not muted in Meet -- your microphone is in the notes again");
    } else {
      MEET_MUTED = *s;
      if (*s != was)
        meeting_transcribe::log_meeting(
            *s ? "you are muted in Meet -- your microphone is left out of the notes until you unmute"
               : "you are not muted in Meet -- your microphone is in the notes again");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // The notes are over: nothing is in them again, so the flag is cleared
  // without a word.
  MEET_MUTED = false;
}

}  // namespace

void Meter::report(float peak) {
  const double decayed = static_cast<double>(level.load()) / 10000.0 * 0.82;
  const double l = std::min(std::max(static_cast<double>(peak), decayed), 1.0);
  level = static_cast<uint64_t>(l * 10000.0);
  updates.fetch_add(1);
}

MeetingAudio::MeetingAudio() : started_ns_(vclock::get().mono_ns()) {}

int64_t MeetingAudio::mark_now() const { return (vclock::get().mono_ns() - started_ns_) / 1'000'000 + 1; }

std::optional<std::string> MeetingAudio::note_id() const {
  std::lock_guard lock(note_mutex_);
  return note_id_;
}
std::optional<std::string> MeetingAudio::current_or_last_note_id() const {
  if (auto id = note_id()) return id;
  std::lock_guard lock(last_note_mutex_);
  return last_note_id_;
}
std::optional<std::string> MeetingAudio::meeting_code() {
  std::lock_guard lock(details.mu);
  return details.details ? details.details->code : std::nullopt;
}
std::vector<std::string> MeetingAudio::participants() {
  std::lock_guard lock(details.mu);
  return details.details ? details.details->names : std::vector<std::string>{};
}
std::optional<bool> MeetingAudio::system_audio_ok() const {
  std::lock_guard lock(ok_mutex_);
  return system_audio_ok_;
}
void MeetingAudio::set_note_id(std::string id) {
  std::lock_guard lock(note_mutex_);
  note_id_ = std::move(id);
}
std::optional<CurrentMeeting> MeetingAudio::current() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}
void MeetingAudio::set_current(std::optional<CurrentMeeting> meeting) {
  std::lock_guard lock(current_mutex_);
  current_ = std::move(meeting);
}
std::optional<std::string> MeetingAudio::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void MeetingAudio::set_accessibility(std::shared_ptr<ax::Accessibility> ax) {
  std::lock_guard lock(ax_mutex_);
  ax_ = std::move(ax);
}

bool MeetingAudio::has_accessibility() const {
  std::lock_guard lock(ax_mutex_);
  return ax_ != nullptr;
}

std::shared_ptr<ax::Accessibility> MeetingAudio::accessibility() {
  std::lock_guard lock(ax_mutex_);
  // The bus is tried once: a session without one answers none from then on.
  if (!ax_ && !ax_tried_) {
    ax_tried_ = true;
    if (auto bus = ax::open_bus()) ax_ = std::shared_ptr<ax::Accessibility>(std::move(*bus));
  }
  return ax_;
}

// ---- offers ----

void MeetingAudio::decline(std::string_view key) {
  std::lock_guard lock(prompts_mutex_);
  prompts_.declined.insert(std::string(key));
  if (key.ends_with(":mic")) prompts_.declined_mic[std::string(key)] = vclock::get().mono_ns() / 1'000'000;
  if (prompts_.offered == key) prompts_.offered.reset();
}

bool MeetingAudio::reset_prompts() {
  std::lock_guard lock(prompts_mutex_);
  const bool had = prompts_.offered.has_value() || !prompts_.declined.empty();
  prompts_.offered.reset();
  prompts_.declined.clear();
  return had;
}

bool MeetingAudio::offer(const std::string& key) {
  std::lock_guard lock(prompts_mutex_);
  if (prompts_.declined.contains(key) || prompts_.offered == key) return false;
  if (auto it = prompts_.declined_mic.find(key); it != prompts_.declined_mic.end())
    if (vclock::get().mono_ns() / 1'000'000 - it->second < 28'800'000) return false;
  prompts_.offered = key;
  return true;
}

std::optional<std::string> MeetingAudio::offered() const {
  std::lock_guard lock(prompts_mutex_);
  return prompts_.offered;
}

// ---- lifecycle ----

void MeetingAudio::start(shell::App* app) {
  if (listening_->exchange(true)) return;
  {
    std::lock_guard lock(error_mutex_);
    last_error_.reset();
  }
  transcript->reset();
  ++threads_started;
  // The threads keep the state alive while they run.
  auto self = weak_from_this().lock();
  spawn("the system-audio start", [this, self] {
    auto meter_ref = meter;
    auto level = std::make_shared<std::function<void(float)>>([meter_ref](float p) { meter_ref->report(p); });
    auto tap = system_audio::SystemAudioTap::start(level, system_sink);
    if (tap) {
      {
        std::lock_guard lock(tap_mutex_);
        // Notes stopped while the tap was starting: stop() found no tap to
        // end, so this one must not go on recording.
        if (!listening_->load()) {
          (*tap)->destroy();
          say("notes stopped before system audio was reached -- not listening to it");
          return;
        }
        tap_ = std::move(*tap);
      }
      {
        std::lock_guard lock(ok_mutex_);
        system_audio_ok_ = true;
      }
      say("listening to system audio");
    } else {
      say(fmt::format("could not start: {}", tap.error()));
      {
        std::lock_guard lock(ok_mutex_);
        system_audio_ok_ = false;
      }
      std::lock_guard lock(error_mutex_);
      last_error_ = tap.error();
      // Notes go on with the microphone: listening stays set so the stop
      // rules still close the note.
    }
  });
  if (!app) return;
  if (transcribing_->exchange(true)) return;
  auto running = transcribing_;
  auto tr = transcript;
  auto sink = system_sink;
  threads_started += 3;
  spawn("the microphone run", [app, tr, running] { meeting_transcribe::run_microphone(*app, tr, running); });
  spawn("the Meet mute watch", [running, this, self] { mute_watch(running, this); });
  spawn("the system-audio run",
        [app, sink, tr, running] { meeting_transcribe::run_system_audio(*app, sink, tr, running); });
}

void MeetingAudio::stop() {
  transcribing_->store(false);
  started_by_hand = false;
  if (!listening_->exchange(false)) return;
  std::unique_ptr<system_audio::SystemAudioTap> tap;
  {
    std::lock_guard lock(tap_mutex_);
    tap = std::move(tap_);
  }
  if (tap) tap->destroy();
  say("stopped listening");
}

void MeetingAudio::close_note(const storage::Storage& store) {
  std::optional<std::string> id;
  {
    std::lock_guard lock(note_mutex_);
    id = std::exchange(note_id_, std::nullopt);
  }
  if (!id) return;
  {
    std::lock_guard lock(last_note_mutex_);
    last_note_id_ = id;
  }
  const std::string text = transcript->text();
  storage::end_meeting_note(store, *id, text, static_cast<int64_t>(transcript->dropped.load()));
  {
    std::lock_guard lock(current_mutex_);
    current_.reset();
  }
  const bool cloud_running = meeting_transcribe::CLOUD_PASSES_RUNNING.load() > 0;
  if (!cloud_running && text::trim(text).empty() && storage::discard_empty_meeting_note(store, *id)) {
    say(fmt::format("note {} had no transcript -- discarded rather than kept as an empty row", *id));
  } else {
    say(fmt::format("note {} closed, {} characters", *id, text.size()));
    if (commands::queue_meeting_summary(store, *id, text, cloud_running ? 120'000 : 0))
      say(fmt::format("notes for {} queued", *id));
  }
  auto closed = storage::resolve_tasks_from_meetings(store);
  if (!closed.empty()) say(fmt::format("attending closed {} task(s)", closed.size()));
}

WindowState MeetingAudio::window_state() {
  const int64_t now = mark_now();
  if (window_check_mark.load() != 0 && now - window_check_mark.load() < 5000) {
    if (window_seen) return WindowState::Present;
    if (ended_mark.load() != 0 && activity_mark.load() <= ended_mark.load()) return WindowState::Ended;
    return WindowState::NoWindow;
  }
  window_check_mark = now;
  capture::MeetingWindowState read = capture::MeetingWindowState::NoMeetingWindow;
  {
    std::lock_guard lock(details.mu);
    details.details.reset();
  }
  if (window_reader) {
    read = window_reader(*this);
  } else if (auto ax = accessibility()) {
    read = capture::meeting_window_ended(*ax, details);
  }
  switch (read) {
    case capture::MeetingWindowState::InCall:
      window_seen = true;
      return WindowState::Present;
    case capture::MeetingWindowState::Ended:
      ended_mark = std::max<int64_t>(1, now);
      meeting_transcribe::log_meeting("the meeting window says the call has ended");
      window_seen = false;
      return WindowState::Ended;
    case capture::MeetingWindowState::NoMeetingWindow:
      break;
  }
  window_seen = false;
  if (ended_mark.load() == 0 || ended_mark.load() < activity_mark.load()) {
    meeting_transcribe::log_meeting(
        "no meeting window visible -- holding the meeting open (a call in a background tab looks exactly like "
        "this)");
    return WindowState::NoWindow;
  }
  meeting_transcribe::log_meeting("the meeting window says the call has ended");
  return WindowState::Ended;
}

void MeetingAudio::stop_notes(shell::App& app, std::string_view reason) {
  meeting_transcribe::log_meeting(reason);
  meeting_assist::stop(app);
  if (auto store = app.state<storage::Storage>()) close_note(**store);
  stop();
  reset_prompts();
  dock::set_notes_item(false);
  (void)app.emit_ordered("meeting-state", meeting_events::to_json(meeting_events::MeetingState{false, std::nullopt}));
}

bool MeetingAudio::run_stop_rules(shell::App& app, std::string_view app_name, const std::optional<std::string>& title) {
  const int64_t now = mark_now();
  const int64_t t = transcript->last_speech_ms.load();
  const int64_t wall = wall_now();
  auto idle = [&] { return std::max<int64_t>(0, mark_now() - activity_mark.load()); };
  if (started_by_hand) {
    if (t != 0 && wall - t >= 1 && wall - t <= 299'999) activity_mark = now;
    if (idle() > 299'999) {
      stop_notes(app, "started by hand, and nobody has spoken for five minutes -- stopping notes");
      return true;
    }
    return false;
  }
  const WindowState state = window_state();
  const int64_t silence = t != 0 ? wall - t : 0;
  if (state == WindowState::Present) {
    activity_mark = now;
    if (now - detected_log_mark.load() >= 4000) {
      detected_log_mark = now;
      meeting_transcribe::log_meeting(
          fmt::format("still detected: app={} title={}", app_name, vlog::content(title.value_or(""))));
    }
    std::optional<capture::MeetingDetails> d;
    {
      std::lock_guard lock(details.mu);
      d = details.details;
    }
    auto id = note_id();
    if (id && d)
      if (auto store = app.state<storage::Storage>()) {
        std::optional<std::string_view> code;
        if (d->code) code = *d->code;
        storage::note_meeting_details(**store, *id, code, d->names);
      }
    return false;
  }
  int64_t limit = 0;
  std::string_view reason;
  if (state == WindowState::Ended) {
    limit = 10'000;
    reason = "call is over -- stopping notes";
  } else if (silence >= 60'000) {
    limit = 60'000;
    reason = "no meeting window and nobody has spoken for a minute -- stopping notes";
  } else {
    limit = 900'000;
    reason = "no meeting seen for a long time -- stopping notes";
  }
  if (idle() >= limit) {
    stop_notes(app, reason);
    return true;
  }
  return false;
}

Result<bool> MeetingAudio::probe_system_audio() {
  if (listening()) {
    std::lock_guard lock(ok_mutex_);
    system_audio_ok_ = true;
    return true;
  }
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  std::thread([answer] {
    auto tap = system_audio::SystemAudioTap::start(nullptr, nullptr);
    if (tap) {
      (*tap)->destroy();
      answer->set_value(std::nullopt);
    } else {
      answer->set_value(tap.error());
    }
  }).detach();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return std::unexpected(std::string("the audio tap did not answer in time"));
  auto error = future.get();
  if (error) say(fmt::format("system audio probe: {}", *error));
  std::lock_guard lock(ok_mutex_);
  system_audio_ok_ = !error;
  return !error;
}

// ---- Meet mute ----

std::optional<bool> mute_state_of(std::string_view label) {
  const std::string l = text::to_lower(text::trim(label));
  if (l.starts_with("turn on microphone")) return true;
  if (l.starts_with("turn off microphone")) return false;
  return std::nullopt;
}

namespace {

std::optional<bool> element_mute_state(ax::Accessibility& ax, const ax::Element& e) {
  auto label = ax.string_attr(e, "AXDescription");
  if (!label || text::trim(*label).empty()) label = ax.string_attr(e, "AXTitle");
  if (!label) return std::nullopt;
  return mute_state_of(*label);
}

}  // namespace

std::optional<bool> meet_mute_state(ax::Accessibility& ax, MuteButtonCache& cache, int64_t now_ms) {
  if (cache.button) {
    if (auto s = element_mute_state(ax, cache.button)) return s;
    cache.button.reset();
  }
  const int64_t gap = cache.fruitless >= 5 ? 30'000 : 3'000;
  if (cache.last_search_ms >= 0 && now_ms - cache.last_search_ms < gap) return std::nullopt;
  cache.last_search_ms = now_ms;
  for (const auto& app : ax.running_apps()) {
    if (!storage::is_browser_app(app.name)) continue;
    auto element = ax.application(app.pid);
    if (!element) continue;
    auto windows = ax.windows(*element);
    if (!windows) continue;
    for (const auto& w : *windows) {
      auto title = ax.string_attr(w, "AXTitle");
      auto service = meeting_service(app.name, title ? std::optional<std::string_view>(*title) : std::nullopt);
      if (service != "Google Meet") continue;
      std::vector<ax::Element> stack{w};
      size_t seen = 0;
      while (!stack.empty() && seen < 6000) {
        ax::Element e = stack.back();
        stack.pop_back();
        ++seen;
        if (auto s = element_mute_state(ax, e)) {
          cache.button = e;
          cache.fruitless = 0;
          return s;
        }
        if (auto kids = ax.children(e))
          for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
      }
    }
  }
  ++cache.fruitless;
  return std::nullopt;
}

}  // namespace meeting_audio
