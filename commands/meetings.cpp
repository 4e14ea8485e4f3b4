// The commands of the call notes: answering a call offer, comparing
// transcription languages, the in-call help cards and typed questions, and
// the preparation, notes-by-hand and helper commands.
#include "commands/meetings.h"

#include <algorithm>

#include "commands/notes_commands.h"
#include "commands/prep_commands.h"
#include "core/log.h"
#include "meetings/assist.h"
#include "meetings/meeting_audio.h"
#include "meetings/card_window.h"
#include "storage/storage.h"

namespace commands {

void register_meetings(Registry& r) {
  r.add(
      "accept_meeting_notes", Exec::main,
      [](shell::App* app, std::shared_ptr<meeting_audio::MeetingAudio> audio, std::shared_ptr<storage::Storage> store,
         std::string service, std::optional<bool> helper, std::optional<std::string> key) -> Result<void> {
        std::optional<std::string_view> k;
        if (key) k = *key;
        return start_meeting_notes(*app, *audio, *store, service, helper.value_or(false), k);
      },
      app_param(), state_param<meeting_audio::MeetingAudio>("audio"), state_param<storage::Storage>("storage"),
      arg<std::string>("service"), arg<std::optional<bool>>("helper"), arg<std::optional<std::string>>("key"));
  r.add(
      "decline_meeting_notes", Exec::pool,
      [](std::shared_ptr<meeting_audio::MeetingAudio> audio, std::string key) {
        vlog::raw(fmt::format("[meeting] declined for {}", key));
        audio->decline(key);
      },
      state_param<meeting_audio::MeetingAudio>("audio"), arg<std::string>("key"));
  r.add(
      "probe_languages", Exec::pool,
      [](shell::App* app, std::shared_ptr<meeting_audio::MeetingAudio> audio,
         uint64_t seconds) -> Result<void> {
        if (audio->listening()) return std::unexpected(std::string("Meeting notes are running; compare languages after the call."));
        if (auto error = meeting_transcribe::run_language_comparison(*app, std::clamp<uint64_t>(seconds, 5, 60)))
          return std::unexpected(*error);
        return {};
      },
      app_param(), state_param<meeting_audio::MeetingAudio>("audio"), arg<uint64_t>("seconds"));
  r.add(
      "meeting_assist_ask", Exec::pool,
      [](shell::App* app, std::string question) { return meeting_assist::ask(*app, question); }, app_param(),
      arg<std::string>("question"));
  r.add(
      "hide_card_cmd", Exec::main,
      [](shell::App* app) {
        meeting_assist::clear_current();
        meeting_assist::hide_card(*app);
        meeting_assist::show_next_card(*app);
      },
      app_param());
  r.add("helper_show_next", Exec::pool, [](shell::App* app) { meeting_assist::show_next_now(*app); }, app_param());
  r.add(
      "helper_state", Exec::pool,
      [](std::shared_ptr<storage::Storage> store) { return meeting_helper::helper_state(*store); },
      state_param<storage::Storage>("storage"));
  r.add("helper_toggle_quiet", Exec::pool, [](shell::App* app) { return meeting_helper::toggle_quiet(*app); },
        app_param());
  register_meeting_prep(r);
  register_meeting_notes(r);
}

}  // namespace commands
