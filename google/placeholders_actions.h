#pragma once
// The action cards the assistant's making tools propose, until the actions
// arrive. Each answers with an error until then.
#include <cstdint>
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

// placeholder: nothing when Google can use the service, else the refusal for the model.
Result<std::optional<std::string>> google_ready(std::string_view service);

// A proposed card as the tools read it back.
struct Card {
  std::string id;
  std::string kind;
  std::string title;
  std::string preview;
};
// placeholder: records and shows a new proposed card for the current chat.
Result<Card> propose(std::string_view kind, std::string_view title, std::string_view preview,
                     const nlohmann::json& payload);
// placeholder: the tool answer that says what the card shows and what a tap does.
Result<std::string> proposed_reply(const Card& card);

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
