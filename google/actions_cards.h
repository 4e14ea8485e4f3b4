#pragma once
// The windows' side of the action cards: a chat's cards brought back from
// its ready items, cancelling, and the ready-item copy of an unasked card
// kept in step with it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_cards.h"

namespace storage {
class Storage;
}

namespace actions {

// The chat session and the request text an answer with tools is working
// for; none outside such an answer.
void set_session(std::optional<std::string> chat_id);
void set_user_text(std::optional<std::string> text);
std::optional<std::string> session();
// The request text, or empty.
std::string user_text();

// A new proposed card of the current session, remembered in the list.
PendingAction propose(std::string_view kind, std::string_view title, std::string_view preview,
                      nlohmann::ordered_json payload);
// Notes the id of the last card `propose` makes on this thread while it
// lives, so a caller settles the card its own tool call made and never
// another one of the same kind that happens to be newer or older.
class ProposalWatch {
 public:
  ProposalWatch();
  ~ProposalWatch();
  ProposalWatch(const ProposalWatch&) = delete;
  ProposalWatch& operator=(const ProposalWatch&) = delete;
  const std::optional<std::string>& last() const { return last_; }

 private:
  friend PendingAction propose(std::string_view, std::string_view, std::string_view, nlohmann::ordered_json);
  ProposalWatch* outer_;
  std::optional<std::string> last_;
};
// What the model is told after a proposal.
std::string proposed_reply(const PendingAction& card);
// None when the Google app ("gmail", "calendar", "drive") may be used,
// else the refusal for the model.
std::optional<std::string> google_ready(std::string_view app);

// The cards of one chat session, after bringing back its stored cards.
std::vector<PendingAction> pending_for_session(const storage::Storage& store, std::string_view session_id);
// Cancels a proposed or failed card and mirrors it; nothing when there is
// no such card. No "action-changed" is sent.
std::optional<PendingAction> cancel(shell::App& app, std::string_view id);
// Writes an unasked card into its ready item; a card that ended ("done",
// "cancelled") also settles the item and sends "ready-changed".
void mirror(shell::App& app, const PendingAction& card);

}  // namespace actions
