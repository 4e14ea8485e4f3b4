#pragma once
// Saving the user's own OpenAI and Deepgram keys: proving the vendor takes
// the key, keeping it in the keyring and handing it to the model routing.
#include <chrono>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

// One GET of `url` with the single header "authorization: {authorization}".
// A 2xx answer is success; 401/403 and any other status, or no answer
// within `timeout`, give the sentence the page shows.
Result<void> verify_key(const std::string& url, const std::string& authorization, std::string_view label,
                        std::chrono::milliseconds timeout = std::chrono::seconds(12));

enum class OwnKeyVendor { openai, deepgram };

// Trims and checks the pasted key, verifies it with the vendor, then saves
// it to the keyring, the routing and the settings, in that order; replies
// with the own-keys status. A failure changes nothing.
Result<jsonx::ordered_json> set_own_key_body(const storage::Storage& db, OwnKeyVendor vendor, std::string_view key);

void register_own_keys(Registry& r);

}  // namespace commands
