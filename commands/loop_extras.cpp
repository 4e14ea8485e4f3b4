// Progress records and the tour's sample loop.
#include "commands/loop_extras.h"

#include "commands/tour.h"
#include "core/json.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace commands {

namespace {

using jsonx::ordered_json;
using StoragePtr = std::shared_ptr<storage::Storage>;

}  // namespace

ordered_json progress_json(const storage::TaskProgress& p) {
  ordered_json o;
  o["task_id"] = p.task_id;
  o["artifact"] = p.artifact;
  o["tool"] = p.tool;
  o["app_name"] = p.app_name;
  o["page_url"] = jsonx::or_null(p.page_url);
  o["first_seen"] = p.first_seen;
  o["last_seen"] = p.last_seen;
  o["active_ms"] = p.active_ms;
  o["sittings"] = p.sittings;
  o["saved_at"] = jsonx::or_null(p.saved_at);
  o["state"] = p.state;
  o["signal_kind"] = jsonx::or_null(p.signal_kind);
  o["signal_evidence"] = jsonx::or_null(p.signal_evidence);
  o["signal_at"] = jsonx::or_null(p.signal_at);
  o["signal_reason"] = jsonx::or_null(p.signal_reason);
  o["left_text"] = jsonx::or_null(p.left_text);
  return o;
}

void register_loop_extras(Registry& r) {
  r.add(
      "progress_not_yet", Exec::pool,
      [](shell::App* app, StoragePtr s, std::string task_id) {
        storage::progress_not_yet(*s, task_id);
        (void)app->emit("tasks-changed");
        (void)app->emit("review-changed");
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("taskId"));
  r.add(
      "task_progress", Exec::pool,
      [](StoragePtr s) {
        ordered_json out = ordered_json::array();
        for (const auto& p : storage::list_task_progress(*s, storage::ProgressFilter::OpenSnoozedOrDone))
          out.push_back(progress_json(p));
        return out;
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "tour_loop_create", Exec::pool,
      [](shell::App* app, StoragePtr s, std::string description, std::string quote) {
        storage::NewTask t;
        t.description = std::move(description);
        t.source_app_name = kTourMeeting;
        t.source_window_title = kTourMeeting;
        t.source_snippet = std::move(quote);
        t.confidence = "high";
        t.reasoning = "Said in the onboarding meeting.";
        std::string id = storage::insert_task_at(*s, t).id;
        (void)app->emit("tasks-changed");
        return id;
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("description"),
      arg<std::string>("quote"));
  r.add(
      "tour_loop_close", Exec::pool,
      [](shell::App* app, StoragePtr s, std::string id, std::string evidence) {
        bool closed = storage::mark_task_auto_completed(*s, id, evidence,
                                                        std::string_view("The promise from the onboarding meeting, kept."));
        (void)app->emit("tasks-changed");
        return closed;
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("id"), arg<std::string>("evidence"));
}

}  // namespace commands
