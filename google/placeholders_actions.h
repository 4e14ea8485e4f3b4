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

// placeholder: each validates the call's arguments and proposes its card; the answer text.
Result<std::string> propose_presentation(const nlohmann::json& args);
Result<std::string> propose_deck_update(const storage::Storage& store, const nlohmann::json& args);
Result<std::string> propose_spreadsheet(const nlohmann::json& args);
Result<std::string> propose_calendar_event(const storage::Storage& store, const nlohmann::json& args);
Result<std::string> propose_calendar_change(const storage::Storage& store, const nlohmann::json& args, int64_t now);
Result<std::string> propose_email(const storage::Storage& store, const nlohmann::json& args);

// placeholder: carrying a card out is not in this build yet; the card is
// left as it is and the page is told so.
Result<PendingAction> confirm(shell::App& app, std::string_view id, const std::optional<std::string>& choice);
// placeholder: editing a card is not in this build yet; the card is left as
// it is.
Result<PendingAction> edit(shell::App& app, std::string_view id, const nlohmann::json& edit);

// placeholder: the note that an e-mail address carries one of the user's
// family names; none until the user's family names are known.
std::optional<std::string> family_name_note(std::string_view email);

}  // namespace actions
