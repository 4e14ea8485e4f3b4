#pragma once
// The line data key (32 random bytes in the keyring), the sealed blobs made
// with it for everything the back end keeps, and the key's wrap for the
// back end's own X25519 key.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace line {

// A 32-byte key: the data key, an X25519 public key or secret.
using Key = std::array<unsigned char, 32>;
using Nonce = std::array<unsigned char, 12>;

inline constexpr std::string_view kDataKeyAccount = "line-data-key";
// The HKDF info of the line's key wrap; the back end uses the same text.
inline constexpr std::string_view kWrapLabel = "nimbo-line-wrap-v1";

// Reads the key from the keyring (the text exactly as stored, never
// trimmed), creating it on first use. A keyring error is an error, never
// "no key": a new key must not replace one that could not be read. One
// mutex covers the read and the creation, so two first calls store one key.
Result<Key> data_key();

// The sealed blob of a value: base64 of nonce, AES-256-GCM ciphertext of
// the compact JSON text, tag. Never fails.
std::string seal(const Key& key, const nlohmann::json& value);
std::string seal(const Key& key, const nlohmann::ordered_json& value);
// seal of {"text": text}.
std::string seal_text(const Key& key, std::string_view text);
// The value in a blob of this key; none for anything else (bad base64,
// under 28 bytes, another key, altered, not JSON). Surrounding white space
// is allowed.
std::optional<nlohmann::json> unseal(const Key& key, std::string_view text);

// The data key wrapped for the back end's public key: base64 of 0x01,
// ephemeral public key, nonce, ciphertext, tag (124 characters). `label`
// is the HKDF info (kWrapLabel for the line). Never fails.
std::string wrap(const Key& data_key, const Key& public_key, std::string_view label);

// The inner forms, with the random parts given: for known answers.
std::string seal_with(const Key& key, const Nonce& nonce, std::string_view plaintext);
std::string wrap_with(const Key& data_key, const Key& public_key, std::string_view label, const Key& ephemeral_secret,
                      const Nonce& nonce);

// Sealed bytes: nonce, AES-256-GCM ciphertext, tag, with no text encoding
// (files); none when sealing fails. Opening gives none under 28 bytes, for
// another key or altered bytes.
std::optional<std::string> seal_bytes(const Key& key, std::string_view bytes);
std::optional<std::string> unseal_bytes(const Key& key, std::string_view sealed);

// Secret bytes (card details, a key's text) wiped when they go. Moves copy
// and wipe the source: a moved short string leaves its bytes behind.
struct SecretText {
  std::string text;
  SecretText() = default;
  explicit SecretText(std::string t);
  SecretText(SecretText&& o);
  SecretText& operator=(SecretText&& o);
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }
  void wipe();
};

// A key that is wiped when it goes.
struct HeldKey {
  std::optional<Key> key;
  ~HeldKey();
};

// A public key's text: trimmed, standard base64, exactly 32 bytes.
std::optional<Key> decode_public_key(std::string_view text);
// The back end's public key: the setting `line_backend_key` when present,
// else the one this build was made with. None when neither is a key.
std::optional<Key> backend_public_key(const storage::Storage& db);

}  // namespace line
