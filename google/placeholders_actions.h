#pragma once
// Confirming and editing action cards, until carrying cards out arrives.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

#include "core/action_cards.h"

namespace storage {
class Storage;
}

namespace actions {

// placeholder: carrying a card out is not in this build yet; the card is
// left as it is and the page is told so.
Result<PendingAction> confirm(shell::App& app, std::string_view id, const std::optional<std::string>& choice);
// placeholder: editing a card is not in this build yet; the card is left as
// it is.
Result<PendingAction> edit(shell::App& app, std::string_view id, const nlohmann::json& edit);

}  // namespace actions
