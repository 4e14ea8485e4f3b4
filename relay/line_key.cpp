// The line data key, sealing and the key wrap, on OpenSSL's EVP interface.
#include "relay/line_key.h"

#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "core/base64.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "core/text.h"
#include "core/uuid.h"
#include "platform/keyring.h"
#include "storage/storage.h"

#ifndef QUILLET_LINE_PUBLIC_KEY
#define QUILLET_LINE_PUBLIC_KEY ""
#endif

namespace line {

namespace {

constexpr size_t kTagSize = 16;
constexpr size_t kBlobMin = 12 + kTagSize;
constexpr unsigned char kWrapVersion = 0x01;

const std::string kNotValid = fmt::format(
    "the line's data key in the Keychain is not valid; remove '{0}' with your keyring manager (Seahorse, or: "
    "secret-tool clear service {1} account {0}) to start again",
    kDataKeyAccount, keychain::kService);

template <size_t N>
void random_fill(std::array<unsigned char, N>& out) {
  SecretText r(secure_random::bytes(N));
  std::copy(r.text.begin(), r.text.end(), out.begin());
}

std::string_view as_text(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// nonce ‖ ciphertext ‖ tag of AES-256-GCM without associated data; none
// when OpenSSL fails (no memory, or a text too long for one pass).
std::optional<std::string> gcm_try_seal(const Key& key, const Nonce& nonce, std::string_view plaintext) {
  if (plaintext.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  CipherCtx c;
  std::string out(nonce.size() + plaintext.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  auto* body = reinterpret_cast<unsigned char*>(out.data() + nonce.size());
  int n = 0, fin = 0;
  const bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(c.ctx, body, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                    static_cast<int>(plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, body + n, &fin) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size()) == 1;
  if (!ok) return std::nullopt;
  return out;
}

// Sealing a value fails only when memory runs out, which ends the program.
std::string gcm_seal(const Key& key, const Nonce& nonce, std::string_view plaintext) {
  auto out = gcm_try_seal(key, nonce, plaintext);
  if (!out) std::terminate();
  return std::move(*out);
}

// The plaintext of nonce ‖ ciphertext ‖ tag, none when the tag does not hold.
std::optional<std::string> gcm_open(const Key& key, std::string_view blob) {
  if (blob.size() < kBlobMin) return std::nullopt;
  CipherCtx c;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const size_t len = blob.size() - kBlobMin;
  std::string out(len, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  std::array<unsigned char, kTagSize> tag;
  std::copy(bytes + blob.size() - kTagSize, bytes + blob.size(), tag.begin());
  int n = 0, fin = 0;
  const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
                  EVP_DecryptUpdate(c.ctx, plain, &n, bytes + 12, static_cast<int>(len)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, plain + n, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

struct PKey {
  EVP_PKEY* p = nullptr;
  ~PKey() { EVP_PKEY_free(p); }
};

// X25519(secret, peer) and the secret's public key; false on a peer key the
// curve refuses (all zero, say).
bool x25519(const Key& secret, const Key& peer, Key& shared, Key& public_key) {
  PKey mine{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size())};
  PKey theirs{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size())};
  if (!mine.p || !theirs.p) return false;
  size_t len = public_key.size();
  if (EVP_PKEY_get_raw_public_key(mine.p, public_key.data(), &len) != 1 || len != public_key.size()) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(mine.p, nullptr),
                                                                   EVP_PKEY_CTX_free);
  len = shared.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), theirs.p) == 1 &&
         EVP_PKEY_derive(ctx.get(), shared.data(), &len) == 1 && len == shared.size();
}

bool hkdf_sha256(const Key& ikm, std::string_view salt, std::string_view info, Key& out) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                   EVP_PKEY_CTX_free);
  size_t len = out.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size())) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) == 1 &&
         EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                     static_cast<int>(info.size())) == 1 &&
         EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1 && len == out.size();
}

// The stored text as a key; never trimmed, so a stray newline is "not valid"
// rather than silently read as another text.
Result<Key> key_of(std::string_view stored) {
  auto raw = base64::decode(stored);
  if (!raw) return fail(kNotValid);
  SecretText bytes(std::move(*raw));
  if (bytes.text.size() != 32) return fail("the line's data key in the Keychain has the wrong length");
  Key k;
  std::copy(bytes.text.begin(), bytes.text.end(), k.begin());
  return k;
}

std::mutex g_key_mutex;

}  // namespace

