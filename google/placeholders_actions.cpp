#include "google/placeholders_actions.h"

namespace actions {
namespace {
constexpr const char* kMissing = "action cards are not in this build yet";
}
// placeholder: no card is made by any of these.
Result<std::string> propose_presentation(const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_deck_update(const storage::Storage&, const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_spreadsheet(const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_calendar_event(const storage::Storage&, const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_calendar_change(const storage::Storage&, const nlohmann::json&, int64_t) {
  return fail(kMissing);
}
Result<std::string> propose_email(const storage::Storage&, const nlohmann::json&) { return fail(kMissing); }
namespace {
constexpr const char* kExpired = "That card has expired. Ask Nimbo again.";
}
// placeholder: nothing is sent or changed.
Result<PendingAction> confirm(shell::App&, std::string_view id, const std::optional<std::string>&) {
  if (!card(id)) return fail(kExpired);
  return fail("Carrying out cards isn't in this version of Quillet yet: nothing was sent or changed.");
}
// placeholder: the card keeps what it says.
Result<PendingAction> edit(shell::App&, std::string_view id, const nlohmann::json&) {
  if (!card(id)) return fail(kExpired);
  return fail("Editing cards isn't in this version of Quillet yet.");
}
// placeholder: no family names are known, so no address gets a note.
std::optional<std::string> family_name_note(std::string_view) { return std::nullopt; }
}  // namespace actions
