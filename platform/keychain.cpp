#include "platform/keychain.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/accounts.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "platform/keyring.h"

namespace keychain {
namespace {

constexpr size_t kKeyLen = 32;

// Where the user can remove an item by hand on Linux.
std::string manual_removal(std::string_view service, std::string_view account) {
  return fmt::format("with your keyring manager (Seahorse, or: secret-tool clear service {} account {})", service,
                     account);
}

struct Wipe {
  std::string& s;
  ~Wipe() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  }
};

}  // namespace

std::optional<std::string> get_item(std::string_view account) {
  auto r = keyring::lookup(kService, account);
  if (!r || !*r) return std::nullopt;
  std::string value = std::move(**r);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  std::string trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<void> set_item(std::string_view account, std::string_view value) {
  auto r = keyring::store(kService, account, value, false);
  if (!r) return fail("could not save to the Keychain: {}", r.error());
  return {};
}

Result<void> delete_item(std::string_view account) {
  auto r = keyring::remove(kService, account);
  if (!r) return fail("could not remove from the Keychain: {}", r.error());
  return {};
}

std::string database_key_account() {
  const std::string& id = accounts::current_id();
  if (id == "first") return "db-encryption-key";
  return fmt::format("{}-{}", "db-encryption-key", id);
}

std::string database_key() {
  const std::string account = database_key_account();

  auto current = keyring::lookup(kService, account);
  if (!current) {
    vfatal::fatal(fmt::format(
        "failed to read the database encryption key from Keychain ({}). Refusing to generate a replacement -- doing "
        "so would silently overwrite the real key and permanently orphan the existing encrypted database. Retry (this "
        "is often a denied or interrupted Keychain prompt), or if you're certain no real key exists, remove the '{}' / "
        "'{}' item {} manually.",
        current.error(), kService, account, manual_removal(kService, account)));
  }
  if (*current) {
    std::string key = std::move(**current);
    if (key.size() == kKeyLen) return key;
    Wipe w{key};
    vfatal::fatal(fmt::format(
        "Keychain item '{}' exists but isn't a valid database key (wrong length). Refusing to silently replace it -- "
        "if you're certain it's safe to reset, remove the '{}' / '{}' item {} manually.",
        account, kService, account, manual_removal(kService, account)));
  }

  auto old = keyring::lookup(kOldService, account);
  if (!old) {
    vfatal::fatal(fmt::format(
        "failed to read the database key under its old name '{}' ({}). Refusing to generate a replacement, which "
        "would orphan the existing database. Retry (often a denied or interrupted Keychain prompt).",
        kOldService, old.error()));
  }
  if (*old) {
    std::string key = std::move(**old);
    if (key.size() != kKeyLen) {
      Wipe w{key};
      vfatal::fatal(fmt::format("Keychain item '{}' / '{}' exists but isn't a valid database key. Refusing to replace it.",
                                kOldService, account));
    }
    if (auto w = keyring::store(kService, account, key, true); !w) {
      Wipe wipe{key};
      vfatal::fatal(fmt::format("failed to copy the database key to its new Keychain name: {}", w.error()));
    }
    auto back = keyring::lookup(kService, account);
    bool same = back && *back && **back == key;
    if (back && *back) {
      Wipe wipe{**back};
    }
    if (!same) {
      Wipe wipe{key};
      vfatal::fatal(fmt::format(
          "the database key was copied to '{}' but did not read back the same. The original is untouched under '{}'; "
          "nothing was lost.",
          kService, kOldService));
    }
    vlog::info("keychain", "database key moved from '{}' to '{}'", kOldService, kService);
    return key;
  }

  std::string key = secure_random::bytes(kKeyLen);
  if (auto w = keyring::store(kService, account, key, true); !w) {
    Wipe wipe{key};
    vfatal::fatal(fmt::format("failed to store database encryption key in Keychain: {}", w.error()));
  }
  return key;
}

}  // namespace keychain
