// The windows' side of the action cards: the request slots, proposing a
// card (noted for the call that made it) and what the model hears of it,
// whether Google may be used, listing a chat's cards, cancelling one, and
// mirroring an unasked card into its ready item.
#include "google/actions_cards.h"

#include <mutex>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "google/google_auth.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace actions {
namespace {

// One optional text behind its own lock.
class Slot {
 public:
  void set(std::optional<std::string> v) {
    std::lock_guard lock(m_);
    value_ = std::move(v);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(m_);
    return value_;
  }

 private:
  mutable std::mutex m_;
  std::optional<std::string> value_;
};

Slot& session_slot() {
  static Slot s;
  return s;
}
Slot& user_text_slot() {
  static Slot s;
  return s;
}

thread_local ProposalWatch* t_watch = nullptr;

std::string_view verb_of(std::string_view kind) {
  if (kind == "event") return "add it to their calendar";
  if (kind == "event_move") return "move it";
  if (kind == "event_cancel") return "cancel it";
  if (kind == "email") return "send it or save it as a draft";
  if (kind == "deck_update") return "update the deck";
  return "create it";
}

}  // namespace

void set_session(std::optional<std::string> chat_id) { session_slot().set(std::move(chat_id)); }
void set_user_text(std::optional<std::string> text) { user_text_slot().set(std::move(text)); }
std::optional<std::string> session() { return session_slot().get(); }
std::string user_text() { return user_text_slot().get().value_or(""); }

PendingAction propose(std::string_view kind, std::string_view title, std::string_view preview,
                      nlohmann::ordered_json payload) {
  // The session is copied (and its lock released) before the list lock is taken.
  PendingAction card = new_card(session(), kind, title, preview, std::move(payload), false);
  remember_card(card);
  if (t_watch) t_watch->last_ = card.id;
  return card;
}

ProposalWatch::ProposalWatch() : outer_(t_watch) { t_watch = this; }
ProposalWatch::~ProposalWatch() { t_watch = outer_; }

std::string proposed_reply(const PendingAction& card) {
  return fmt::format(
      "PROPOSED, NOT DONE: a card now shows the user exactly this ({}) with a button to confirm. Nothing has been "
      "created or sent. In your answer, say in one short sentence what is ready and that they can press the button "
      "on the card to {}. Do not repeat the whole content.",
      card.title, verb_of(card.kind));
}

std::optional<std::string> google_ready(std::string_view app) {
  auto login = google_auth::load();
  if (!login || login->refresh_token.empty())
    return "Google isn't connected. Tell the user they can connect it in Settings › Connections › Google apps.";
  if (!google_sync::app_enabled(*login, app))
    return fmt::format(
        "Google {} wasn't allowed when the user connected Google. Tell them to disconnect and connect again in "
        "Settings › Connections, ticking it.",
        app);
  return std::nullopt;
}

std::vector<PendingAction> pending_for_session(const storage::Storage& store, std::string_view session_id) {
  // Read before the list lock is taken: no database call under it.
  auto stored = storage::ready_actions_for_chat(store, session_id);
  return bring_back_and_list(stored, session_id);
}

std::optional<PendingAction> cancel(shell::App& app, std::string_view id) {
  auto cancelled = cancel_card(id);
  if (cancelled) mirror(app, *cancelled);
  return cancelled;
}

void mirror(shell::App& app, const PendingAction& card) {
  if (!card.unasked) return;
  auto db = app.state<storage::Storage>();
  if (!db) return;
  std::optional<storage::ReadyState> state;
  if (card.state == "done") state = storage::ReadyState::Done;
  else if (card.state == "cancelled") state = storage::ReadyState::Dismissed;
  nlohmann::ordered_json value;
  try {
    value = card_json(card);
  } catch (const std::exception&) {
    value = nullptr;
  }
  const bool changed = storage::ready_mirror_action(**db, card.id, value, state, vclock::get().now_ms());
  if (state && changed) (void)app.emit("ready-changed", nullptr);
}

}  // namespace actions
