#pragma once
// Checking minisign signatures with libsodium: the public-key file, the
// signature file ("ED", over a BLAKE2b-512 prehash; the legacy whole-file
// "Ed" is refused) and the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key from a public-key file's text (its comment line is optional), or
// from that text in base64 as the configuration holds it.
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};

// The four lines of a signature file.
Result<Signature> parse_signature(std::string_view text);

// Verifies the file against the signature and the key, reading it in
// pieces. Error: one sentence why not.
Result<void> verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key);

}  // namespace minisign
