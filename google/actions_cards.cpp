// The windows' side of the action cards: listing a chat's cards, cancelling
// one, and mirroring an unasked card into its ready item.
#include "google/actions_cards.h"

#include "core/app.h"
#include "core/clock.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace actions {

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
