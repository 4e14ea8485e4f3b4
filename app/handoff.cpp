// The account hand-off kept in the keyring between two starts.
#include "app/handoff.h"

#include "core/json.h"
#include "platform/keychain.h"

namespace accounts {

std::optional<Handoff> take_handoff() {
  auto text = keychain::get_item(kHandoffItem);
  if (!text) return std::nullopt;
  // Gone once read, whatever it held.
  (void)keychain::delete_item(kHandoffItem);
  auto v = jsonx::parse_strict(*text);
  if (!v || !v->is_object()) return std::nullopt;
  auto str = [&](const char* k) -> std::string {
    auto it = v->find(k);
    return it != v->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Handoff h{str("token"), str("email"), str("given")};
  if (h.token.empty() || h.email.empty()) return std::nullopt;
  return h;
}

Result<void> leave_handoff(const Handoff& h) {
  jsonx::ordered_json j = {{"email", h.email}, {"given", h.given}, {"token", h.token}};
  return keychain::set_item(kHandoffItem, jsonx::dump(j));
}

}  // namespace accounts
