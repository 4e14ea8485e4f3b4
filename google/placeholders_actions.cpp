#include "google/placeholders_actions.h"

namespace actions {
namespace {
constexpr const char* kMissing = "action cards are not in this build yet";
}
// placeholder: Google cannot be checked yet.
Result<std::optional<std::string>> google_ready(std::string_view) { return fail(kMissing); }
// placeholder: no card is made.
Result<Card> propose(std::string_view, std::string_view, std::string_view, const nlohmann::json&) {
  return fail(kMissing);
}
// placeholder: no card to describe.
Result<std::string> proposed_reply(const Card&) { return fail(kMissing); }
// placeholder: no card is made by any of these.
Result<std::string> propose_presentation(const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_deck_update(const storage::Storage&, const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_spreadsheet(const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_calendar_event(const storage::Storage&, const nlohmann::json&) { return fail(kMissing); }
Result<std::string> propose_calendar_change(const storage::Storage&, const nlohmann::json&, int64_t) {
  return fail(kMissing);
}
Result<std::string> propose_email(const storage::Storage&, const nlohmann::json&) { return fail(kMissing); }
// placeholder: no family names are known, so no address gets a note.
std::optional<std::string> family_name_note(std::string_view) { return std::nullopt; }
}  // namespace actions
