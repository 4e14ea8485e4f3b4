#pragma once
// Action cards: what Nimbo proposes to change or send for the user, the
// card's JSON form and the process-wide list the chats show cards from.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}

namespace actions {

struct PendingAction {
  std::string id;
  std::optional<std::string> session_id;
  std::string kind;
  std::string title;
  std::string preview;
  nlohmann::ordered_json payload;  // keys kept in the order the proposer wrote them
  int64_t created_at = 0;
  std::string state = "proposed";
  std::optional<std::string> result;
  std::optional<std::string> link;
  bool unasked = false;
  // Raised by every change to what the card will do, so a confirmation can
  // tell that the user saw this version.
  int64_t revision = 0;
};

// The eleven keys in their fixed order; absent texts are null.
nlohmann::ordered_json card_json(const PendingAction& card);
// A card read back: id, kind, title, preview, payload, created_at and state
// are required, a repeated key rejects the record, a missing unasked reads
// as false and unknown keys are ignored.
std::optional<PendingAction> read_card(const nlohmann::json& value);
std::optional<PendingAction> read_card(std::string_view text);

// The list keeps the newest 200 cards; a running card is never dropped.
inline constexpr size_t kMaxCards = 200;

void remember_card(PendingAction card);
// Puts the card in place of the still-proposed card with its id, one
// revision on, and tells the windows; dropped when there is none.
void replace_proposed(PendingAction card);
// Withdraws a still-proposed card and sends "action-changed" with it.
void cancel_pending_of(shell::App& app, std::string_view id);
// Withdraws the first proposed or failed card with the id (no event): the
// cancelled copy, or nothing when there is none.
std::optional<PendingAction> cancel_card(std::string_view id);
// Brings back a chat's stored cards (oldest first; those that do not read
// or are already held are skipped, a stored "running" card comes back
// "proposed", and the 200 limit does not apply), then copies the cards of
// that session in list order.
std::vector<PendingAction> bring_back_and_list(const std::vector<nlohmann::json>& stored, std::string_view session_id);
// A copy of the card with that id, if the list holds it.
std::optional<PendingAction> card(std::string_view id);
// Copies of the cards that pass the test, oldest first, under one hold of
// the list lock.
std::vector<PendingAction> cards_where(const std::function<bool(const PendingAction&)>& keep);
// Empties the list (tests).
void clear_cards_for_tests();

// A new "proposed" card made now with a fresh id; not remembered.
PendingAction new_card(std::optional<std::string> session_id, std::string_view kind, std::string_view title,
                       std::string_view preview, nlohmann::ordered_json payload, bool unasked);

// A card Nimbo made without being asked, in its own chat; remembered so the
// chat can show it. No event is sent.
PendingAction propose_unasked(std::string_view session_id, std::string_view kind, std::string_view title,
                              std::string_view preview, nlohmann::ordered_json payload);

// Runs `step` under the list lock with the first card of that id, or null
// when the list holds none. `step` must not call back into the list.
void with_card(std::string_view id, const std::function<void(PendingAction*)>& step);
// Called (outside the list lock) with a card the list changed by itself;
// start-up sends it to the windows as "action-changed".
void set_card_changed(std::function<void(const PendingAction&)> changed);

}  // namespace actions
