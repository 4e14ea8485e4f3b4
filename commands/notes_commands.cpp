// Notes by hand, the notes switch and status, the helper's agenda and the
// meetings ahead.
#include "commands/notes_commands.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "capture/capture.h"
#include "capture/text.h"
#include "core/meeting_events.h"
#include "core/app.h"
#include "core/log.h"
#include "core/meeting_log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "meetings/helper.h"
#include "meetings/meeting_audio.h"
#include "meetings/notes_item.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace commands {

namespace {

// The app in front through the capture engine's bus, which everything that
// reads other apps shares; meeting audio's own when no engine runs.
std::optional<std::string> front_app(shell::App& app, meeting_audio::MeetingAudio& audio) {
  std::shared_ptr<ax::Accessibility> ax;
  if (auto engine = app.state<capture::CaptureEngine>()) ax = (*engine)->accessibility();
  if (!ax) ax = audio.accessibility();
  if (!ax) return std::nullopt;
  return capture::frontmost_app_name(*ax);
}

// The first three steps of a stop: helper, note, capture.
void end_capture(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store) {
  meeting_assist::stop(app);
  audio.close_note(store);
  audio.stop();
}

}  // namespace

Result<std::string> start_notes_here(shell::App& app) {
  auto audio = TRY(app.state<meeting_audio::MeetingAudio>());
  auto store = TRY(app.state<storage::Storage>());
  if (audio->listening()) {
    auto current = audio->current();
    if (current && !current->service.empty()) return fmt::format("Already taking notes in {}.", current->service);
    return std::string("Already taking notes.");
  }
  const std::string name = front_app(app, *audio).value_or("Call");
  TRY(start_meeting_notes(app, *audio, *store, name, true, std::nullopt));
  // Notes begun by hand have no call window to end them: five minutes of
  // silence do.
  audio->started_by_hand = true;
  meeting_transcribe::log_meeting(fmt::format("notes started by hand in {}", name));
  return fmt::format("Taking notes in {}, with the helper on. They stop from the notch, or after five minutes of silence.",
                     name);
}

void stop_meeting_notes_inner(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store) {
  end_capture(app, audio, store);
  dock::set_notes_item(false);
  (void)app.emit_ordered("meeting-state", meeting_events::to_json(meeting_events::MeetingState{false, std::nullopt}));
}

jsonx::ordered_json get_meeting_audio_body(const meeting_audio::MeetingAudio& audio, const storage::Storage& store) {
  jsonx::ordered_json j;
  j["enabled"] = store.get_string_setting("meeting_notes_enabled") == "true";
  j["running"] = audio.listening();
  j["system_level"] = static_cast<float>(static_cast<double>(audio.meter->level.load()) / 10000.0);
  j["system_frames"] = audio.meter->updates.load();
  j["system_audio_granted"] = jsonx::or_null(audio.system_audio_ok());
  return j;
}

void set_meeting_audio_body(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store,
                            bool listening) {
  try {
    store.set_bool_setting("meeting_notes_enabled", listening);
  } catch (const std::exception& e) {
    vlog::info("meeting", "the notes switch was not saved: {}", e.what());
  }
  if (!listening) end_capture(app, audio, store);
  vlog::info("meeting", "notes are now {}", listening ? "allowed" : "off");
}

void helper_set_agenda_body(shell::App& app, const storage::Storage& store, std::string_view text) {
  std::string agenda = text::trim(text);
  {
    auto& live = meeting_helper::live();
    std::lock_guard lock(live.agenda_mutex);
    live.agenda = agenda;
  }
  meeting_transcribe::log_meeting(fmt::format("helper agenda set: {}", vlog::content(agenda)));
  (void)app.emit_ordered("helper-state", meeting_helper::helper_state(store));
}

std::vector<UpcomingMeeting> upcoming_meetings_body(shell::App& app, const storage::Storage& store) {
  std::vector<UpcomingMeeting> out;
  for (const auto& entry : storage::upcoming_meeting_tasks(store))
    out.push_back(meeting_prep::for_task(store, entry.task, entry.code));
  if (std::any_of(out.begin(), out.end(), [](const UpcomingMeeting& m) { return !m.prep; }))
    meeting_helper::ensure_prep_for_upcoming(app);
  return out;
}

void register_meeting_notes(Registry& r) {
  using meeting_audio::MeetingAudio;
  using storage::Storage;
  r.add("start_notes_here", Exec::pool, [](shell::App* app) { return start_notes_here(*app); }, app_param());
  r.add(
      "stop_meeting_notes", Exec::main,
      [](shell::App* app, std::shared_ptr<MeetingAudio> audio, std::shared_ptr<Storage> store) {
        stop_meeting_notes_inner(*app, *audio, *store);
      },
      app_param(), state_param<MeetingAudio>("audio"), state_param<Storage>("storage"));
  r.add(
      "get_meeting_audio", Exec::pool,
      [](std::shared_ptr<MeetingAudio> audio, std::shared_ptr<Storage> store) {
        return get_meeting_audio_body(*audio, *store);
      },
      state_param<MeetingAudio>("audio"), state_param<Storage>("storage"));
  r.add(
      "set_meeting_audio", Exec::pool,
      [](shell::App* app, std::shared_ptr<MeetingAudio> audio, std::shared_ptr<Storage> store, bool listening) {
        set_meeting_audio_body(*app, *audio, *store, listening);
      },
      app_param(), state_param<MeetingAudio>("audio"), state_param<Storage>("storage"), arg<bool>("listening"));
  r.add(
      "helper_set_agenda", Exec::pool,
      [](shell::App* app, std::shared_ptr<Storage> store, std::string text) {
        helper_set_agenda_body(*app, *store, text);
      },
      app_param(), state_param<Storage>("storage"), arg<std::string>("text"));
  r.add(
      "upcoming_meetings", Exec::pool,
      [](shell::App* app, std::shared_ptr<Storage> store) {
        jsonx::ordered_json rows = jsonx::ordered_json::array();
        for (const auto& m : upcoming_meetings_body(*app, *store)) rows.push_back(meeting_prep::upcoming_meeting_json(m));
        return rows;
      },
      app_param(), state_param<Storage>("storage"));
}

}  // namespace commands
