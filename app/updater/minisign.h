#pragma once
// Checking minisign signatures with libsodium: the public-key file, the
// signature file ("ED", a BLAKE2b-512 prehash, or the legacy "Ed" over the
// whole file) and the global signature over the trusted comment.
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
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};

// The four lines of a signature file.
Result<Signature> parse_signature(std::string_view text);

// Verifies the file against the signature and the key, reading it in
// pieces for a prehashed signature. Error: one sentence why not.
Result<void> verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key);

}  // namespace minisign
