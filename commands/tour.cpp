// The onboarding tour's commands on the notch island and the helper card.
#include "commands/tour.h"

#include "commands/dismiss_task.h"
#include "commands/forget.h"
#include "core/meeting_events.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/notch.h"
#include "loops/tasks.h"
#include "meetings/card_window.h"
#include "meetings/notch_island.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace commands {

namespace {

void hide_popover(shell::App& app) {
  if (app.has_window("popover")) (void)app.hide_window("popover");
}

}  // namespace

void tour_inbox(shell::App& app, bool show) {
  if (!app.has_window("popover")) return;
  if (!show) {
    hide_popover(app);
    return;
  }
  const double width = 360, height = 480;
  const shell::App::Screen screen = app.main_screen();
  std::optional<shell::App::Point> at;
  if (screen.width > 0) at = shell::App::Point{screen.width - width - 12, 30};
  if (at) (void)app.set_window_frame("popover", shell::App::Rect{at->x, at->y, width, height});
  else (void)app.resize_window("popover", width, height);
  // In front with the keys, as the tray's popover opens, and painted anew.
  (void)app.present_window("popover");
  app.redraw_window("popover");
  (void)app.emit("popover-opened");
}

void tour_notch(shell::App& app, std::string_view kind, const std::optional<std::string>& text,
                const std::optional<std::string>& body) {
  if (kind == "say") {
    (void)app.emit("meeting-cloud-transcript", text.value_or(""));
  } else if (kind == "offer") {
    (void)app.emit_ordered("meeting-offer", meeting_events::to_json(meeting_events::MeetingOffer{kTourMeeting, "tour"}));
    notch::reassert_on_main(app);
  } else if (kind == "notes") {
    (void)app.emit("tour-offer-clear");
    (void)app.emit_ordered("meeting-state", meeting_events::to_json(meeting_events::MeetingState{true, kTourMeeting}));
    (void)app.emit("notch-pin", true);
    notch::reassert_on_main(app);
  } else if (kind == "notice") {
    notch::notify(tasks::emitter(app), "task", text.value_or(""), body.value_or(""));
  } else if (kind == "unpin") {
    (void)app.emit("notch-pin", false);
  } else if (kind == "end") {
    (void)app.emit("notch-pin", false);
    (void)app.emit("tour-offer-clear");
    (void)app.emit_ordered("meeting-state", meeting_events::to_json(meeting_events::MeetingState{false, std::nullopt}));
    (void)app.emit("meeting-cloud-transcript", "");
  }
}

void tour_card(shell::App& app, std::string_view id, std::string_view title, std::string_view body,
               const std::optional<std::string>& say) {
  // Shown at once, past the card queue: the sample replaces whatever the
  // card window shows, quiet helper or not.
  nlohmann::ordered_json card;
  card["kind"] = "answer";
  card["title"] = title;
  card["body"] = body;
  card["say"] = say ? nlohmann::ordered_json(*say) : nlohmann::ordered_json(nullptr);
  card["sources"] = nlohmann::ordered_json::array();
  card["confidence"] = 1.0;
  card["at"] = vclock::get().now_ms();
  card["id"] = id;
  card["streaming"] = false;
  card["label"] = "Possible answer";
  meeting_assist::emit_card_payload(app, card);
}

Result<std::string> tour_note_create(shell::App& app, const storage::Storage& store, std::string_view viewer,
                                     std::string_view transcript, std::string_view summary) {
  std::string id = TRY(storage::start_meeting_note(store, "tour", kTourMeeting));
  storage::set_meeting_participants(store, id, {"Marlowe", std::string(viewer)});
  storage::end_meeting_note(store, id, transcript, 0);
  storage::set_meeting_summary(store, id, summary);
  (void)app.emit("meeting-prep-changed");
  return id;
}

void tour_cleanup(shell::App& app, const storage::Storage& store, const std::optional<std::string>& task_id,
                  const std::optional<std::string>& note_id, bool remove) {
  meeting_assist::hide_card(app);
  hide_popover(app);
  tour_notch(app, "end", std::nullopt, std::nullopt);
  if (!remove) return;
  if (task_id) dismiss_task(app, store, *task_id);
  if (note_id) (void)forget_item(app, store, "meeting", *note_id);
  (void)app.emit("tasks-changed");
}

void register_tour(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  r.add(
      "tour_inbox", Exec::main, [](shell::App* app, bool show) { tour_inbox(*app, show); }, app_param(),
      arg<bool>("show"));
  r.add(
      "tour_notch", Exec::main,
      [](shell::App* app, std::string kind, std::optional<std::string> text, std::optional<std::string> body) {
        tour_notch(*app, kind, text, body);
      },
      app_param(), arg<std::string>("kind"), arg<std::optional<std::string>>("text"),
      arg<std::optional<std::string>>("body"));
  r.add(
      "tour_card", Exec::main,
      [](shell::App* app, std::string id, std::string title, std::string body, std::optional<std::string> say) {
        tour_card(*app, id, title, body, say);
      },
      app_param(), arg<std::string>("id"), arg<std::string>("title"), arg<std::string>("body"),
      arg<std::optional<std::string>>("say"));
  r.add(
      "tour_hide_card", Exec::main, [](shell::App* app) { meeting_assist::hide_card(*app); }, app_param());
  r.add(
      "tour_note_create", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string viewer, std::string transcript, std::string summary) {
        return tour_note_create(*app, *db, viewer, transcript, summary);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("viewer"),
      arg<std::string>("transcript"), arg<std::string>("summary"));
  r.add(
      "tour_cleanup", Exec::main,
      [](shell::App* app, StoragePtr db, std::optional<std::string> task_id, std::optional<std::string> note_id,
         bool remove) { tour_cleanup(*app, *db, task_id, note_id, remove); },
      app_param(), state_param<storage::Storage>("storage"), arg<std::optional<std::string>>("taskId"),
      arg<std::optional<std::string>>("noteId"), arg<bool>("remove"));
}

}  // namespace commands
