#pragma once
// Secret Service items (libsecret) keyed by the attributes service and
// account. "Not found" is a value, never an error.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace keyring {

// The item's raw bytes, nothing when there is no such item, or the
// keyring's error.
Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account);
// Adds the item or replaces its value.
Result<void> store(std::string_view service, std::string_view account, std::string_view value,
                   bool binary);
// Removes the item; a missing item is not an error.
Result<void> remove(std::string_view service, std::string_view account);

}  // namespace keyring
