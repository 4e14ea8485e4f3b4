// Start-up wiring of what the assistant's and the voice's tools reach of
// the command bodies and of look mode, both above them.
#include <variant>

#include "app/service_hooks.h"
#include "app/panels.h"
#include "assistant/memory_tools.h"
#include "commands/chats.h"
#include "commands/dismiss_task.h"
#include "commands/loop_commands.h"
#include "commands/memory_rows.h"
#include "commands/notes_commands.h"
#include "commands/situation.h"
#include "commands/tour_say.h"
#include "look/look.h"
#include "voice/voice_calls.h"

namespace app_hooks {

memory_tools::CommandHooks command_hooks() {
  memory_tools::CommandHooks h;
  h.hit_block = commands::hit_row;
  h.show_feature_tour = commands::start_feature_tour;
  h.mark_task_done = commands::mark_task_done;
  h.dismiss_task = commands::dismiss_task;
  h.snooze_task = commands::snooze_task_by_voice;
  h.rename_task = commands::rename_task_by_voice;
  h.add_task_by_voice = [](shell::App& app, const storage::Storage& db, std::string_view description,
                           std::optional<std::string_view> deadline, std::optional<std::string_view> said) {
    auto added = commands::add_task_by_voice(app, db, description, deadline, said);
    if (auto* open = std::get_if<commands::AlreadyOpen>(&added)) return memory_tools::VoiceAdded{open->task, true};
    return memory_tools::VoiceAdded{std::get<commands::Added>(added).task, false};
  };
  h.set_deadline_by_voice = commands::set_deadline_by_voice;
  h.open_main_view = commands::open_main_view_body;
  h.dismiss_mail_item = commands::dismiss_mail_item_inner;
  h.start_notes_here = commands::start_notes_here;
  h.stop_meeting_notes = commands::stop_meeting_notes_inner;
  h.situation = commands::situation_text;
  h.show_main_window = dock::show_main_window;
  return h;
}

void set_look_hooks() {
  agent::set_look_hooks({
      .area_circled = [] { return look::state().circled_area.get().has_value(); },
      .hotkey_held = [] { return look::state().hotkey_held.load(); },
      .answer_on_release = [] { look::state().question_held.store(true); },
      .explanation_note = look::explanation_note,
      .answer_look = look::answer_look,
      .show_how_it_works = look::show_how_it_works,
      .leave = look::set_mode,
      .busy =
          [] {
            const auto& s = look::state();
            return s.thinking.load() || s.capturing.load() || s.workers.load() > 0;
          },
  });
}

}  // namespace app_hooks
