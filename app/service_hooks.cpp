// Start-up wiring of the calls that go up the service order.
#include "app/service_hooks.h"

#include "agents/coding.h"
#include "agents/placeholders_writing_pool.h"
#include "app/overlay.h"
#include "app/panels.h"
#include "assistant/memory_tools.h"
#include "capture/capture.h"
#include "capture/screen_look.h"
#include "commands/meeting_summary.h"
#include "jobs/dispatch.h"
#include "loops/checkin.h"
#include "loops/initiative.h"
#include "loops/tasks.h"
#include "loops/tasks_pass.h"
#include "look/look.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_brief.h"
#include "meetings/meeting_prep.h"
#include "meetings/prep_research.h"
#include "memory/person_card/person_card.h"
#include "memory/placeholders_ask.h"
#include "relay/line_sync.h"
#include "voice/banner.h"
#include "voice/close_when_answered.h"
#include "voice/conversation_slot.h"
#include "voice/in_flight.h"
#include "voice/placeholders_checkin.h"
#include "review/dream.h"
#include "review/placeholders_overnight.h"
#include "voice/sticky_panel.h"
#include "writing/your_voice_samples.h"

namespace app_hooks {

void set_service_hooks() {
  // The capture engine runs the loop engine's extraction pass when it is
  // due, shows each front window to the call notes' watch and has the
  // meetings it changed prepared.
  capture::set_hooks({.extraction_pass_due = tasks::run_extraction_pass_now,
                      .front_window = meeting_audio::watch_tick,
                      .loops_changed = meeting_helper::ensure_prep_for_upcoming});
  // Work done in other apps tells the user through the voice agent.
  screen_look::set_teller(
      [](std::string_view line) { agent::say_or_notify(agent::banner_emit(), line); });
  // A check-in waits while the user talks to Nimbo or dictates.
  checkin::set_voice_hooks({.conversation_active = agent::conversation_active, .dictating = dictate::is_running});
  // Look mode keeps the voice overlay open while it shows or thinks.
  overlay_close::set_look_holds(look::holds_overlay);
  // An answered question closes the overlay the one way it closes, and a
  // due loop's reminder shows in it.
  overlay_close::set_overlay_closer(overlay::close_by_generation);
  tasks::set_reminder_shower(overlay::task_reminder);
  // The meeting research offers the researcher the shared memory tools, as
  // read-only calls.
  prep_research::set_tool_hooks(
      {.specs = memory_tools::tool_specs,
       .run = [](const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view name,
                 const nlohmann::json& args, int64_t now) {
         return memory_tools::run_tool(store, vectors, name, args, now, memory_tools::Caller::Research);
       }});
  // A person's card is written from where the user and they talk.
  person_card::set_hooks({.conversations = initiative::card_conversations});
  // A brief written into a new chat is offered as a ready item.
  meeting_brief::set_hooks({.offer_call_brief = initiative::offer_call_brief});
  // The voice tools' help cards go to the sticky plan panel.
  // The worker writes a closed call's summary with the commands' summariser.
  jobs::set_meeting_summary_job(commands::summarise_meeting_job);
  shell::set_sticky_shower([](shell::App& app, const sticky::StickyHelp& help) { panels::show_sticky(app, help); });
  // The writing voice reads the user's longer writing from the agents' pool.
  your_voice::set_own_writing_pool(agents_pool::own_writing_pool);
  // The line's cloud copy carries the memory's current profile.
  line::set_profile_source([](const storage::Storage& db) -> std::optional<std::string> {
    auto current = profile::current(db);
    return current ? std::optional(current->first) : std::nullopt;
  });
  // Coding jobs ask the overnight review whether they can run, tell it when
  // a coding program starts or ends, and read the loops its last pass made.
  coding::set_review_hooks(
      {.readiness = dream::coding_readiness,
       .expire = dream::expire_agents,
       .made = [](const storage::Storage& db) {
         std::vector<coding::MadeEntry> out;
         for (const auto& m : dream::report(db).made) out.push_back({m.task_id, m.title, m.kind, m.agent_id});
         return out;
       }});
}

}  // namespace app_hooks
