#pragma once
// The program's long-lived secrets, kept in the Secret Service (libsecret)
// as items keyed by the attributes service="ai.quillet.desktop" and account.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace keychain {

inline constexpr std::string_view kService = "ai.quillet.desktop";
inline constexpr std::string_view kOldService = "com.vellory.desktop";

// The item's text, trimmed; nothing when missing, unreadable, not UTF-8 or
// blank. Never fails.
std::optional<std::string> get_item(std::string_view account);

// Adds or replaces the item. Error: "could not save to the Keychain: {}".
Result<void> set_item(std::string_view account, std::string_view text);

// Removes the item; a missing item is not an error.
Result<void> delete_item(std::string_view account);

// The current account's 32-byte database key (raw bytes), created or moved
// once and never replaced. Every failure is fatal (vfatal::Fatal). The
// caller wipes the returned bytes after use.
std::string database_key();

// "db-encryption-key", or "db-encryption-key-{id}" for accounts other than
// the first.
std::string database_key_account();

}  // namespace keychain