Result<Key> data_key() {
  // Two first calls must not each store a key: the second would replace
  // the one the first caller already sealed with.
  std::lock_guard lock(g_key_mutex);
  auto item = keyring::lookup(keychain::kService, kDataKeyAccount);
  if (!item) return fail("could not read the keyring: {}", item.error());
  if (*item) {
    SecretText stored(std::move(**item));
    return key_of(stored.text);
  }
  Key k;
  random_fill(k);
  SecretText text(base64::encode(as_text(k.data(), k.size())));
  OPENSSL_cleanse(k.data(), k.size());
  if (auto stored = keyring::store(keychain::kService, kDataKeyAccount, text.text, false); !stored)
    return fail("could not save to the Keychain: {}", stored.error());
  auto back = keyring::lookup(keychain::kService, kDataKeyAccount);
  if (!back || !*back || **back != text.text) {
    if (back && *back) OPENSSL_cleanse((*back)->data(), (*back)->size());
    return fail("the line's data key was not saved to the Keychain");
  }
  OPENSSL_cleanse((*back)->data(), (*back)->size());
  return key_of(text.text);
}

std::string seal_with(const Key& key, const Nonce& nonce, std::string_view plaintext) {
  return base64::encode(gcm_seal(key, nonce, plaintext));
}

std::string seal(const Key& key, const nlohmann::json& value) {
  Nonce nonce;
  random_fill(nonce);
  SecretText plain(jsonx::dump(value));
  return seal_with(key, nonce, plain.text);
}

std::string seal(const Key& key, const nlohmann::ordered_json& value) {
  Nonce nonce;
  random_fill(nonce);
  SecretText plain(jsonx::dump(value));
  return seal_with(key, nonce, plain.text);
}

std::string seal_text(const Key& key, std::string_view text) {
  return seal(key, nlohmann::ordered_json{{"text", std::string(text)}});
}

std::optional<nlohmann::json> unseal(const Key& key, std::string_view text) {
  auto blob = base64::decode(text::trim(text));
  if (!blob) return std::nullopt;
  auto plain = gcm_open(key, *blob);
  if (!plain) return std::nullopt;
  SecretText wiped(std::move(*plain));
  auto value = jsonx::parse_strict(wiped.text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string wrap_with(const Key& data_key, const Key& public_key, std::string_view label, const Key& ephemeral_secret,
                      const Nonce& nonce) {
  Key shared{}, ephemeral_public{}, wrapping{};
  std::string salt;
  // A public key the curve refuses (a low-order point) leaves the shared
  // secret unknown; the wrap then carries a key nobody can open, which the
  // back end refuses, rather than the data key under a guessable one.
  if (!x25519(ephemeral_secret, public_key, shared, ephemeral_public)) random_fill(shared);
  salt.append(as_text(ephemeral_public.data(), ephemeral_public.size()));
  salt.append(as_text(public_key.data(), public_key.size()));
  if (!hkdf_sha256(shared, salt, label, wrapping)) std::terminate();
  std::string out(1, static_cast<char>(kWrapVersion));
  out.append(as_text(ephemeral_public.data(), ephemeral_public.size()));
  out += gcm_seal(wrapping, nonce, as_text(data_key.data(), data_key.size()));
  OPENSSL_cleanse(shared.data(), shared.size());
  OPENSSL_cleanse(wrapping.data(), wrapping.size());
  return base64::encode(out);
}

std::string wrap(const Key& data_key, const Key& public_key, std::string_view label) {
  Key secret;
  Nonce nonce;
  random_fill(secret);
  random_fill(nonce);
  std::string out = wrap_with(data_key, public_key, label, secret, nonce);
  OPENSSL_cleanse(secret.data(), secret.size());
  return out;
}

SecretText::SecretText(std::string t) : text(t) { OPENSSL_cleanse(t.data(), t.size()); }
SecretText::SecretText(SecretText&& o) : text(o.text) { o.wipe(); }
SecretText& SecretText::operator=(SecretText&& o) {
  wipe();
  text = o.text;
  o.wipe();
  return *this;
}
void SecretText::wipe() { OPENSSL_cleanse(text.data(), text.size()); }

HeldKey::~HeldKey() {
  if (key) OPENSSL_cleanse(key->data(), key->size());
}

std::optional<Key> decode_public_key(std::string_view text) {
  auto raw = base64::decode(text::trim(text));
  if (!raw || raw->size() != 32) return std::nullopt;
  Key k;
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

std::optional<Key> backend_public_key(const storage::Storage& db) {
  if (auto setting = db.get_string_setting("line_backend_key")) return decode_public_key(*setting);
  return decode_public_key(QUILLET_LINE_PUBLIC_KEY);
}

std::optional<std::string> seal_bytes(const Key& key, std::string_view bytes) {
  Nonce nonce;
  random_fill(nonce);
  return gcm_try_seal(key, nonce, bytes);
}

std::optional<std::string> unseal_bytes(const Key& key, std::string_view sealed) { return gcm_open(key, sealed); }

}  // namespace line
