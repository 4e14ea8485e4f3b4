// The commands of the call notes: answering a call offer, the live
// transcript, past notes and their own notes, cloud transcription, the two
// microphone tests, the in-call helper, its cards and typed questions, and
// the preparation and notes-by-hand commands.
#include "commands/meetings.h"

#include <algorithm>

#include "commands/notes_commands.h"
#include "commands/meeting_summary.h"
#include "commands/prep_commands.h"
#include "commands/setting_pair.h"
#include "core/log.h"
#include "core/meeting_log.h"
#include "meetings/assist.h"
#include "meetings/meeting_audio.h"
#include "meetings/card_window.h"
#include "models/backend.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;
using AudioPtr = std::shared_ptr<meeting_audio::MeetingAudio>;

constexpr const char* kMeetingRunning = "A meeting is being transcribed right now -- stop it first.";

}  // namespace

jsonx::ordered_json meeting_notes_reply(const storage::Storage& store, int64_t limit) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& note : storage::list_meeting_notes(store, limit)) {
    // The page reads every key of the record; the store's form leaves an
    // unnamed other side out, the reply names it null in its place.
    jsonx::ordered_json stored = storage::meeting_note_json(note), j;
    const bool unnamed = !stored.contains("others_name");
    for (auto& item : stored.items()) {
      if (unnamed && item.key() == "display_title") j["others_name"] = nullptr;
      j[item.key()] = std::move(item.value());
    }
    out.push_back(std::move(j));
  }
  return out;
}

Result<bool> set_cloud_transcription_body(const storage::Storage& store, bool enabled) {
  if (enabled && !backend::session_token() && !openai::api_key())
    return std::unexpected(std::string("Add an OpenAI key in Settings first."));
  try {
    store.set_bool_setting("cloud_transcription_enabled", enabled);
  } catch (const std::exception& e) {
    vlog::info("meeting", "could not save cloud_transcription_enabled: {}", e.what());
  }
  vlog::raw(fmt::format("[meeting] cloud transcription {}", enabled ? "on" : "off"));
  return enabled;
}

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
        meeting_transcribe::log_meeting(fmt::format("declined for {}", key));
        audio->decline(key);
      },
      state_param<meeting_audio::MeetingAudio>("audio"), arg<std::string>("key"));
  r.add(
      "probe_languages", Exec::pool,
      [](shell::App* app, std::shared_ptr<meeting_audio::MeetingAudio> audio,
         uint64_t seconds) -> Result<void> {
        if (audio->listening()) return std::unexpected(std::string(kMeetingRunning));
        if (auto error = meeting_transcribe::run_language_comparison(*app, std::clamp<uint64_t>(seconds, 5, 60)))
          return std::unexpected(*error);
        return {};
      },
      app_param(), state_param<meeting_audio::MeetingAudio>("audio"), arg<uint64_t>("seconds"));
  r.add(
      "summarise_meeting", Exec::blocking,
      [](std::shared_ptr<storage::Storage> store, std::string id) -> Result<std::string> {
        try {
          return summarise_meeting_inner(*store, id);
        } catch (const std::exception& e) {
          return std::unexpected(fmt::format("summarising could not run: {}", e.what()));
        }
      },
      state_param<storage::Storage>("storage"), arg<std::string>("id"));
  r.add(
      "probe_system_audio", Exec::blocking,
      [](std::shared_ptr<meeting_audio::MeetingAudio> audio) -> Result<bool> {
        try {
          return audio->probe_system_audio();
        } catch (const std::exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      },
      state_param<meeting_audio::MeetingAudio>("audio"));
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
  r.add("helper_dismiss_for_call", Exec::pool, [](shell::App* app) { helper_dismiss_for_call_body(*app); },
        app_param());
  r.add(
      "set_meeting_helper_mode", Exec::pool,
      [](shell::App* app, StoragePtr store, std::string mode) { return set_meeting_helper_mode_body(*app, *store, mode); },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("mode"));
  r.add(
      "meeting_assist_action", Exec::pool,
      [](shell::App* app, std::string action) { return meeting_assist_action_body(*app, action); }, app_param(),
      arg<std::string>("action"));
  r.add(
      "get_meeting_assist_settings", Exec::pool,
      [](StoragePtr store) { return get_meeting_assist_settings_body(*store); }, state_param<storage::Storage>("storage"));
  r.add(
      "set_meeting_assist_settings", Exec::pool,
      [](shell::App* app, StoragePtr store, std::optional<bool> auto_answer, std::optional<bool> suggest,
         std::optional<bool> private_cards, std::optional<int64_t> opacity) {
        return set_meeting_assist_settings_body(*app, *store, auto_answer, suggest, private_cards, opacity);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::optional<bool>>("auto"),
      arg<std::optional<bool>>("suggest"), arg<std::optional<bool>>("private"), arg<std::optional<int64_t>>("opacity"));
  r.add(
      "helper_history", Exec::pool,
      [](StoragePtr store) {
        jsonx::ordered_json out = jsonx::ordered_json::array();
        for (const auto& call : storage::helper_history(*store, 50)) out.push_back(storage::helper_history_json(call));
        return out;
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "get_live_transcript", Exec::pool,
      [](AudioPtr audio) { return meeting_transcribe::snapshot_json(audio->transcript->snapshot()); },
      state_param<meeting_audio::MeetingAudio>("audio"));
  r.add(
      "list_meeting_notes", Exec::pool, [](StoragePtr store) { return meeting_notes_reply(*store, 50); },
      state_param<storage::Storage>("storage"));
  r.add(
      "save_meeting_my_notes", Exec::pool,
      [](StoragePtr store, std::string id, std::string text) { return storage::set_meeting_my_notes(*store, id, text); },
      state_param<storage::Storage>("storage"), arg<std::string>("id"), arg<std::string>("text"));
  r.add(
      "set_cloud_transcription", Exec::pool,
      [](StoragePtr store, bool enabled) { return set_cloud_transcription_body(*store, enabled); },
      state_param<storage::Storage>("storage"), arg<bool>("enabled"));
  add_bool_setting_getter(r, "get_cloud_transcription", "cloud_transcription_enabled", true);
  r.add(
      "probe_transcription", Exec::pool,
      [](shell::App* app, AudioPtr audio, uint64_t seconds) { return probe_transcription(*app, *audio, seconds); },
      app_param(), state_param<meeting_audio::MeetingAudio>("audio"), arg<uint64_t>("seconds"));
}

}  // namespace commands
