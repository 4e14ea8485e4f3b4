#pragma once
// The one shared state of meeting capture: whether notes are running, the
// system-audio tap, the live transcript, the call and its note, the offer
// bookkeeping; and the call watcher that offers to take notes and stops
// them by the stop rules.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "relay/call_service.h"
#include "capture/meeting.h"
#include "core/result.h"
#include "meetings/meeting_transcribe.h"
#include "platform/system_audio_tap.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace ax {
class Accessibility;
}

namespace meeting_audio {

// True while the user is muted in Google Meet: the microphone side then
// hears silence.
inline std::atomic<bool> MEET_MUTED{false};

struct CurrentMeeting {
  std::string service;
  int64_t started_at = 0;
};

// The system-audio level, times 10000, decaying by 0.82 per report.
struct Meter {
  std::atomic<uint64_t> level{0};
  std::atomic<uint64_t> updates{0};
  void report(float peak);
};

enum class WindowState { Present, Ended, NoWindow };

struct Prompts {
  std::optional<std::string> offered;
  std::set<std::string> declined;
  std::map<std::string, int64_t> declined_mic;  // key -> monotonic ms
};

class MeetingAudio : public std::enable_shared_from_this<MeetingAudio> {
 public:
  MeetingAudio();
  MeetingAudio(const MeetingAudio&) = delete;
  MeetingAudio& operator=(const MeetingAudio&) = delete;

  // ---- readers ----
  std::optional<std::string> note_id() const;
  std::optional<std::string> current_or_last_note_id() const;
  std::optional<std::string> meeting_code();
  std::vector<std::string> participants();
  std::optional<bool> system_audio_ok() const;
  void set_note_id(std::string id);
  std::optional<CurrentMeeting> current() const;
  void set_current(std::optional<CurrentMeeting> meeting);
  bool listening() const { return listening_->load(); }
  bool transcribing() const { return transcribing_->load(); }

  // ---- offers ----
  void decline(std::string_view key);
  // Clears the offer and the declined keys; true when there was either.
  bool reset_prompts();
  // Under the offer lock: whether the key becomes the new offer.
  bool offer(const std::string& key);
  std::optional<std::string> offered() const;

  // ---- lifecycle ----
  // Starts the tap and, with an app, the microphone, mute-watch and
  // system-audio threads. A second start while listening does nothing.
  void start(shell::App* app);
  void stop();
  void close_note(const storage::Storage& store);
  WindowState window_state();
  Result<bool> probe_system_audio();
  // The stop rules, on the watcher's pass while notes run; true when they
  // stopped the notes.
  bool run_stop_rules(shell::App& app, std::string_view app_name, const std::optional<std::string>& title);
  // Stopping by the rules (and by hand): assist, note, audio, offers, event.
  void stop_notes(shell::App& app, std::string_view reason);

  // Monotonic milliseconds since this state was made (never 0 once made).
  int64_t mark_now() const;

  // ---- shared fields ----
  std::shared_ptr<Meter> meter = std::make_shared<Meter>();
  std::atomic<int64_t> activity_mark{0};
  std::shared_ptr<system_audio::AudioSink> system_sink = std::make_shared<system_audio::AudioSink>();
  std::shared_ptr<meeting_transcribe::Transcript> transcript = std::make_shared<meeting_transcribe::Transcript>();
  std::atomic<int64_t> detected_log_mark{0};
  std::atomic<int64_t> window_check_mark{0};
  std::atomic<bool> window_seen{false};
  std::atomic<int64_t> ended_mark{0};
  std::atomic<bool> started_by_hand{false};
  capture::DetailsSlot details;

  // Seams: the accessibility tree the window and mute reads use (the bus
  // when unset) and the meeting-window read itself.
  void set_accessibility(std::shared_ptr<ax::Accessibility> ax);
  std::shared_ptr<ax::Accessibility> accessibility();
  bool has_accessibility() const;
  std::function<capture::MeetingWindowState(MeetingAudio&)> window_reader;
  // The threads start() spawns, for tests that count them.
  std::atomic<int> threads_started{0};

  std::optional<std::string> last_error() const;

 private:
  std::shared_ptr<std::atomic<bool>> listening_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> transcribing_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex tap_mutex_, error_mutex_, prompts_mutex_, current_mutex_, note_mutex_, last_note_mutex_,
      ok_mutex_, ax_mutex_;
  std::unique_ptr<system_audio::SystemAudioTap> tap_;
  std::optional<std::string> last_error_;
  Prompts prompts_;
  std::optional<CurrentMeeting> current_;
  std::optional<std::string> note_id_, last_note_id_;
  std::optional<bool> system_audio_ok_;
  std::shared_ptr<ax::Accessibility> ax_;
  bool ax_tried_ = false;
  int64_t started_ns_;

};

// One pass of the call watcher (from the capture loop): offers notes for a
// call in front, withdraws a stale offer, runs the stop rules while notes
// run.
void watch_tick(shell::App& app, std::string_view app_name, const std::optional<std::string>& title);

// Whether the user is muted in a Meet window: true, false, or none when no
// mute button can be read.
struct MuteButtonCache {
  ax::Element button;
  int64_t last_search_ms = -1;
  int fruitless = 0;
};
std::optional<bool> meet_mute_state(ax::Accessibility& ax, MuteButtonCache& cache, int64_t now_ms);
// The mute state an element's label gives.
std::optional<bool> mute_state_of(std::string_view label);

}  // namespace meeting_audio

namespace commands {

// accept_meeting_notes: starts notes on a call (the service the offer
// named; helper: also the in-call helper; key: the offer key).
Result<void> start_meeting_notes(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store,
                                 std::string_view service, bool helper, std::optional<std::string_view> key);

}  // namespace commands

namespace commands {

// Summaries go ahead of the background passes queued at the default 0.
inline constexpr int64_t kMeetingSummaryPriority = 2;

// Queues the note's summary job ({"id": note id}) to run after the delay;
// false when the transcript has under 40 words or the job is already
// waiting.
bool queue_meeting_summary(const storage::Storage& store, std::string_view note_id, std::string_view transcript,
                           int64_t delay_ms);

}  // namespace commands
