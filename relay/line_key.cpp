// The line data key, sealing and the key wrap.
#include "relay/line_key.h"

namespace line {

Result<Key> data_key() { return fail("the line's data key was not saved to the Keychain"); }
std::string seal(const Key&, const nlohmann::json&) { return {}; }
std::string seal(const Key&, const nlohmann::ordered_json&) { return {}; }
std::string seal_text(const Key&, std::string_view) { return {}; }
std::optional<nlohmann::json> unseal(const Key&, std::string_view) { return std::nullopt; }
std::string wrap(const Key&, const Key&, std::string_view) { return {}; }
std::string seal_with(const Key&, const Nonce&, std::string_view) { return {}; }
std::string wrap_with(const Key&, const Key&, std::string_view, const Key&, const Nonce&) { return {}; }
std::optional<Key> decode_public_key(std::string_view) { return std::nullopt; }
std::optional<Key> backend_public_key(const storage::Storage&) { return std::nullopt; }

}  // namespace line
