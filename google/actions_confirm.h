#pragma once
// Confirming and editing action cards from a window, and the voice path's
// confirmation and withdrawal of the newest card of a kind.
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

// Title and preview of the newest proposed card of the kind.
std::optional<std::string> card_text(std::string_view kind);
// The newest proposed card of the kind becomes "cancelled" (no event).
void cancel_by_voice(std::string_view kind);
// Carries out the newest proposed card of the kind (e-mail is drafted,
// never sent) and returns the text for the voice model.
std::optional<std::string> confirm_by_voice(const storage::Storage& store, std::string_view kind);
// Sets state, result and link of the first card with the id.
void set_outcome(std::string_view id, std::string_view state, std::optional<std::string> result,
                 std::optional<std::string> link);

}  // namespace actions
