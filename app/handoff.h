#pragma once
// The account hand-off file: a session token left for the next start when
// the signed-in account changes.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace accounts {

struct Handoff {
  std::string token;
  std::string email;
  std::string given;
};

// Reads and deletes <folder>/account.handoff. Nothing when the file is
// missing, unreadable, not JSON, or lacks a token or an email.
std::optional<Handoff> take_handoff(const std::filesystem::path& folder);
std::optional<Handoff> take_handoff();
// Writes <folder>/account.handoff (0600, created exclusively).
Result<void> leave_handoff(const std::filesystem::path& folder, const Handoff& h);

}  // namespace accounts
