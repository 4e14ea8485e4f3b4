#pragma once
// The windows' side of the action cards: a chat's cards brought back from
// its ready items, cancelling, and the ready-item copy of an unasked card
// kept in step with it.
#include <optional>
#include <string_view>
#include <vector>

#include "core/action_cards.h"

namespace storage {
class Storage;
}

namespace actions {

// The cards of one chat session, after bringing back its stored cards.
std::vector<PendingAction> pending_for_session(const storage::Storage& store, std::string_view session_id);
// Cancels a proposed or failed card and mirrors it; nothing when there is
// no such card. No "action-changed" is sent.
std::optional<PendingAction> cancel(shell::App& app, std::string_view id);
// Writes an unasked card into its ready item; a card that ended ("done",
// "cancelled") also settles the item and sends "ready-changed".
void mirror(shell::App& app, const PendingAction& card);

}  // namespace actions
