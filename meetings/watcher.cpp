// The call watcher (one pass per capture pass) and the start of notes.
#include "capture/capture.h"
#include "core/meeting_events.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_audio.h"
#include "meetings/assist.h"
#include "meetings/notch_island.h"
#include "meetings/notes_item.h"
#include "models/backend.h"
#include "models/features.h"
#include "storage/jobs/jobs.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace meeting_audio {

void watch_tick(shell::App& app, std::string_view app_name, const std::optional<std::string>& title) {
  auto store = app.state<storage::Storage>();
  if (!store) return;
  if ((*store)->get_string_setting("meeting_notes_enabled") != "true") return;
  auto audio_state = app.state<MeetingAudio>();
  if (!audio_state) return;
  MeetingAudio& audio = **audio_state;
  if (!audio.has_accessibility())
    if (auto engine = app.state<capture::CaptureEngine>())
      if (auto ax = (*engine)->accessibility()) audio.set_accessibility(ax);

  if (!audio.listening()) {
    const bool route = backend::own_openai_active() ? backend::active_deepgram_key().has_value()
                                                    : backend::session_token().has_value();
    if (!route) return;
  }
  auto service = meeting_service(app_name, title ? std::optional<std::string_view>(*title) : std::nullopt);
  if (audio.listening()) {
    audio.run_stop_rules(app, app_name, title);
    return;
  }
  bool by_mic = false;
  if (!service)
    if (auto ax = audio.accessibility())
      if (auto mic_app = capture::messaging_call_app(*ax, app_name, title)) {
        service = *mic_app;
        by_mic = true;
      }
  if (!service) {
    if (audio.mark_now() - audio.activity_mark.load() >= 45'000) {
      audio.reset_prompts();
      (void)app.emit("meeting-offer-withdrawn", nullptr);
    }
    return;
  }
  if (audio.window_state() == WindowState::Ended) {
    if (audio.reset_prompts()) (void)app.emit("meeting-offer-withdrawn", nullptr);
    return;
  }
  audio.activity_mark = audio.mark_now();
  const std::string key = by_mic ? *service + ":mic" : offer_key(*service, title);
  if (!audio.offer(key)) return;
  meeting_transcribe::log_meeting(fmt::format("{} is on screen{} -- offering to take notes", *service,
                                              by_mic ? " and holds the microphone" : ""));
  (void)app.emit_ordered("meeting-offer", meeting_events::to_json(meeting_events::MeetingOffer{*service, key}));
  // The island may have been hidden by another window: bring it back so
  // the page can show the offer.
  notch::reassert_on_main(app);
}

}  // namespace meeting_audio

namespace commands {

bool queue_meeting_summary(const storage::Storage& store, std::string_view note_id, std::string_view transcript,
                           int64_t delay_ms) {
  if (text::split_white(transcript).size() < 40) return false;
  const int64_t due = vclock::get().now_ms() + std::max<int64_t>(0, delay_ms);
  try {
    return storage::enqueue_job_unless_queued(store, "summarise_meeting", nlohmann::json{{"id", note_id}}, due, {},
                                              kMeetingSummaryPriority)
        .has_value();
  } catch (const std::exception& e) {
    vlog::info("meeting", "could not queue the notes of {}: {}", note_id, e.what());
    return false;
  }
}

Result<void> start_meeting_notes(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store,
                                 std::string_view service, bool helper, std::optional<std::string_view> key) {
  if (auto problem = backend::voice_problem()) return std::unexpected(*problem);
  // The admin's switch decides whether the in-call helper may come along.
  helper = helper && features::enabled(store, "meeting_helper");
  audio.activity_mark = audio.mark_now();
  audio.start(&app);
  if (helper) {
    std::optional<std::string> code;
    if (key)
      if (size_t colon = key->find(':'); colon != std::string_view::npos && key->size() - colon - 1 >= 8)
        code = std::string(key->substr(colon + 1));
    if (!code) code = audio.meeting_code();
    meeting_helper::start(app, service, code, audio.participants());
  }
  std::optional<std::string> id;
  if (auto code = audio.meeting_code())
    if (auto resumable = storage::resumable_meeting_note(store, *code, 10'800'000)) {
      storage::reopen_meeting_note(store, resumable->id);
      auto lines = meeting_transcribe::parse_lines(resumable->transcript);
      vlog::raw(fmt::format("[meeting] resuming note {} with {} line(s) already recorded", resumable->id,
                            lines.size()));
      audio.transcript->seed(std::move(lines));
      // An earlier call's lines are history, not questions to answer now.
      if (helper) meeting_assist::skip_present_lines(app);
      // The stored cloud sections are now seeded lines: the whole column is
      // rewritten so they are not kept twice.
      storage::replace_meeting_transcript(store, resumable->id, audio.transcript->text(),
                                          static_cast<int64_t>(audio.transcript->dropped.load()));
      id = resumable->id;
    }
  if (!id) {
    auto created = storage::start_meeting_note(store, service, std::nullopt);
    if (!created) {
      // Without a note nothing would be kept: undo the start.
      meeting_assist::stop(app);
      audio.stop();
      return std::unexpected(created.error());
    }
    id = *created;
  }
  audio.set_current(meeting_audio::CurrentMeeting{std::string(service), std::max<int64_t>(0, vclock::get().now_ms())});
  audio.set_note_id(*id);
  vlog::raw(fmt::format("[meeting] taking notes in {} (note {})", service, *id));
  (void)app.emit_ordered("meeting-state",
                         meeting_events::to_json(meeting_events::MeetingState{true, std::string(service)}));
  dock::set_notes_item(true);
  return {};
}

}  // namespace commands
