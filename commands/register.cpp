#include "agents/coding_open.h"
#include "commands/home.h"
#include "core/shell_services.h"
#include "commands/ask.h"
#include "commands/chats.h"
#include "commands/coding.h"
#include "commands/connectors.h"
#include "commands/dashboard.h"
#include "commands/day_narrative.h"
#include "commands/export_commands.h"
#include "commands/google.h"
#include "commands/hotkeys.h"
#include "commands/learned.h"
#include "commands/loop_extras.h"
#include "commands/permissions.h"
#include "commands/ready_commands.h"
#include "commands/switches.h"
#include "commands/voice.h"
#include "commands/hybrid_search.h"
#include "commands/line_status.h"
#include "commands/loop_commands.h"
#include "commands/loops.h"
#include "commands/look.h"
#include "commands/mcp.h"
#include "commands/meetings.h"
#include "commands/notes.h"
#include "commands/onboarding.h"
#include "commands/morning_briefing.h"
#include "commands/overlay_commands.h"
#include "commands/overnight.h"
#include "commands/panel_commands.h"
#include "commands/people.h"
#include "commands/own_keys.h"
#include "commands/privacy.h"
#include "commands/reading.h"
#include "commands/review_lists.h"
#include "commands/registry.h"
#include "commands/review_signals.h"
#include "commands/sessions.h"
#include "commands/supermemory.h"
#include "commands/settings_commands.h"
#include "commands/task_help.h"
#include "commands/skill_commands.h"
#include "commands/social_posts.h"
#include "commands/tour.h"
#include "commands/tray_commands.h"
#include "commands/transcript.h"
#include "commands/usage.h"
#include "commands/writing.h"
#include "commands/drafts.h"
#include "commands/world.h"
#include "commands/observation.h"
#include "commands/agents.h"
#include "commands/agent_library.h"
#include "commands/attachments.h"
#include "commands/agent_browser.h"
#include "commands/bring_in.h"
#include "commands/edits_connection.h"
#include "commands/account.h"

namespace commands {

// Commands of the shell itself; the command areas add theirs here as they
// arrive.
void register_all(Registry& r) {
  r.add("list_persona_presets", Exec::main, [] { return shell::list_persona_presets(); });
  r.add(
      "open_meeting_prep_in_main", Exec::main,
      [](shell::App* app, std::string task_id) { shell::open_meeting_prep_in_main(*app, task_id); }, app_param(),
      arg<std::string>("taskId"));
  r.add(
      "coding_open_url", Exec::main, [](std::string url) { return coding::open_url(url); },
      arg<std::string>("url"));
  r.add("quit_app", Exec::main, [](shell::App* app) { shell::quit_app(*app); }, app_param());
  home::register_commands(r);
  tasks::register_commands(r);
  register_ready_commands(r);
  register_onboarding(r);
  register_overnight(r);
  register_briefing(r);
  register_line_status(r);
  register_coding(r);
  register_connectors(r);
  register_privacy(r);
  register_reading(r);
  register_usage(r);
  register_own_keys(r);
  register_transcript(r);
  register_chats(r);
  register_sessions(r);
  register_mcp(r);
  register_dashboard(r);
  register_hybrid_search(r);
  register_ask(r);
  register_hotkeys(r);
  register_permissions(r);
  register_exports(r);
  register_voice(r);
  register_google(r);
  register_loop_extras(r);
  register_resolution_switches(r);
  register_people(r);
  register_notes(r);
  register_loop_commands(r);
  register_review_commands(r);
  register_review_lists(r);
  register_look(r);
  register_meetings(r);
  register_tour(r);
  register_tray(r);
  register_overlay_commands(r);
  register_panel_commands(r);
  register_settings_commands(r);
  register_learned(r);
  register_skill_commands(r);
  register_social_posts(r);
  register_writing(r);
  register_drafts(r);
  register_day_narrative(r);
  register_world(r);
  register_observation(r);
  register_agents(r);
  register_agent_library(r);
  register_attachments(r);
  register_agent_browser(r);
  register_task_help(r);
  register_bring_in(r);
  register_edits_connection(r);
  register_supermemory(r);
  register_account(r);
}

}  // namespace commands
