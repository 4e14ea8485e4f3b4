// The loop engine's named commands.
#include "commands/dismiss_task.h"
#include "commands/loops.h"
#include "commands/registry.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "loops/checkin.h"
#include "loops/offers.h"
#include "loops/initiative.h"
#include "loops/quick_note.h"
#include "loops/tasks_pass.h"

namespace tasks {

void register_commands(commands::Registry& r) {
  using commands::Exec;
  r.add(
      "run_task_extraction_now", Exec::blocking, [](shell::App* app) { return run_task_extraction_now(*app); },
      commands::app_param());
  r.add(
      "note_to_loops", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> db, std::string text,
         std::string mode) -> Result<nlohmann::ordered_json> {
        try {
          auto tallies = TRY(quick_note::note_to_loops(*app, *db, text, mode));
          return quick_note::tallies_json(tallies);
        } catch (const vfatal::Fatal&) {
          throw;
        } catch (const std::exception& e) {
          return fail("the note could not be read: {}", e.what());
        }
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("text"),
      commands::arg<std::string>("mode"));
  r.add(
      "dismiss_task", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id) {
        commands::dismiss_task(*app, *db, id);
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("id"));
  register_checkin_commands(r);
  register_offer_commands(r);
}

void register_offer_commands(commands::Registry& r) {
  using commands::Exec;
  // Every failure, a thrown one included, replies null.
  auto guarded = [](auto body) -> nlohmann::ordered_json {
    try {
      return body();
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  r.add(
      "answer_offer", Exec::blocking,
      [guarded](std::shared_ptr<storage::Storage> db, std::string chat_id, std::optional<bool> make) {
        return guarded(
            [&] { return offers::answer_offer(*db, chat_id, make.value_or(false), vclock::get().now_ms()); });
      },
      commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("chatId"),
      commands::arg<std::optional<bool>>("make"));
  r.add(
      "meeting_prep_offer", Exec::blocking,
      [guarded](std::shared_ptr<storage::Storage> db, std::string task_id) {
        return guarded([&] { return offers::meeting_prep_offer(*db, task_id, vclock::get().now_ms()); });
      },
      commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"));
  r.add(
      "meeting_notes_offer", Exec::blocking,
      [guarded](std::shared_ptr<storage::Storage> db, std::string meeting_id) {
        return guarded([&] { return offers::meeting_notes_offer(*db, meeting_id, vclock::get().now_ms()); });
      },
      commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("meetingId"));
}

void register_checkin_commands(commands::Registry& r) {
  using commands::Exec;
  auto now = [] { return vclock::get().now_ms(); };
  r.add(
      "checkin_understand", Exec::pool,
      [now](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id,
            std::string line) -> Result<nlohmann::ordered_json> {
        return checkin::to_json(TRY(checkin::understand_line(*app, *db, id, line, now())));
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"),
      commands::arg<std::string>("line"));
  r.add(
      "checkin_answer", Exec::pool,
      [now](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id, std::string line) {
        return checkin::answer(*app, *db, id, line, now());
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"),
      commands::arg<std::string>("line"));
  r.add(
      "checkin_apply", Exec::pool,
      [now](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id, std::string line,
            checkin::Proposal proposal) { checkin::apply(*app, *db, id, line, proposal, now()); },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"),
      commands::arg<std::string>("line"), commands::arg<checkin::Proposal>("proposal"));
  r.add(
      "checkin_happened", Exec::pool,
      [now](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id) {
        checkin::happened(*app, *db, id, now());
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"));
  r.add(
      "checkin_later", Exec::pool,
      [now](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id) {
        checkin::later(*app, *db, id, now());
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"));
  r.add(
      "checkin_undo", Exec::pool,
      [now](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id) {
        return checkin::undo(*app, *db, id, now());
      },
      commands::app_param(), commands::state_param<storage::Storage>("storage"), commands::arg<std::string>("taskId"));
}

}  // namespace tasks
