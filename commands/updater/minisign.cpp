// minisign verification over libsodium's Ed25519 and BLAKE2b.
#include "commands/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/text.h"

namespace minisign {
namespace {

constexpr size_t kPiece = 1 << 20;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string body(text);
  if (!text.starts_with("untrusted comment:")) {
    // The configuration's form: the whole key file in base64, or just the
    // key line.
    auto decoded = base64::decode(text::trim(text));
    if (decoded && decoded->starts_with("untrusted comment:")) body = *decoded;
  }
  std::string key_line;
  for (const auto& l : lines_of(body)) {
    std::string t = text::trim(l);
    if (t.empty() || t.starts_with("untrusted comment:")) continue;
    key_line = t;
    break;
  }
  auto raw = base64::decode(key_line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("the update key is not a minisign public key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return fail("the signature is not a minisign signature");
  auto raw = base64::decode(text::trim(lines[1]));
  if (!raw || raw->size() != 74) return fail("the signature is not a minisign signature");
  // The algorithm bytes are not covered by any signature: a host holding a
  // real prehashed signature could relabel it as whole-file and serve the
  // 64-byte hash in place of the archive. Only the prehashed kind is taken.
  if (raw->compare(0, 2, "Ed") == 0)
    return fail("the signature is of minisign's legacy whole-file kind, which updates do not accept");
  if (raw->compare(0, 2, "ED") != 0) return fail("the signature uses an unknown algorithm");
  Signature s;
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.sig.data(), raw->data() + 10, 64);
  s.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  auto global = base64::decode(text::trim(lines[3]));
  if (!global || global->size() != 64) return fail("the signature is not a minisign signature");
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

Result<void> verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key) {
  if (!ready()) return fail("the signature library could not start");
  if (sig.key_id != key.key_id) return fail("the archive was signed with another key");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("the archive could not be read: {}", std::strerror(errno));
  std::vector<unsigned char> buf(kPiece);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) crypto_generichash_update(&st, buf.data(), static_cast<size_t>(n));
  int read_errno = errno;
  ::close(fd);
  if (n < 0) return fail("the archive could not be read: {}", std::strerror(read_errno));
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&st, digest, sizeof digest);
  if (crypto_sign_verify_detached(sig.sig.data(), digest, sizeof digest, key.key.data()) != 0)
    return fail("the archive's signature does not match");
  std::vector<unsigned char> global(sig.sig.begin(), sig.sig.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_sig.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not match");
  return {};
}

}  // namespace minisign
