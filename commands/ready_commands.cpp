// The ready list, offer decisions, a chat's action cards and the hand-offs
// to the main window and the inbox.
#include "commands/ready_commands.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "commands/shell_hooks.h"
#include "commands/registry.h"
#include "core/action_cards.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/rt.h"
#include "google/actions_cards.h"
#include "google/actions_confirm.h"
#include "loops/initiative.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace commands {
namespace {

using ojson = nlohmann::ordered_json;

ojson ready_json(const storage::ReadyItem& item) { return ojson::parse(storage::ready_item_json(item)); }

ojson cards_json(const std::vector<actions::PendingAction>& cards) {
  ojson out = ojson::array();
  for (const auto& c : cards) out.push_back(actions::card_json(c));
  return out;
}

}  // namespace

void ask_in_main_body(shell::App& app, std::string_view question) {
  boost::asio::post(rt::global().executor(), [&app] { shell_hooks().show_main_window(app); });
  // Sent at once: the main window's page takes them whether or not it has
  // come to the front yet.
  (void)app.emit("navigate", nlohmann::json("today"));
  (void)app.emit("ask-in-main", nlohmann::json(std::string(question)));
}

void open_inbox_body(shell::App& app, bool sweep) {
  shell_hooks().open_popover(app, std::nullopt);
  if (sweep) (void)app.emit("checkin-sweep", nullptr);
}

void offer_done_body(const storage::Storage& store, std::string_view chat_id, int64_t turn, std::string_view state) {
  const std::string key = fmt::format("{}:{}", chat_id, turn);
  auto logged = storage::offer_logged(store, "answer", key);
  if (!logged) return;
  // The logged row is decided by its own id, so the offer of this very
  // answer takes the decision.
  (void)storage::decide_offer(store, logged->id, state, vclock::get().now_ms());
}

bool offer_decided_body(const storage::Storage& store, std::string_view id, std::string_view state) {
  if (id.empty()) return false;
  return storage::decide_offer(store, id, state, vclock::get().now_ms());
}

bool ready_later_until_body(shell::App& app, const storage::Storage& store, std::string_view id, int64_t until) {
  const int64_t now = vclock::get().now_ms();
  const bool changed = storage::set_ready_later(store, id, std::max(until, now + initiative::kLaterMs), now);
  (void)app.emit("ready-changed", nullptr);
  return changed;
}

void register_ready_commands(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  auto storage = [] { return state_param<storage::Storage>("storage"); };
  r.add(
      "ready_list", Exec::main,
      [](Db db) {
        ojson out = ojson::array();
        for (const auto& item : storage::ready_waiting(*db, vclock::get().now_ms())) out.push_back(ready_json(item));
        return out;
      },
      storage());
  r.add(
      "ready_for_chat", Exec::main,
      [](Db db, std::string chat_id) -> ojson {
        auto item = storage::ready_for_chat(*db, chat_id);
        return item ? ready_json(*item) : ojson(nullptr);
      },
      storage(), arg<std::string>("chatId"));
  r.add(
      "ready_later", Exec::main,
      [](shell::App* app, Db db, std::string id) { return initiative::ready_later(*app, *db, id); }, app_param(),
      storage(), arg<std::string>("id"));
  r.add(
      "ready_later_until", Exec::main,
      [](shell::App* app, Db db, std::string id, int64_t until) {
        return ready_later_until_body(*app, *db, id, until);
      },
      app_param(), storage(), arg<std::string>("id"), arg<int64_t>("until"));
  r.add(
      "ready_dismiss", Exec::main,
      [](shell::App* app, Db db, std::string id) { return initiative::dismiss_ready(*app, *db, id); }, app_param(),
      storage(), arg<std::string>("id"));
  r.add(
      "offer_decided", Exec::main,
      [](Db db, std::string id, std::string state) { return offer_decided_body(*db, id, state); }, storage(),
      arg<std::string>("id"), arg<std::string>("state"));
  r.add(
      "offer_done", Exec::main,
      [](Db db, std::string chat_id, int64_t turn, std::string state) {
        offer_done_body(*db, chat_id, turn, state);
      },
      storage(), arg<std::string>("chatId"), arg<int64_t>("turn"), arg<std::string>("state"));
  r.add(
      "ask_in_main", Exec::main, [](shell::App* app, std::string question) { ask_in_main_body(*app, question); },
      app_param(), arg<std::string>("question"));
  r.add(
      "open_inbox", Exec::main,
      [](shell::App* app, std::optional<bool> sweep) { open_inbox_body(*app, sweep.value_or(false)); }, app_param(),
      arg<std::optional<bool>>("sweep"));
  r.add(
      "pending_actions", Exec::main,
      [](Db db, std::string session_id) { return cards_json(actions::pending_for_session(*db, session_id)); },
      storage(), arg<std::string>("sessionId"));
  r.add(
      "cancel_action", Exec::main,
      [](shell::App* app, std::string id) -> ojson {
        auto card = actions::cancel(*app, id);
        return card ? actions::card_json(*card) : ojson(nullptr);
      },
      app_param(), arg<std::string>("id"));
  r.add(
      "edit_action", Exec::main,
      [](shell::App* app, std::string id, nlohmann::json edit) -> Result<ojson> {
        auto card = TRY(actions::edit(*app, id, edit));
        return actions::card_json(card);
      },
      app_param(), arg<std::string>("id"), arg<nlohmann::json>("edit"));
  r.add(
      "confirm_action", Exec::blocking,
      [](shell::App* app, std::string id, std::optional<std::string> choice,
         std::optional<int64_t> revision) -> Result<ojson> {
        auto card = TRY(actions::confirm(*app, id, choice, revision));
        return actions::card_json(card);
      },
      app_param(), arg<std::string>("id"), arg<std::optional<std::string>>("choice"),
      arg<std::optional<int64_t>>("revision"));
}

}  // namespace commands
