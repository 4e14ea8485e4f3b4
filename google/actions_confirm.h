#pragma once
// Confirming and editing action cards from a window, and the voice path's
// confirmation of the card a spoken request made.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/action_cards.h"
#include "core/result.h"
#include "google/actions_run.h"

namespace storage {
class Storage;
}

namespace actions {

// Runs a proposed or failed card the user tapped. `revision`, when given,
// must be the card's current one; `choice` is absent, "send" or "draft".
Result<PendingAction> confirm(shell::App& app, std::string_view id, const std::optional<std::string>& choice,
                              std::optional<int64_t> revision);
// Applies the user's edit to a proposed or failed card.
Result<PendingAction> edit(shell::App& app, std::string_view id, const nlohmann::json& edit);

// Carries out the card with the id, still proposed, that a spoken request
// just made (e-mail is drafted, never sent), and returns the text for the
// voice model; none when the list holds no such proposed card.
std::optional<std::string> confirm_by_voice(const storage::Storage& store, std::string_view id);
// Whether carrying the card out e-mails other people: an event with guests,
// or a move or cancellation of events that have guests.
bool mails_guests(const PendingAction& card);
// Sets state, result and link of the first card with the id.
void set_outcome(std::string_view id, std::string_view state, std::optional<std::string> result,
                 std::optional<std::string> link);

}  // namespace actions
