#include "google/placeholders_actions.h"

namespace actions {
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
}  // namespace actions
