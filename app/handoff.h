#pragma once
// The account hand-off: the session a sign-in leaves for the next start
// when the account's data lives in another folder. Kept in the keyring
// item "account-handoff" (one per user, whichever folder opens next), never
// in a file; read once and deleted.
#include <optional>
#include <string>

#include "core/result.h"

namespace accounts {

struct Handoff {
  std::string token;
  std::string email;
  std::string given;
};

inline constexpr const char* kHandoffItem = "account-handoff";

// Reads and deletes the hand-off. Nothing when there is none, or it is not
// JSON, or lacks a token or an e-mail.
std::optional<Handoff> take_handoff();
// Replaces the hand-off. Error: the keyring's.
Result<void> leave_handoff(const Handoff& h);

}  // namespace accounts
